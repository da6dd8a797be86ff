// kavix on a POSIX terminal. Standard output and error are taken over by
// pipes; one thread reads them and writes each line to where the stream went
// before, converted, shortened and around a status line as the place allows.
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/console.h"
#include "common/descriptor.h"
#include "host/line_display.h"
#include "host/progress.h"
#include "host/system.h"
#include "host/terminal.h"

namespace kavix::host {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRedraw = std::chrono::milliseconds(250);

// Whether the user's locale (LC_ALL, LC_CTYPE, LANG) is UTF-8, asked without
// changing this process's locale, which the plugin's character tests use.
bool LocaleIsUtf8() {
  const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return false;
  const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
  freelocale(locale);
  return utf8;
}

// The plugin's Chinese texts beside their UTF-8 forms, made by glibc's iconv;
// none where it has no GBK.
class Utf8Texts {
 public:
  Utf8Texts() {
    iconv_t gbk = iconv_open("UTF-8", "GBK");
    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv's own word for failure
    if (gbk == reinterpret_cast<iconv_t>(-1)) return;
    for (const std::string_view text : console::kChineseTexts) {
      std::string in(text);
      std::string out(4 * in.size(), '\0');
      char* from = in.data();
      char* to = out.data();
      std::size_t from_left = in.size();
      std::size_t to_left = out.size();
      if (iconv(gbk, &from, &from_left, &to, &to_left) == static_cast<std::size_t>(-1)) continue;
      out.resize(out.size() - to_left);
      longest_ = std::max(longest_, in.size());
      pairs_.emplace_back(std::move(in), std::move(out));
    }
    iconv_close(gbk);
  }

  [[nodiscard]] bool Usable() const { return !pairs_.empty(); }

  // What of `pending`, the bytes of a line that arrive in pieces, can go on
  // now, converted: all of it at the line's `end`; else all but the bytes
  // with which one of the plugin's texts could still begin, which stay in
  // `pending` for the next piece. A text that straddles two pieces is
  // converted all the same.
  [[nodiscard]] std::string TakeConverted(std::string& pending, bool end) const {
    const std::size_t held = end ? 0 : std::min(pending.size(), longest_ - 1);
    const std::size_t free = pending.size() - held;
    std::string out;
    out.reserve(pending.size());
    std::size_t at = 0;
    while (at < free) {
      // The earliest of the texts from `at`; one that starts before `free`
      // ends inside `pending`.
      std::size_t first = std::string::npos;
      const std::pair<std::string, std::string>* found = nullptr;
      for (const auto& pair : pairs_) {
        const std::size_t where = pending.find(pair.first, at);
        if (where < first) {
          first = where;
          found = &pair;
        }
      }
      if (found == nullptr || first >= free) {
        out.append(pending, at, free - at);
        at = free;
        break;
      }
      out.append(pending, at, first - at);
      out.append(found->second);
      at = first + found->first.size();
    }
    pending.erase(0, at);
    return out;
  }

  // `text` with each of the plugin's texts in UTF-8; every other byte, a
  // path's or a digit, as it was.
  [[nodiscard]] std::string Convert(std::string text) const {
    for (const auto& [gbk, utf8] : pairs_) {
      for (std::size_t at = text.find(gbk); at != std::string::npos;
           at = text.find(gbk, at + utf8.size())) {
        text.replace(at, gbk.size(), utf8);
      }
    }
    return text;
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::size_t longest_ = 1;
};

// Points `fd` back at `shown`; where that fails, closes it, so that the pipe's
// last writing end closes all the same and the relay sees its end.
void GiveBack(int fd, int shown) {
  if (RetryOnInterrupt([&] { return dup2(shown, fd); }) < 0) close(fd);
}

// Whether this process is in the terminal's foreground: only then may it draw
// a status line (a background job would draw over the shell's prompt).
bool InForeground(int fd) { return tcgetpgrp(fd) == getpgrp(); }

std::size_t Columns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

// A stream that kavix took over: what it wrote now arrives in `from`.
struct Relayed {
  int fd = -1;     // 1 or 2
  UniqueFd shown;  // where the stream went before
  UniqueFd from;   // the pipe's reading end
  bool terminal = false;
  bool convert = false;
  bool open = true;
  bool broken = false;  // the place stopped taking writes: drained from now on
  int error = 0;        // the errno of the write that broke it
  // On a terminal: the line so far, whose ends are kept.
  LineCollector line;
  // Elsewhere (converting into a pipe or a file): what of the line cannot go
  // on yet, for one of the plugin's texts may begin in it.
  std::string pending;
};

}  // namespace

struct Terminal::State {
  State(bool encrypt, std::size_t files) : progress(encrypt, files, Clock::now()) {}

