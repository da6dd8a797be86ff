// kavix: a command-line host for the plugin. It loads the library, finds its
// exports by name, and calls one for each file; the plugin's console lines
// pass through untouched. Its exit status says whether every call produced
// its output.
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
#include "common/path.h"
#include "host/arguments.h"
#include "host/memory_queue.h"
#include "host/plugin_library.h"
#include "host/private_folder.h"
#include "host/system.h"
#include "host/terminal.h"

#ifdef _WIN32
#define KAVIX_HOST_EXPORT __declspec(dllexport)
#else
#define KAVIX_HOST_EXPORT __attribute__((visibility("default")))
#endif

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

using kavix::host::Options;
using kavix::host::Request;

bool replace_outputs = false;             // -f
thread_local bool kept_existing = false;  // this thread's call found its output's name taken

// kavix's own folder. Where the system does not say (no /proc), an absolute
// argv[0] still does; a relative one would name whatever the current folder
// holds, which may be anyone's.
std::optional<std::string> OwnFolder(const char* argv0) {
  std::string folder = kavix::ProgramFolder();
  if (!folder.empty()) return folder;
  const std::string self = argv0 != nullptr ? argv0 : "";
  if (!kavix::host::IsAbsolute(self)) return std::nullopt;
  return std::string(kavix::FolderPart(self));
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

// The options of a run; for everything else, what was asked is done here and
// kavix exits.
Options Prepare(int argc, char** argv) {
  Request request = kavix::host::ParseArguments(argc, argv);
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
    std::size_t from = 0;
    if (first) {
      const std::size_t start = kavix::HexFormStart({block.data(), got});
      hex = start != std::string_view::npos;
      from = hex ? start : 0;
    }
    for (std::size_t i = from; i < got; ++i) {
      if (hex ? kavix::IsHexDigit(block[i]) : kavix::IsDecimalDigit(block[i])) return std::nullopt;
    }
  }
  return "not a .kavix file: no digits in it";
}

