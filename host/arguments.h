// kavix's command line read into a plan, and nothing else: no output, no
// exit, no file looked at; main() carries the plan out.
#pragma once

#include <string>
#include <vector>

#include "host/terminal.h"

namespace kavix::host {

struct Options {
  std::string plugin;
  Convert convert = Convert::kAuto;
  bool quiet = false;
  bool force = false;
  bool to_stdout = false;  // -c, or an input from standard input without -o
  std::string output;      // -o FILE
  unsigned jobs = 1;
  bool encrypt = true;
  std::vector<std::string> files;
};

// What the command line asks for: a run, the help, the version, or nothing
// that can be done (with the complaint, for status 2).
struct Request {
  enum class Action { kRun, kShowHelp, kShowVersion, kBad };
  Action action = Action::kRun;
  std::string complaint;
  Options options;
};

// Reads argv as GNU tools do: options anywhere before "--".
Request ParseArguments(int argc, char** argv);

}  // namespace kavix::host
