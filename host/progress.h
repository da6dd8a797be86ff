// What kavix says of its calls on a terminal: the one running, with its time
// so far; each large one once it is done, with the time it took; and a
// batch's files and bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kavix::host {

class Progress {
 public:
  using Clock = std::chrono::steady_clock;

  Progress(bool encrypt, std::size_t files, Clock::time_point start)
      : encrypt_(encrypt), files_(files), start_(start) {}

  // Standard error is a terminal, and the batch holds `bytes`: only then is
  // anything counted or said. Before the calls start.
  void Show(std::uint64_t bytes) {
    shown_ = true;
    bytes_ = bytes;
  }
  [[nodiscard]] bool Shown() const { return shown_; }

  void Begin(const std::string& file, std::uint64_t size, Clock::time_point now);

  // The line that says a call is done, for one that produced its output and
  // took a while or was large.
  std::optional<std::string> End(const std::string& file, bool written, Clock::time_point now);

  // The status line, while a call has been running at least `shown_after`:
  // a batch's files and bytes first where they fit in `columns` with it.
  // The running file's name is shown escaped (EscapeControls; `utf8`: the
  // terminal reads UTF-8) and shortened, keeping its end, where the line
  // would be wider than `columns`; its size and time never are.
  std::optional<std::string> Status(Clock::time_point now, Clock::duration shown_after,
                                    std::size_t columns, bool utf8);

  // The line for a batch of several files that took a while.
  std::optional<std::string> Summary(Clock::time_point now);

 private:
  struct Call {
    Clock::time_point start;
    std::uint64_t size;
  };

  const bool encrypt_;
  const std::size_t files_;
  const Clock::time_point start_;
  bool shown_ = false;
  std::uint64_t bytes_ = 0;
  std::mutex mutex_;
  std::multimap<std::string, Call> running_;
  std::size_t files_done_ = 0;
  std::uint64_t bytes_done_ = 0;
};

}  // namespace kavix::host