// The reason a call on `file` wrote nothing that the input can tell: it
// cannot be read, changed while it was, is too large for the memory a call
// may take, or holds no digits.
std::optional<std::string> InputReason(const std::string& file, bool encrypt, bool changed) {
  if (changed) return std::string("changed while it was read");
  if (std::optional<std::string> problem = kavix::host::InputProblem(file)) return problem;
  const std::optional<std::uint64_t> size = kavix::host::RegularFileSize(file);
  if (size && *size > kavix::InputBytesThatFit(kavix::memory_needs::LeastPerInputByte(encrypt))) {
    return std::string("too large for the memory available");
  }
  if (!encrypt) return DigitsProblem(file);
  return std::nullopt;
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
  kept_existing = false;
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
  // link, a folder) is no output of this call; nor is a file that another
  // program made there while the call ran, which the plugin kept.
  const std::optional<FileIdentity> after = kavix::host::IdentityOf(output);
  if (!kept_existing && after && after->own_regular_file && after != before) return true;
  const std::lock_guard<std::mutex> lock(console);
  std::cout.flush();
  if (kept_existing) {
    Say(terminal.Shown(output) + " exists; -f replaces it");
    return false;
  }
  // The plugin's own line can only say that the input could not be read or
  // the output not written; the system can say why.
  const bool changed = input && input != kavix::host::TargetIdentityOf(file);
  const std::string nothing = "nothing written to " + terminal.Shown(output);
  if (const std::optional<std::string> problem = InputReason(file, options.encrypt, changed)) {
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

// Why -o's target cannot take the output: something stands there that is no
// file (a folder, a FIFO, a device), which stays, with -f too; or a file,
// without -f.
std::optional<std::string> TargetProblem(const std::string& target, bool force) {
  if (!kavix::host::IdentityOf(target)) return std::nullopt;
  if (std::optional<std::string> problem = kavix::host::OutputProblem(target)) return problem;
  if (!force) return std::string("exists; -f replaces it");
  return std::nullopt;
}

// A call whose output goes to standard output (-c) or to -o FILE, or whose
// input is standard input, through a private folder: the plugin works there
// on the input put there under its own name (a copy of standard input), and
// its output is copied or moved out; nothing else is left anywhere.
bool ThroughPrivateFolder(KavixEntryPoint call, const std::string& file, const Options& options,
                          int data, std::mutex& console, kavix::host::Terminal& terminal) {
  const std::string where =
      options.output.empty() ? std::string("standard output") : terminal.Shown(options.output);
  if (!options.output.empty()) {
    if (const std::optional<std::string> problem = TargetProblem(options.output, options.force)) {
      Say(where + (*problem == "exists; -f replaces it" ? " " : ": ") + *problem);
      return false;
    }
  }
  kavix::host::PrivateFolder folder(options.output);
  if (folder.Error() != 0) {
    Say(std::string("cannot make a private folder: ") + std::strerror(folder.Error()));
    return false;
  }
  const std::string name = file == "-" ? file : std::string(kavix::NamePart(file));
  // Standard input is copied no further than a call could ever take.
  const std::uint64_t most =
      kavix::InputBytesThatFit(kavix::memory_needs::LeastPerInputByte(options.encrypt));
  if (const int error = folder.PlaceInput(name, file, most)) {
    if (error == EFBIG) {
      Say(terminal.Shown(file) + ": too large for the memory available; nothing written to " +
          where);
    } else {
      Say(terminal.Shown(file) + ": " + std::strerror(error));
    }
    return false;
  }
  const std::string made = kavix::OutputName(name, options.encrypt);
  {
    const kavix::host::PrivateFolder::Inside inside(folder);
    if (!Process(call, inside.Prefix() + name, options, console, terminal)) return false;
  }
  if (!options.output.empty()) {
    const int error = folder.MoveOut(made, options.output, options.force);
    if (error == EEXIST) {
      Say(where + " exists; -f replaces it");
    } else if (error == kavix::host::kNotARegularFile) {
      Say(where + ": not a regular file");
    } else if (error != 0) {
      Say(where + ": " + std::strerror(error));
    }
    return error == 0;
  }
  if (const int error = folder.CopyOut(made, data)) {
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

// Threads that are joined when they go, however their scope is left.
class Helpers {
 public:
  // Starts up to `count` threads running `work`; a system that has no more
  // threads to give leaves fewer, said once, and the caller's thread does the rest.
  template <typename Work>
  Helpers(std::size_t count, const Work& work) {
    try {
      threads_.reserve(count);
      while (threads_.size() < count) threads_.emplace_back(work);
    } catch (const std::exception&) {  // std::system_error, or no memory for a stack
      Say("could start only " + std::to_string(threads_.size() + 1) + " of " +
          std::to_string(count + 1) + " threads; going on with those");
    }
  }
  ~Helpers() {
    for (std::thread& thread : threads_) thread.join();
  }
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;

 private:
  std::vector<std::thread> threads_;
};

}  // namespace

// Asked by the plugin when a finished output's name is taken: without -f,
// what stands there stays, also a file that another program made while the
// call ran.
// NOLINTNEXTLINE(readability-identifier-naming): the name plugin.h gives it
extern "C" KAVIX_HOST_EXPORT int kavix_host_may_replace(const char* /*path*/,
                                                        std::uint64_t /*length*/) {
  if (replace_outputs) return 1;
  kept_existing = true;
  return 0;
}

int main(int argc, char** argv) {
  kavix::host::PrepareProcess();
  kavix::host::WatchStandardOutput();
  int unfit = -1;
  std::vector<std::string> words = kavix::host::CommandLine(argc, argv, unfit);
  if (unfit >= 0) {
    Bad("argument " + std::to_string(unfit) + " ('" +
        kavix::host::ShownOnStandardError(words[static_cast<std::size_t>(unfit)]) +
        "') has characters that the system's code page cannot hold, and the plugin takes names "
        "in that code page alone");
  }
  std::vector<char*> arguments;
  arguments.reserve(words.size() + 1);
  for (std::string& word : words) arguments.push_back(word.data());
  arguments.push_back(nullptr);
  Options options = Prepare(argc, arguments.data());
  replace_outputs = options.force;
  bool all_written = DropSharedOutputs(options.files, options.encrypt);
  kavix::host::Terminal::Errors relayed;
  try {
    const kavix::PluginLibrary plugin(options.plugin);
    const KavixEntryPoint call = options.encrypt ? plugin.Encrypt() : plugin.Decrypt();
    int data = -1;  // with -c: where the output's bytes go
    if (options.to_stdout) {
      // The output's bytes on standard output; the plugin's lines beside them.
      data = kavix::host::SetStandardOutputAside(options.quiet);
      if (data < 0) throw std::runtime_error("standard output cannot be set aside");
    } else if (options.quiet) {
      kavix::host::SilenceStandardOutput();
    }
    kavix::host::Terminal terminal(options.convert, options.quiet, options.encrypt, options.files);
    std::mutex console;  // kavix's own lines, one at a time
    std::atomic<std::size_t> next{0};
    std::atomic<bool> written{true};
    const bool through = options.to_stdout || !options.output.empty();
    const std::size_t threads = std::min<std::size_t>(options.jobs, options.files.size());
    // What the threads' stacks and kavix's own buffers will take beside the calls.
    const std::uint64_t own = (threads + 2) * (std::uint64_t{8} << 20) + (std::uint64_t{16} << 20);
    const std::uint64_t available = kavix::MemoryAvailable();
    kavix::host::MemoryQueue memory(available > own ? available - own : 0);
    const unsigned per_byte = kavix::memory_needs::MostPerInputByte(options.encrypt);
    const bool queued = threads > 1;
    const auto work = [&] {
      for (std::size_t i = next++; i < options.files.size(); i = next++) {
        const std::string& file = options.files[i];
        try {
          const kavix::host::MemoryQueue::Place place(
              queued ? &memory : nullptr, queued ? kavix::host::MemoryQueue::NeedOf(
                                                       kavix::host::RegularFileSize(file), per_byte)
                                                 : 0);
          const bool done = through
                                ? ThroughPrivateFolder(call, file, options, data, console, terminal)
                                : Process(call, file, options, console, terminal);
          if (!done) written = false;
        } catch (const std::exception& error) {
          const std::lock_guard<std::mutex> lock(console);
          Say(terminal.Shown(file) + ": " + error.what());
          written = false;
        }
        // One file at a time: its lines all shown before the next one's.
        if (threads == 1) terminal.Settle();
      }
    };
    {
      const Helpers helpers(threads - 1, work);
      work();
    }
    all_written = all_written && written;
    relayed = terminal.Finish();
  } catch (const std::exception& error) {
    Say(error.what());
    all_written = false;
  }
  const bool streams_whole = StreamsTookEverything(relayed);
  return all_written && streams_whole ? 0 : 1;
}