  std::vector<Relayed> streams;
  Utf8Texts texts;
  bool utf8 = false;  // the terminal reads UTF-8: its C1 controls are escaped too
  bool finished = false;
  bool names_escaped = false;  // standard error was a terminal
  Progress progress;
  bool status = false;  // a status line may be drawn on standard error
  int status_fd = -1;
  bool status_shown = false;
  std::thread relay;
  // The relay is working on what it read: while it is, or a pipe still holds
  // something, what was written so far is not all shown yet.
  std::mutex round_mutex;
  std::condition_variable round_done;
  bool busy = false;

  void Run();
  void EndRound();
  void Settle();
  void HandBack();
  void Feed(Relayed& stream, std::string_view data);
  void EndLine(Relayed& stream, bool line_end);
  void Write(Relayed& stream, std::string_view data);
  void DrawStatus();
  void ClearStatus();
};

void Terminal::State::Write(Relayed& stream, std::string_view data) {
  if (stream.broken) return;
  if (stream.terminal) ClearStatus();
  stream.error = WriteAll(stream.shown.Get(), data);
  stream.broken = stream.error != 0;
}

void Terminal::State::EndLine(Relayed& stream, bool line_end) {
  // Nothing a file name holds may act on the terminal.
  const auto convert = [&](const std::string& piece) {
    return EscapeControls(stream.convert ? texts.Convert(piece) : piece, utf8);
  };
  // Only the lines that carry the digits, megabytes of them, are cut to the
  // terminal's width; every other line (a file's path, kavix's own) is shown
  // whole, and the terminal wraps it.
  const bool digits = stream.line.StartsWith(console::kEncryptResult) ||
                      stream.line.StartsWith(console::kDecResult) ||
                      stream.line.StartsWith(console::kDecryptResult);
  const std::size_t width = digits || !stream.line.Whole() ? Columns(stream.shown.Get()) : SIZE_MAX;
  std::string shown = stream.line.Shown(width, convert);
  if (line_end) shown.push_back('\n');
  Write(stream, shown);
  stream.line.Clear();
}

void Terminal::State::Feed(Relayed& stream, std::string_view data) {
  while (!data.empty()) {
    const std::size_t end = data.find('\n');
    const std::string_view piece = data.substr(0, end);
    const bool line_end = end != std::string_view::npos;
    data.remove_prefix(line_end ? end + 1 : data.size());
    if (stream.terminal) {
      stream.line.Add(piece);
      if (line_end) EndLine(stream, true);
      continue;
    }
    // Not a terminal: every byte goes on, only the plugin's texts converted.
    stream.pending.append(piece);
    std::string out = texts.TakeConverted(stream.pending, line_end);
    if (line_end) out.push_back('\n');
    if (!out.empty()) Write(stream, out);
  }
}

void Terminal::State::DrawStatus() {
  if (!InForeground(status_fd)) return;
  const std::size_t columns = Columns(status_fd);
  const std::optional<std::string> text = progress.Status(Clock::now(), kRedraw, columns, utf8);
  if (!text) return;
  // Still wider only on a terminal too narrow for the size and the time.
  LineCollector line;
  line.Add(*text);
  const std::string shown = line.Shown(columns, [](const std::string& s) { return s; });
  status_shown = WriteAll(status_fd, "\r" + shown + "\x1b[K") == 0;
}

void Terminal::State::ClearStatus() {
  if (status_shown && InForeground(status_fd)) WriteAll(status_fd, "\r\x1b[K");
  status_shown = false;
}

// A failure of the relay's own: every stream goes back where it was, so that
// nothing waits on a pipe that nobody reads, and what the pipes still hold is
// passed on as it is, until each one's writing end has closed.
void Terminal::State::HandBack() {
  ClearStatus();
  status = false;
  // From now on the pipes are read to their ends, waiting where they must.
  for (Relayed& stream : streams) {
    const int flags = fcntl(stream.from.Get(), F_GETFL);
    if (flags >= 0) fcntl(stream.from.Get(), F_SETFL, flags & ~O_NONBLOCK);
  }
  for (Relayed& stream : streams) {
    GiveBack(stream.fd, stream.shown.Get());
    if (stream.terminal && !stream.line.Empty()) EndLine(stream, false);
    if (!stream.terminal && !stream.pending.empty()) {
      Write(stream, texts.TakeConverted(stream.pending, true));
    }
  }
  std::vector<char> buffer(std::size_t{1} << 16);
  for (Relayed& stream : streams) {
    while (stream.open) {
      const ssize_t got =
          RetryOnInterrupt([&] { return read(stream.from.Get(), buffer.data(), buffer.size()); });
      if (got <= 0) {
        stream.open = false;
      } else if (!stream.broken) {
        Write(stream, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
      }
    }
  }
}

void Terminal::State::Run() {
  std::vector<char> buffer(std::size_t{1} << 16);
  auto drawn = Clock::now();
  for (;;) {
    std::vector<pollfd> waiting;
    std::vector<Relayed*> owners;
    for (Relayed& stream : streams) {
      if (!stream.open) continue;
      waiting.push_back({stream.from.Get(), POLLIN, 0});
      owners.push_back(&stream);
    }
    if (waiting.empty()) break;
    const int timeout = status ? static_cast<int>(kRedraw.count()) : -1;
    if (poll(waiting.data(), waiting.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      HandBack();
      EndRound();
      return;
    }
    {
      const std::lock_guard<std::mutex> lock(round_mutex);
      busy = true;
    }
    // Standard output first, and all it holds: the plugin writes a call's
    // lines there before its errors, and kavix writes its own after the call.
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      if (waiting[i].revents == 0) continue;
      Relayed& stream = *owners[i];
      // Enough for a round; what a writer adds meanwhile waits for the next.
      constexpr int kReadsARound = 16;
      for (int reads = 0; reads < kReadsARound; ++reads) {
        const ssize_t got =
            RetryOnInterrupt([&] { return read(stream.from.Get(), buffer.data(), buffer.size()); });
        if (got > 0) {
          Feed(stream, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
          continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (got < 0) {
          HandBack();
          EndRound();
          return;
        }
        // The stream was given back: what is left of its last line goes out.
        if (stream.terminal && !stream.line.Empty()) EndLine(stream, false);
        if (!stream.terminal && !stream.pending.empty()) {
          Write(stream, texts.TakeConverted(stream.pending, true));
        }
        stream.open = false;
        break;
      }
    }
    EndRound();
    if (status && Clock::now() - drawn >= kRedraw) {
      DrawStatus();
      drawn = Clock::now();
    }
  }
  ClearStatus();
}

std::string ShownOnStandardError(const std::string& text) {
  return isatty(2) == 1 ? EscapeControls(text, LocaleIsUtf8()) : text;
}

void Terminal::State::EndRound() {
  {
    const std::lock_guard<std::mutex> lock(round_mutex);
    busy = false;
  }
  round_done.notify_all();
}

// Waits until the relay has shown all that was written so far: the pipes are
// empty and nothing read is still being worked on.
void Terminal::State::Settle() {
  std::unique_lock<std::mutex> lock(round_mutex);
  for (;;) {
    bool shown = !busy;
    for (const Relayed& stream : streams) {
      int left = 0;
      if (ioctl(stream.from.Get(), FIONREAD, &left) == 0 && left > 0) shown = false;
    }
    if (shown) return;
    round_done.wait_for(lock, std::chrono::milliseconds(20));
  }
}

Terminal::Terminal(Convert convert, bool quiet, bool encrypt, const std::vector<std::string>& files)
    : state_(std::make_unique<State>(encrypt, files.size())) {
  State& state = *state_;
  const bool utf8 = convert == Convert::kAlways || (convert == Convert::kAuto && LocaleIsUtf8());
  const bool converting = utf8 && convert != Convert::kNever && state.texts.Usable();
  state.utf8 = LocaleIsUtf8();
  state.names_escaped = isatty(2) == 1;
  const char* term = std::getenv("TERM");
  for (const int fd : {1, 2}) {
    if (fd == 1 && quiet) continue;
    const bool terminal = isatty(fd) == 1;
    if (!terminal && convert != Convert::kAlways) continue;
    int ends[2];
    // Read without waiting, so that the relay can take all a pipe holds.
    if (pipe2(ends, O_CLOEXEC) != 0) continue;
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    Relayed stream;
    stream.fd = fd;
    stream.from = UniqueFd(ends[0]);
    stream.shown = UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 3));
    const UniqueFd into(ends[1]);
    std::fflush(fd == 1 ? stdout : stderr);
    if (!stream.shown.IsOpen() || dup2(into.Get(), fd) < 0) continue;
    stream.terminal = terminal;
    stream.convert = converting;
    if (fd == 2 && terminal) {
      state.progress.Show(BatchBytes(files));
      state.status = term == nullptr || std::strcmp(term, "dumb") != 0;
      state.status_fd = stream.shown.Get();
    }
    state.streams.push_back(std::move(stream));
  }
  if (state.streams.empty()) return;
  try {
    state.relay = std::thread([&state] { state.Run(); });
  } catch (const std::system_error&) {
    // No thread to relay with: the streams go back as they were, untouched.
    for (Relayed& stream : state.streams) dup2(stream.shown.Get(), stream.fd);
    state.streams.clear();
    state.status = false;
  }
}

Terminal::~Terminal() { Finish(); }

Terminal::Errors Terminal::Finish() {
  State& state = *state_;
  if (state.finished) return {};
  state.finished = true;
  if (state.relay.joinable()) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // Each stream back where it was: the pipe's last writing end closes, and
    // the relay ends once it has shown everything.
    for (Relayed& stream : state.streams) GiveBack(stream.fd, stream.shown.Get());
    state.relay.join();
    // A stream that had to be closed to end the relay is back for what follows.
    for (Relayed& stream : state.streams) {
      if (fcntl(stream.fd, F_GETFD) < 0) dup2(stream.shown.Get(), stream.fd);
    }
  }
  if (const std::optional<std::string> summary = state.progress.Summary(Clock::now())) {
    std::cerr << *summary;
  }
  Errors errors;
  for (const Relayed& stream : state.streams) {
    if (stream.error == 0 || stream.error == EPIPE) continue;
    (stream.fd == 1 ? errors.output : errors.error) = stream.error;
  }
  return errors;
}

void Terminal::Settle() {
  if (!state_->relay.joinable()) return;
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  state_->Settle();
}

std::string Terminal::Shown(const std::string& text) const {
  return state_->names_escaped ? EscapeControls(text, state_->utf8) : text;
}

void Terminal::Begin(const std::string& file) {
  if (!state_->progress.Shown()) return;
  state_->progress.Begin(file, RegularFileSize(file).value_or(0), Clock::now());
}

void Terminal::End(const std::string& file, bool written) {
  if (const std::optional<std::string> line = state_->progress.End(file, written, Clock::now())) {
    std::cerr << *line;
  }
}

}  // namespace kavix::host
