// kavix: a command-line host for the plugin. It loads the library, finds its
// exports by name, and calls one for each file; the plugin's console lines
// pass through untouched. Its exit status says whether every call produced
// its output.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "codec/memory_needs.h"
#include "common/memory.h"
#include "common/path.h"
#include "host/arguments.h"
#include "host/file_work.h"
#include "host/memory_queue.h"
#include "host/plugin_library.h"
#include "host/system.h"
#include "host/terminal.h"

#ifdef _WIN32
#define KAVIX_HOST_EXPORT __declspec(dllexport)
#else
#define KAVIX_HOST_EXPORT __attribute__((visibility("default")))
#endif

namespace {

using kavix::host::Say;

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
    "A FILE of - is standard input, whose result goes to standard output; -c and -\n"
    "take one FILE, as two results there would read as one number.\n"
    "\n"
    "Options:\n"
    "  --plugin=PATH      the plugin to load; a bare name is a file in the current\n"
    "                     folder (default: " KAVIX_PLUGIN_FILE
    " beside kavix, else in\n"
    "                     " KAVIX_PLUGIN_DIR_FROM_BIN
    " from kavix's folder)\n"
    "  --convert=WHEN     show the plugin's Chinese lines, which are GBK, in UTF-8:\n"
    "                     auto (on a terminal whose locale is UTF-8; the default),\n"
    "                     always (also into pipes and files; on Windows, where\n"
    "                     the console shows GBK, only on a console), never\n"
    "  -c, --stdout       write the result to standard output, not to a file (the\n"
    "                     plugin's lines then go to standard error)\n"
    "  -o, --output=OUT   write the result of the one FILE to OUT, a regular file\n"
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
    "On a terminal kavix shortens the lines of digits wider than it (every other\n"
    "line is shown whole), shows the time running while a call works, says how\n"
    "long large files took, and shows escaped what a file name holds that the\n"
    "terminal would act on; through a pipe or into a file every byte is the\n"
    "plugin's own.\n"
    "\n"
    "Exit status:\n"
    "  0  every call created or replaced its output file, or with -c wrote its\n"
    "     result to standard output\n"
    "  1  a call wrote nothing (kavix names the file and the reason on standard error\n"
    "     and goes on with the others), an output exists (without -f), two FILEs\n"
    "     would write the same output (only the first is done), a call raised an\n"
    "     error, standard output failed, or the plugin could not be loaded\n"
    "  2  bad arguments\n";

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
      *folder + KAVIX_PLUGIN_DIR_FROM_BIN + kavix::kPathSeparator + KAVIX_PLUGIN_FILE;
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
  return kavix::host::AnswerMayReplace();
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
  kavix::host::LetOutputsReplace(options.force);
  bool all_written = kavix::host::DropSharedOutputs(options.files, options.encrypt);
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
    const std::size_t threads = std::min<std::size_t>(options.jobs, options.files.size());
    // What the threads' stacks and kavix's own buffers will take beside the calls.
    const std::uint64_t own = (threads + 2) * (std::uint64_t{8} << 20) + (std::uint64_t{16} << 20);
    const std::uint64_t available = kavix::MemoryAvailable();
    kavix::host::MemoryQueue memory(available > own ? available - own : 0);
    const unsigned per_byte = kavix::memory_needs::MostPerInputByte(options.encrypt);
    const bool queued = threads > 1;
    const kavix::host::Work work_of_file{call, options, data, console, terminal};
    const auto work = [&] {
      for (std::size_t i = next++; i < options.files.size(); i = next++) {
        const std::string& file = options.files[i];
        try {
          const kavix::host::MemoryQueue::Place place(
              queued ? &memory : nullptr, queued ? kavix::host::MemoryQueue::NeedOf(
                                                       kavix::host::RegularFileSize(file), per_byte)
                                                 : 0);
          if (!kavix::host::DoFile(work_of_file, file)) written = false;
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
