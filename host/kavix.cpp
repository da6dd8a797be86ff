// kavix: a command-line host for the plugin. It loads the library, finds its
// exports by name, and calls one for each file; the plugin's console lines
// pass through untouched. Its exit status says whether every call produced
// its output.
#include <getopt.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "codec/memory_needs.h"
#include "common/digits.h"
#include "common/memory.h"
#include "common/output_name.h"
#include "host/plugin_library.h"
#include "host/system.h"
#include "host/terminal.h"

namespace {

using kavix::host::FileIdentity;

constexpr const char* kUsage =
    "Usage: kavix [-qf] [-c | -o OUT] [-j N] [--plugin PATH] [--convert WHEN] encrypt|decrypt "
    "FILE...\n";
constexpr const char* kTryHelp = "Try 'kavix --help' for more.\n";

// Also the text of the manual page (help2man), so the two never disagree.
constexpr const char* kHelp =
    "Encrypts files into .kavix files and restores them, through the plugin library.\n"
    "The transform is a fixed reordering of the file's hex digits, with no key: it\n"
    "gives no confidentiality.\n"
    "\n"
    "Commands:\n"
    "  encrypt FILE...    writes FILE, less one trailing .txt.lx, + .kavix\n"
    "  decrypt FILE...    restores FILE into FILE.txt.lx\n"
    "A FILE of - is standard input, whose result goes to standard output.\n"
    "\n"
    "Options:\n"
    "  --plugin=PATH      the plugin to load; a bare name is a file in the current\n"
    "                     folder (default: " KAVIX_PLUGIN_FILE
    " beside kavix, else in\n"
    "                     " KAVIX_PLUGIN_DIR_FROM_BIN
    " from kavix's folder)\n"
    "  --convert=WHEN     show the plugin's Chinese lines, which are GBK, in UTF-8:\n"
    "                     auto (on a terminal whose locale is UTF-8; the default),\n"
    "                     always (also into pipes and files), never\n"
    "  -c, --stdout       write each result to standard output, not to a file (the\n"
    "                     plugin's lines then go to standard error)\n"
    "  -o, --output=OUT   write the result of the one FILE to OUT\n"
    "  -f, --force        replace an output that exists (without -f it is kept, and\n"
    "                     that file's call fails)\n"
    "  -q, --quiet        the plugin's standard output goes to the null device\n"
    "  -j, --jobs=N       N files at a time, each on a thread of its own (default 1),\n"
    "                     as many as the memory allows; the console lines of\n"
    "                     different files may then interleave, each line whole\n"
    "  --version          kavix's version, and the plugin, which it loads\n"
    "  -h, --help         this text\n"
    "  --                 the end of the options, which may stand anywhere before it\n"
    "\n"
    "On a terminal kavix shortens lines wider than it, shows the time running while\n"
    "a call works, says how long large files took, and shows escaped what a file\n"
    "name holds that the terminal would act on; through a pipe or into a file every\n"
    "byte is the plugin's own.\n"
    "\n"
    "Exit status:\n"
    "  0  every call created or replaced its output file\n"
    "  1  a call wrote nothing (kavix names the file and the reason on standard error\n"
    "     and goes on with the others), an output exists (without -f), two FILEs\n"
    "     would write the same output (only the first is\n"
    "     done), a call raised an error, standard output failed, or the plugin\n"
    "     could not be loaded\n"
    "  2  bad arguments\n";

// One of kavix's own lines on standard error, in one write, so that it never
// splices with a line that a call running at the same time writes.
void Say(const std::string& text) {
  const std::string line = "kavix: " + text + '\n';
  std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cerr.flush();
}

// Whether both streams took all that was written to them; a failure of
// standard output is said on standard error. A reader that went away (EPIPE)
// is none: it costs the console lines, never the files.
bool StreamsTookEverything(kavix::host::Terminal::Errors relayed) {
  int output = relayed.output != 0 ? relayed.output : kavix::host::StandardOutputError();
  std::cerr.flush();
  const int error = relayed.error != 0 ? relayed.error : (std::ferror(stderr) != 0 ? -1 : 0);
  if (output == EPIPE) output = 0;
  if (output != 0) {
    Say(std::string("standard output: ") + (output > 0 ? std::strerror(output) : "a write failed"));
  }
  return output == 0 && (error == 0 || error == EPIPE);
}

// Exits once what --help or --version printed has reached standard output.
[[noreturn]] void ExitAfterPrinting() { std::exit(StreamsTookEverything({}) ? 0 : 1); }

struct Options {
  std::string plugin;
  kavix::host::Convert convert = kavix::host::Convert::kAuto;
  bool quiet = false;
  bool force = false;
  bool to_stdout = false;  // -c, or an input from standard input without -o
  std::string output;      // -o FILE
  int data = -1;           // with to_stdout: where the outputs' bytes go
  unsigned jobs = 1;
  bool encrypt = true;
  std::vector<std::string> files;
};

// kavix's own folder. Where the system does not say (no /proc), an absolute
// argv[0] still does; a relative one would name whatever the current folder
// holds, which may be anyone's.
std::optional<std::string> OwnFolder(const char* argv0) {
  std::string folder = kavix::ProgramFolder();
  if (!folder.empty()) return folder;
  const std::string self = argv0 != nullptr ? argv0 : "";
  if (!kavix::host::IsAbsolute(self)) return std::nullopt;
  return self.substr(0, self.find_last_of(kavix::host::kSeparators) + 1);
}

// The plugin beside kavix, or where the install rules put it; exits where
// kavix cannot tell where it is.
std::string DefaultPlugin(const char* argv0) {
  const std::optional<std::string> folder = OwnFolder(argv0);
  if (!folder) {
    Say("cannot tell which folder kavix is in (no /proc/self/exe, and it was not started by an "
        "absolute path); name the plugin with --plugin PATH");
    std::exit(1);
  }
  std::string beside = *folder + KAVIX_PLUGIN_FILE;
  if (kavix::host::IsFile(beside)) return beside;
  const std::string installed =
      *folder + KAVIX_PLUGIN_DIR_FROM_BIN + kavix::host::kSeparator + KAVIX_PLUGIN_FILE;
  if (!kavix::host::IsFile(installed)) return beside;
  // The same file, as a user would copy its path: /usr/lib/..., not /usr/bin/../lib/...
  std::error_code error;
  const std::filesystem::path plain = std::filesystem::canonical(installed, error);
  return error ? installed : plain.string();
}

// Bad arguments: what is wrong, the usage and where to read more; status 2.
[[noreturn]] void Bad(const std::string& complaint) {
  std::cerr << (complaint.empty() ? "" : "kavix: " + complaint + "\n") << kUsage << kTryHelp;
  std::exit(2);
}

// What the command line asks for: a run, the help, the version, or nothing
// that can be done (with the complaint).
struct Request {
  enum class Action { kRun, kShowHelp, kShowVersion, kBad };
  Action action = Action::kRun;
  std::string complaint;
  Options options;
};

Request Refused(std::string complaint) {
  Request request;
  request.action = Request::Action::kBad;
  request.complaint = std::move(complaint);
  return request;
}

// Reads the command line, and nothing else: no output, no exit.
Request ParseArguments(int argc, char** argv) {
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
  for (int c = 0; (c = getopt_long(argc, argv, ":qfco:j:h", long_options, nullptr)) != -1;) {
    switch (c) {
      case kPlugin:
        options.plugin = optarg;
        // dlopen and LoadLibrary would search their paths for a bare name.
        if (!kavix::host::HasFolder(options.plugin)) {
          options.plugin = std::string(".") + kavix::host::kSeparator + options.plugin;
        }
        break;
      case kConvert: {
        const std::string when = optarg;
        if (when == "auto") {
          options.convert = kavix::host::Convert::kAuto;
        } else if (when == "always") {
          options.convert = kavix::host::Convert::kAlways;
        } else if (when == "never") {
          options.convert = kavix::host::Convert::kNever;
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
        if (options.output.empty()) return Refused("-o takes a file's name");
        break;
      case 'j': {
        char* end = nullptr;
        const unsigned long jobs = std::strtoul(optarg, &end, 10);
        if (*optarg == '\0' || *end != '\0' || jobs == 0 || jobs > 1024) {
          return Refused("--jobs takes a number from 1 to 1024");
        }
        options.jobs = static_cast<unsigned>(jobs);
        break;
      }
      case kVersion:
        version = true;
        break;
      case 'h':
        request.action = Request::Action::kShowHelp;
        return request;
      case ':':
        return Refused("option '" + kavix::host::ShownOnStandardError(argv[optind - 1]) +
                       "' needs a value");
      default:
        return Refused("unknown option '" + kavix::host::ShownOnStandardError(argv[optind - 1]) +
                       "'");
    }
  }
  if (version) {
    request.action = Request::Action::kShowVersion;
    return request;
  }
  const std::vector<std::string> rest(argv + optind, argv + argc);
  if (rest.empty()) return Refused("no command: encrypt or decrypt, and the files");
  if (rest[0] != "encrypt" && rest[0] != "decrypt") {
    return Refused("'" + kavix::host::ShownOnStandardError(rest[0]) +
                   "' is not a command: encrypt or decrypt");
  }
  if (rest.size() < 2) return Refused(rest[0] + ": no FILE given");  // encrypt or decrypt
  options.encrypt = rest[0] == "encrypt";
  options.files.assign(rest.begin() + 1, rest.end());
  if (!options.output.empty() && (options.files.size() != 1 || options.to_stdout)) {
    return Refused("-o names the output of one FILE, and not with -c");
  }
  if (std::count(options.files.begin(), options.files.end(), "-") > 1) {
    return Refused("standard input (-) can be read once");
  }
  if (options.output.empty() &&
      std::find(options.files.begin(), options.files.end(), "-") != options.files.end()) {
    options.to_stdout = true;  // as gzip: what standard input gives goes to standard output
  }
  return request;
}

// The options of a run; for everything else, what was asked is done here and
// kavix exits.
Options Prepare(int argc, char** argv) {
  Request request = ParseArguments(argc, argv);
  Options& options = request.options;
  switch (request.action) {
    case Request::Action::kBad:
      Bad(request.complaint);
    case Request::Action::kShowHelp:
      std::cout << kUsage << '\n' << kHelp;
      ExitAfterPrinting();
    case Request::Action::kShowVersion:
    case Request::Action::kRun:
      break;
  }
  if (options.plugin.empty()) options.plugin = DefaultPlugin(argv[0]);
  if (request.action == Request::Action::kShowVersion) {
    // Loaded, so that the line says what a run would find.
    try {
      const kavix::PluginLibrary plugin(options.plugin);
    } catch (const std::exception& error) {
      Say(error.what());
      std::exit(1);
    }
    std::cout << "kavix " KAVIX_VERSION "\nplugin: " << options.plugin << '\n';
    ExitAfterPrinting();
  }
  return options;
}

// Why a .kavix file holds nothing to decrypt; nullopt where it holds digits
// (of its form: hex after "0x", else decimal).
std::optional<std::string> DigitsProblem(const std::string& path) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
  if (!file) return std::nullopt;
  std::vector<char> block(std::size_t{1} << 16);
  bool hex = false;
  for (bool first = true; std::feof(file.get()) == 0 && std::ferror(file.get()) == 0;
       first = false) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
    if (got == 0) break;
    if (first) hex = got >= 2 && block[0] == '0' && (block[1] == 'x' || block[1] == 'X');
    for (std::size_t i = first && hex ? 2 : 0; i < got; ++i) {
      if (hex ? kavix::IsHexDigit(block[i]) : kavix::IsDecimalDigit(block[i])) return std::nullopt;
    }
  }
  return "not a .kavix file: no digits in it";
}

// One call, and whether it produced its output; what went wrong is said on
// standard error.
bool Call(KavixEntryPoint call, const std::string& file, const Options& options,
          std::mutex& console, const kavix::host::Terminal& terminal) {
  const std::string output = kavix::OutputName(file, options.encrypt);
  const std::optional<FileIdentity> before = kavix::host::IdentityOf(output);
  if (before && !options.force) {
    const std::lock_guard<std::mutex> lock(console);
    Say(terminal.Shown(output) + " exists; -f replaces it");
    return false;
  }
  const std::optional<FileIdentity> input = kavix::host::TargetIdentityOf(file);
  try {
    call(file.c_str(), file.size());
  } catch (const std::exception& error) {
    const std::lock_guard<std::mutex> lock(console);
    std::cout.flush();
    Say(error.what());
    if (input && input != kavix::host::TargetIdentityOf(file)) {
      Say(terminal.Shown(file) + ": changed while it was read");
    } else if (const std::optional<std::string> problem = kavix::host::InputProblem(file)) {
      Say(terminal.Shown(file) + ": " + *problem);
    }
    return false;
  }
  // Anything else that appeared under the name (another user's file, a
  // link, a folder) is no output of this call.
  const std::optional<FileIdentity> after = kavix::host::IdentityOf(output);
  if (after && after->own_regular_file && after != before) return true;
  const std::lock_guard<std::mutex> lock(console);
  std::cout.flush();
  // The plugin's own line can only say that the input could not be read or
  // the output not written; the system can say why.
  const bool changed = input && input != kavix::host::TargetIdentityOf(file);
  std::optional<std::string> problem = changed
                                           ? std::optional<std::string>("changed while it was read")
                                           : kavix::host::InputProblem(file);
  if (!problem && !options.encrypt) problem = DigitsProblem(file);
  const std::string nothing = "nothing written to " + terminal.Shown(output);
  if (problem) {
    Say(terminal.Shown(file) + ": " + *problem + "; " + nothing);
  } else if (const std::optional<std::string> reason = kavix::host::OutputProblem(output)) {
    Say(terminal.Shown(file) + ": " + nothing + ": " + *reason);
  } else {
    Say(terminal.Shown(file) + ": " + nothing);
  }
  return false;
}

// The call, between its lines on a terminal.
bool Process(KavixEntryPoint call, const std::string& file, const Options& options,
             std::mutex& console, kavix::host::Terminal& terminal) {
  terminal.Begin(file);
  const bool written = Call(call, file, options, console, terminal);
  const std::lock_guard<std::mutex> lock(console);
  terminal.End(file, written);
  return written;
}

// Calls on several files at once take their memory side by side: each waits
// until its need fits beside the calls running, so that none of them runs
// out. A file whose need does not fit even alone waits until it runs alone;
// the plugin then refuses it, or takes its leaner path.
class MemoryQueue {
 public:
  MemoryQueue(std::uint64_t budget, bool encrypt) : budget_(budget), encrypt_(encrypt) {}

