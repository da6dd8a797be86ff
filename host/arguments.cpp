/*
 * Turns argv into a Request in two stages: a getopt_long loop fills the options, then the
 * remaining operands give the command and its files. Rules that tie options to each other or to
 * the files wait for the second stage, since options may come in any order. The first problem
 * found ends the parse through Refused, so a request carries at most one complaint.
 */
#include "host/arguments.h"

#include <getopt.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/path.h"
#include "host/system.h"

namespace kavix::host {

namespace {

// Starts from a fresh Request, so options parsed before the problem are dropped and the caller
// gets defaults beside the complaint.
Request Refused(std::string complaint) {
  Request request;
  request.action = Request::Action::kBad;
  request.complaint = std::move(complaint);
  return request;
}

}  // namespace

// Works through getopt's global state and may reorder argv, so two calls must not overlap.
Request ParseArguments(int argc, char** argv) {
  // Values from 256 up lie above every character code, so options with only a long form cannot
  // collide with the short letters.
  enum { kPlugin = 256, kVersion, kConvert };
  const option long_options[] = {{"plugin", required_argument, nullptr, kPlugin},
                                 {"convert", required_argument, nullptr, kConvert},
                                 {"quiet", no_argument, nullptr, 'q'},
                                 {"force", no_argument, nullptr, 'f'},
                                 {"stdout", no_argument, nullptr, 'c'},
                                 {"output", required_argument, nullptr, 'o'},
                                 {"jobs", required_argument, nullptr, 'j'},
                                 {"version", no_argument, nullptr, kVersion},
                                 {"help", no_argument, nullptr, 'h'},
                                 {nullptr, 0, nullptr, 0}};
  Request request;
  Options& options = request.options;
  bool version = false;
  // Options anywhere before "--", as GNU tools take them; the complaints are
  // worded here, under kavix's name, rather than by getopt.
  opterr = 0;
  optind = 0;  // from the start, however often it is called
  // The leading ':' makes getopt return ':' for a missing value instead of '?', which keeps the
  // two complaints below apart.
  for (int c = 0; (c = getopt_long(argc, argv, ":qfco:j:h", long_options, nullptr)) != -1;) {
    switch (c) {
      case kPlugin:
        options.plugin = optarg;
        // dlopen and LoadLibrary would search their paths for a bare name.
        if (FolderPart(options.plugin).empty()) {
          options.plugin = std::string(".") + kPathSeparator + options.plugin;
        }
        break;
      case kConvert: {
        const std::string when = optarg;
        if (when == "auto") {
          options.convert = Convert::kAuto;
        } else if (when == "always") {
          options.convert = Convert::kAlways;
        } else if (when == "never") {
          options.convert = Convert::kNever;
        } else {
          return Refused("--convert takes auto, always or never");
        }
        break;
      }
      case 'q':
        options.quiet = true;
        break;
      case 'f':
        options.force = true;
        break;
      case 'c':
        options.to_stdout = true;
        break;
      case 'o':
        options.output = optarg;
        // An empty output later means that -o was not given, so an empty name cannot be let
        // through.
        if (options.output.empty()) return Refused("-o takes a file's name");
        break;
      case 'j': {
        char* end = nullptr;
        const unsigned long jobs = std::strtoul(optarg, &end, 10);
        // "8x" leaves end at the 'x'; a number too large for strtoul comes back as ULONG_MAX and
        // fails the 1024 bound.
        if (*optarg == '\0' || *end != '\0' || jobs == 0 || jobs > 1024) {
          return Refused("--jobs takes a number from 1 to 1024");
        }
        options.jobs = static_cast<unsigned>(jobs);
        break;
      }
      case kVersion:
        // Only noted here: a later -h or bad option still takes precedence.
        version = true;
        break;
      case 'h':
        request.action = Request::Action::kShowHelp;
        return request;
      case ':':
        return Refused("option '" + ShownOnStandardError(argv[optind - 1]) + "' needs a value");
      default:
        return Refused("unknown option '" + ShownOnStandardError(argv[optind - 1]) + "'");
    }
  }
  if (version) {
    request.action = Request::Action::kShowVersion;
    return request;
  }
  // getopt_long has moved the operands behind the options: "encrypt -q a" leaves "encrypt" and
  // "a".
  const std::vector<std::string> rest(argv + optind, argv + argc);
  if (rest.empty()) return Refused("no command: encrypt or decrypt, and the files");
  if (rest[0] != "encrypt" && rest[0] != "decrypt") {
    return Refused("'" + ShownOnStandardError(rest[0]) + "' is not a command: encrypt or decrypt");
  }
  if (rest.size() < 2) return Refused(rest[0] + ": no FILE given");  // encrypt or decrypt
  options.encrypt = rest[0] == "encrypt";
  options.files.assign(rest.begin() + 1, rest.end());
  // Here to_stdout can only come from -c; the implied case is set further down, after this check.
  if (!options.output.empty() && (options.files.size() != 1 || options.to_stdout)) {
    return Refused("-o names the output of one FILE, and not with -c");
  }
  const auto from_stdin = std::count(options.files.begin(), options.files.end(), "-");
  if (from_stdin > 1) return Refused("standard input (-) can be read once");
  // Two results on standard output would read as one number, which restores
  // to neither file.
  if (options.files.size() > 1 && (options.to_stdout || from_stdin > 0)) {
    return Refused("standard output (-c, or a FILE of -) takes the result of one FILE");
  }
  // "encrypt -" goes to standard output, while "encrypt -o x -" keeps to_stdout false and writes
  // x.
  if (options.output.empty() && from_stdin > 0) {
    options.to_stdout = true;  // as gzip: what standard input gives goes to standard output
  }
  return request;
}

}  // namespace kavix::host
