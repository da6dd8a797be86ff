/*
 * Tracks the calls in progress in a table behind one mutex and builds console lines as strings,
 * leaving the printing to the caller. Begin enters a call under its file name, End takes it out by
 * that same name and adds it to the batch totals, and Status and Summary read what they left. The
 * time comes in as an argument, and nullopt means there is no line to show.
 */
#include "host/progress.h"

#include <cstdio>

#include "host/line_display.h"

namespace kavix::host {

namespace {

// A call this long or this large gets a line when it is done.
constexpr auto kLong = std::chrono::seconds(1);
constexpr std::uint64_t kLarge = std::uint64_t{1} << 20;

std::string Seconds(Progress::Clock::duration time) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(time).count());
  return text;
}

}  // namespace

void Progress::Begin(const std::string& file, std::uint64_t size, Clock::time_point now) {
  if (!shown_) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  running_.emplace(file, Call{now, size});
}

std::optional<std::string> Progress::End(const std::string& file, bool written,
                                         Clock::time_point now) {
  if (!shown_) return std::nullopt;
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto call = running_.find(file);
  if (call == running_.end()) return std::nullopt;
  const Call done = call->second;
  running_.erase(call);
  // Counted before the test on written, so a failed call still moves the batch totals on.
  ++files_done_;
  bytes_done_ += done.size;
  // Either limit is enough: 2 MiB in 0.1 s gets a line, 10 kB in 0.5 s gets none.
  if (!written || (now - done.start < kLong && done.size < kLarge)) {
    return std::nullopt;
  }
  return std::string("kavix: ") + (encrypt_ ? "encrypted " : "decrypted ") + file + " (" +
         FormatSize(done.size) + ") in " + Seconds(now - done.start) + "\n";
}

std::optional<std::string> Progress::Status(Clock::time_point now, Clock::duration shown_after,
                                            std::size_t columns, bool utf8) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!shown_ || running_.empty()) return std::nullopt;
  // The call running longest.
  auto oldest = running_.begin();
  for (auto call = running_.begin(); call != running_.end(); ++call) {
    if (call->second.start < oldest->second.start) oldest = call;
  }
  if (now - oldest->second.start < shown_after) return std::nullopt;
  // The name shown as nothing that the terminal would act on, and shortened
  // (keeping its end) before the size or the time would be.
  const std::string name = EscapeControls(oldest->first, utf8);
  std::string after = " (" + FormatSize(oldest->second.size) + ")";
  if (running_.size() > 1) after += " and " + std::to_string(running_.size() - 1) + " more";
  after += ", " + Seconds(now - oldest->second.start);
  const std::string verb = encrypt_ ? "encrypting " : "decrypting ";
  const std::string doing = "kavix: " + verb;
  // The last column stays free: some terminals wrap on reaching it.
  const std::size_t room = columns > 1 ? columns - 1 : 1;
  if (files_ > 1) {
    const std::string batch = "kavix: " + std::to_string(files_done_) + " of " +
                              std::to_string(files_) + " files, " + FormatSize(bytes_done_) +
                              " of " + FormatSize(bytes_) + "; " + verb;
    // The batch form is used only when the full name fits; otherwise the counts go first, and only
    // then is the name cut.
    if (DisplayWidth(batch + name + after) <= room) return batch + name + after;
  }
  const std::size_t fixed = DisplayWidth(doing + after);
  constexpr std::size_t kLeastOfAName = 4;
  // With 80 columns, room is 79; "kavix: encrypting " and " (20 MB), 3.2 s" take 18 + 15, so the
  // name gets 46. Comparing before subtracting keeps the unsigned difference from wrapping; on a
  // very narrow terminal the name still gets 4 columns, even past the width.
  return doing + KeepEnd(name, room > fixed + kLeastOfAName ? room - fixed : kLeastOfAName) + after;
}

std::optional<std::string> Progress::Summary(Clock::time_point now) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!shown_ || files_ < 2 || now - start_ < kLong) return std::nullopt;
  return "kavix: " + std::to_string(files_done_) + " files, " + FormatSize(bytes_done_) + " in " +
         Seconds(now - start_) + "\n";
}

}  // namespace kavix::host
