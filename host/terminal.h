// kavix on a terminal: the plugin's GBK lines shown in the terminal's own
// character set, lines longer than the terminal is wide shortened, and the
// time running while a call works. Through a pipe or into a file nothing of
// this happens: every byte is the plugin's own.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kavix::host {

// When the plugin's Chinese lines are shown converted.
enum class Convert {
  kAuto,    // on a terminal whose locale is UTF-8 (Windows: a console)
  kAlways,  // on a terminal, a pipe or a file alike
  kNever,
};

class Terminal {
 public:
  // Takes over standard output (unless `quiet`) and standard error where
  // there is something to do for them; `files` are the batch's, whose sizes
  // are looked at only where they will be shown.
  Terminal(Convert convert, bool quiet, bool encrypt, const std::vector<std::string>& files);
  // Gives the streams back once all that was written is shown, with a line
  // for a batch that took a while.
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // A call on `file` starts and ends; `written` when it produced its output.
  void Begin(const std::string& file);
  void End(const std::string& file, bool written);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kavix::host