  // What a call on `file` may take at most, whichever path it goes.
  [[nodiscard]] std::uint64_t NeedOf(const std::string& file) const {
    return kavix::memory_needs::Need(kavix::host::RegularFileSize(file).value_or(0),
                                     kavix::memory_needs::MostPerInputByte(encrypt_));
  }

  // Holds a call's place while it runs.
  class Place {
   public:
    Place(MemoryQueue* queue, std::uint64_t need) : queue_(queue), need_(need) {
      if (queue_ != nullptr) queue_->Enter(need_);
    }
    ~Place() {
      if (queue_ != nullptr) queue_->Leave(need_);
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

   private:
    MemoryQueue* queue_;
    std::uint64_t need_;
  };

 private:
  void Enter(std::uint64_t need) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock,
                  [&] { return running_ == 0 || (need <= budget_ && in_use_ + need <= budget_); });
    in_use_ += std::min(need, budget_);
    ++running_;
  }

  void Leave(std::uint64_t need) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      in_use_ -= std::min(need, budget_);
      --running_;
    }
    changed_.notify_all();
  }

  const std::uint64_t budget_;
  const bool encrypt_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t in_use_ = 0;
  std::size_t running_ = 0;
};

// A call whose output goes to standard output (-c) or to -o FILE, or whose
// input is standard input: the plugin works in a private folder, on a link to
// the input (or a copy of standard input), and its output is copied or moved
// out; nothing else is left anywhere.
bool Through(KavixEntryPoint call, const std::string& file, const Options& options,
             std::mutex& console, kavix::host::Terminal& terminal) {
  using kavix::host::Terminal;
  if (!options.output.empty() && !options.force && kavix::host::IdentityOf(options.output)) {
    Say(terminal.Shown(options.output) + " exists; -f replaces it");
    return false;
  }
  kavix::host::PrivateFolder folder(options.output);
  if (folder.Error() != 0) {
    Say(std::string("cannot make a private folder: ") + std::strerror(folder.Error()));
    return false;
  }
  const std::string name =
      file == "-" ? file : file.substr(file.find_last_of(kavix::host::kSeparators) + 1);
  if (const int error = folder.PlaceInput(name, file)) {
    Say(terminal.Shown(file) + ": " + std::strerror(error));
    return false;
  }
  const std::string made = kavix::OutputName(name, options.encrypt);
  folder.Expect(made);
  if (!Process(call, name, options, console, terminal)) return false;
  if (!options.output.empty()) {
    const int error = folder.MoveOut(made, options.output, options.force);
    if (error == EEXIST) Say(terminal.Shown(options.output) + " exists; -f replaces it");
    if (error != 0 && error != EEXIST) {
      Say(terminal.Shown(options.output) + ": " + std::strerror(error));
    }
    return error == 0;
  }
  if (const int error = kavix::host::CopyFileTo(made, options.data)) {
    if (error != EPIPE) Say(std::string("standard output: ") + std::strerror(error));
    return false;
  }
  return true;
}

