// What kavix does for each FILE, apart from reading the command line: the
// call, between its lines on a terminal; where its output goes (beside the
// input, to -o's target, or to standard output, through the private
// folder); and why nothing was written, in the system's words.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/arguments.h"
#include "host/terminal.h"
#include "plugin/plugin.h"

namespace kavix::host {

// One of kavix's own lines on standard error ("kavix: " + text), in one
// write, so that it never splices with a line that a call running at the
// same time writes.
void Say(const std::string& text);

// What every FILE's work shares.
struct Work {
  KavixEntryPoint call;  // the export the command names
  const Options& options;
  int data;             // with -c: where the output's bytes go
  std::mutex& console;  // kavix's own lines, one at a time
  Terminal& terminal;
};

// The call on `file`, its output put where the options say; whether that
// output was produced. What went wrong is said on standard error.
bool DoFile(const Work& work, const std::string& file);

// The files to call for: of those that would write the same output, only the
// first, with the others named on standard error. False when one was left out.
bool DropSharedOutputs(std::vector<std::string>& files, bool encrypt);

// Why -o's target cannot take the output: something stands there that is no
// file (a folder, a FIFO, a device), which stays, with -f too; or a file,
// without -f.
std::optional<std::string> TargetProblem(const std::string& target, bool force);

// Whether an output may replace the file that stands under its name (-f),
// as the plugin asks kavix at the moment it puts a finished output in place.
void LetOutputsReplace(bool replace);
int AnswerMayReplace();

}  // namespace kavix::host
