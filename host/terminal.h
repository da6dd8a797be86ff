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

// `text`, a file's name, as kavix's own lines show it on standard error:
// where that is a terminal, with nothing in it that the terminal would act
// on, its line ends among them (EscapeControls). Before a Terminal takes the
// stream over; Terminal::Shown while it has it.
std::string ShownOnStandardError(const std::string& text);

class Terminal {
 public:
  // Takes over standard output (unless `quiet`) and standard error where
  // there is something to do for them; `files` are the batch's, whose sizes
  // are looked at only where they will be shown.
  Terminal(Convert convert, bool quiet, bool encrypt, const std::vector<std::string>& files);
  // Gives the streams back once all that was written is shown, with a line
  // for a batch that took a while (Finish, if it was not called).
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Waits until everything written so far is shown, so that the lines of the
  // next call come after this one's on both streams.
  void Settle();

  // ShownOnStandardError, as it was before the stream was taken over.
  [[nodiscard]] std::string Shown(const std::string& text) const;

  // A call on `file` starts and ends; `written` when it produced its output.
  void Begin(const std::string& file);
  void End(const std::string& file, bool written);

  // What the destructor does, once; the errno of a write to standard output
  // (`fd` 1) or error (2) that failed where kavix passed them on, or 0. A
  // reader that went away (EPIPE) is no failure.
  struct Errors {
    int output = 0;
    int error = 0;
  };
  Errors Finish();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kavix::host