// The files to call for: of those that would write the same output, only the
// first, with the others named on standard error. False when one was left out.
bool DropSharedOutputs(std::vector<std::string>& files, bool encrypt) {
  std::map<std::string, std::string> writer;  // output's key: the file that writes it
  std::vector<std::string> kept;
  for (std::string& file : files) {
    const std::string output = kavix::OutputName(file, encrypt);
    const auto [first, added] = writer.emplace(kavix::host::SameFileKey(output), file);
    if (added) {
      kept.push_back(std::move(file));
    } else {
      using kavix::host::ShownOnStandardError;
      Say(ShownOnStandardError(file) + " and " + ShownOnStandardError(first->second) +
          " would both write " + ShownOnStandardError(output) + "; only " +
          ShownOnStandardError(first->second) + " is done");
    }
  }
  const bool all_kept = kept.size() == files.size();
  files = std::move(kept);
  return all_kept;
}

// Starts up to `count` helpers running `work`; a system that has no more
// threads to give leaves fewer, said once, and the caller's thread does the rest.
template <typename Work>
std::vector<std::thread> StartHelpers(std::size_t count, const Work& work) {
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(count);
    while (helpers.size() < count) helpers.emplace_back(work);
  } catch (const std::exception&) {  // std::system_error, or no memory for a stack
    Say("could start only " + std::to_string(helpers.size() + 1) + " of " +
        std::to_string(count + 1) + " threads; going on with those");
  }
  return helpers;
}

}  // namespace

