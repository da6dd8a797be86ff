// kavix on a Windows console. The plugin writes to the console directly, so
// its lines are neither shortened nor interleaved with a status line here;
// the console is switched to code page 936 (GBK) while kavix runs, which
// shows the plugin's Chinese bytes as they are.
#include <io.h>

#include <iostream>

#include "common/win32.h"
#include "host/line_display.h"
#include "host/progress.h"
#include "host/system.h"
#include "host/terminal.h"

namespace kavix::host {

struct Terminal::State {
  State(bool encrypt, std::size_t files) : progress(encrypt, files, Progress::Clock::now()) {}

  Progress progress;
  UINT code_page = 0;  // the console's own, to give back; 0 when unchanged
  bool finished = false;
  bool names_escaped = _isatty(2) != 0;
};

namespace {

constexpr UINT kGbk = 936;

}  // namespace

std::string ShownOnStandardError(const std::string& text) {
  return _isatty(2) != 0 ? EscapeControls(text, false) : text;
}

Terminal::Terminal(Convert convert, bool quiet, bool encrypt, const std::vector<std::string>& files)
    : state_(std::make_unique<State>(encrypt, files.size())) {
  const bool out_console = !quiet && _isatty(1) != 0;
  const bool err_console = _isatty(2) != 0;
  if (err_console) state_->progress.Show(BatchBytes(files));
  // A pipe or a file gets the plugin's bytes unchanged, whatever is asked.
  if (convert == Convert::kNever || !(out_console || err_console)) return;
  const UINT current = GetConsoleOutputCP();
  if (current != kGbk && SetConsoleOutputCP(kGbk)) state_->code_page = current;
}

Terminal::~Terminal() { Finish(); }

Terminal::Errors Terminal::Finish() {
  if (state_->finished) return {};
  state_->finished = true;
  if (const std::optional<std::string> summary = state_->progress.Summary(Progress::Clock::now())) {
    std::cerr << *summary;
  }
  std::cout.flush();
  if (state_->code_page != 0) SetConsoleOutputCP(state_->code_page);
  return {};  // the plugin writes to the console itself: nothing is passed on
}

// The plugin writes to the console itself: its lines are there in order.
void Terminal::Settle() {}

std::string Terminal::Shown(const std::string& text) const {
  return state_->names_escaped ? EscapeControls(text, false) : text;
}

void Terminal::Begin(const std::string& file) {
  if (!state_->progress.Shown()) return;
  state_->progress.Begin(file, RegularFileSize(file).value_or(0), Progress::Clock::now());
}

void Terminal::End(const std::string& file, bool written) {
  if (const std::optional<std::string> line =
          state_->progress.End(file, written, Progress::Clock::now())) {
    std::cerr << *line;
  }
}

}  // namespace kavix::host