int main(int argc, char** argv) {
  kavix::host::PrepareProcess();
  kavix::host::WatchStandardOutput();
  Options options = Prepare(argc, argv);
  bool all_written = DropSharedOutputs(options.files, options.encrypt);
  kavix::host::Terminal::Errors relayed;
  try {
    const kavix::PluginLibrary plugin(options.plugin);
    const KavixEntryPoint call = options.encrypt ? plugin.Encrypt() : plugin.Decrypt();
    if (options.to_stdout) {
      // The outputs' bytes on standard output; the plugin's lines beside them.
      options.data = kavix::host::SetStandardOutputAside(options.quiet);
      if (options.data < 0) throw std::runtime_error("standard output cannot be set aside");
    } else if (options.quiet) {
      kavix::host::SilenceStandardOutput();
    }
    kavix::host::Terminal terminal(options.convert, options.quiet, options.encrypt, options.files);
    std::mutex console;  // kavix's own lines, one at a time
    std::atomic<std::size_t> next{0};
    std::atomic<bool> written{true};
    // A private folder is the current folder while its call runs: one at a time.
    const bool through =
        options.to_stdout || !options.output.empty() ||
        std::find(options.files.begin(), options.files.end(), "-") != options.files.end();
    const std::size_t threads =
        through ? 1 : std::min<std::size_t>(options.jobs, options.files.size());
    // What the threads' stacks and kavix's own buffers will take beside the calls.
    const std::uint64_t own = (threads + 2) * (std::uint64_t{8} << 20) + (std::uint64_t{16} << 20);
    const std::uint64_t available = kavix::MemoryAvailable();
    MemoryQueue memory(available > own ? available - own : 0, options.encrypt);
    const bool queued = threads > 1;
    const auto work = [&] {
      for (std::size_t i = next++; i < options.files.size(); i = next++) {
        const std::string& file = options.files[i];
        const MemoryQueue::Place place(queued ? &memory : nullptr,
                                       queued ? memory.NeedOf(file) : 0);
        const bool done = through ? Through(call, file, options, console, terminal)
                                  : Process(call, file, options, console, terminal);
        if (!done) written = false;
        // One file at a time: its lines all shown before the next one's.
        if (threads == 1) terminal.Settle();
      }
    };
    std::vector<std::thread> helpers = StartHelpers(threads - 1, work);
    work();
    for (std::thread& helper : helpers) helper.join();
    all_written = all_written && written;
    relayed = terminal.Finish();
  } catch (const std::exception& error) {
    Say(error.what());
    all_written = false;
  }
  const bool streams_whole = StreamsTookEverything(relayed);
  return all_written && streams_whole ? 0 : 1;
}
