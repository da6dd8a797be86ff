#include "host/file_work.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <utility>

#include "codec/memory_needs.h"
#include "common/digits.h"
#include "common/memory.h"
#include "common/output_name.h"
#include "common/path.h"
#include "host/private_folder.h"
#include "host/system.h"

namespace kavix::host {

namespace {

bool replace_outputs = false;             // -f
thread_local bool kept_existing = false;  // this thread's call found its output's name taken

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

// Whether `path` gives no byte at all to a read: a size of 0 alone does not
// tell, as /proc's files show it too.
bool ReadsEmpty(const std::string& path) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
  return file && std::fgetc(file.get()) == EOF && std::feof(file.get()) != 0;
}

// The reason a call on `file` wrote nothing that the input can tell: it
// cannot be read, changed while it was, is too large for the memory a call
// may take, or holds no digits.
std::optional<std::string> InputReason(const std::string& file, bool encrypt, bool changed) {
  if (changed) return std::string("changed while it was read");
  if (std::optional<std::string> problem = InputProblem(file)) return problem;
  const std::optional<std::uint64_t> size = RegularFileSize(file);
  if (encrypt && size && *size == 0 && ReadsEmpty(file)) {
    return std::string("empty, which makes no .kavix file");
  }
  if (size && *size > kavix::InputBytesThatFit(kavix::memory_needs::LeastPerInputByte(encrypt))) {
    return std::string("too large for the memory available");
  }
  if (!encrypt) return DigitsProblem(file);
  return std::nullopt;
}

// One call, and whether it produced its output; what went wrong is said on
// standard error.
bool Call(KavixEntryPoint call, const std::string& file, const Options& options,
          std::mutex& console, const Terminal& terminal) {
  const std::string output = kavix::OutputName(file, options.encrypt);
  const std::optional<FileIdentity> before = IdentityOf(output);
  if (before && !options.force) {
    const std::lock_guard<std::mutex> lock(console);
    Say(terminal.Shown(output) + " exists; -f replaces it");
    return false;
  }
  const std::optional<FileIdentity> input = TargetIdentityOf(file);
  kept_existing = false;
  try {
    call(file.c_str(), file.size());
  } catch (const std::exception& error) {
    // Decrypt's error for an input it cannot open: the system's reason where
    // it has one, else the plugin's words.
    const std::lock_guard<std::mutex> lock(console);
    std::cout.flush();
    const bool changed = input && input != TargetIdentityOf(file);
    const std::optional<std::string> reason = InputReason(file, options.encrypt, changed);
    Say(terminal.Shown(file) + ": " + (reason ? *reason : terminal.Shown(error.what())) +
        "; nothing written to " + terminal.Shown(output));
    return false;
  }
  // Anything else that appeared under the name (another user's file, a
  // link, a folder) is no output of this call; nor is a file that another
  // program made there while the call ran, which the plugin kept.
  const std::optional<FileIdentity> after = IdentityOf(output);
  if (!kept_existing && after && after->own_regular_file && after != before) return true;
  const std::lock_guard<std::mutex> lock(console);
  std::cout.flush();
  if (kept_existing) {
    Say(terminal.Shown(output) + " exists; -f replaces it");
    return false;
  }
  // The plugin's own line can only say that the input could not be read or
  // the output not written; the system can say why.
  const bool changed = input && input != TargetIdentityOf(file);
  const std::string nothing = "nothing written to " + terminal.Shown(output);
  if (const std::optional<std::string> problem = InputReason(file, options.encrypt, changed)) {
    Say(terminal.Shown(file) + ": " + *problem + "; " + nothing);
  } else if (const std::optional<std::string> reason = OutputProblem(output)) {
    Say(terminal.Shown(file) + ": " + nothing + ": " + *reason);
  } else {
    Say(terminal.Shown(file) + ": " + nothing);
  }
  return false;
}

// The call, between its lines on a terminal.
bool Process(KavixEntryPoint call, const std::string& file, const Options& options,
             std::mutex& console, Terminal& terminal) {
  terminal.Begin(file);
  const bool written = Call(call, file, options, console, terminal);
  const std::lock_guard<std::mutex> lock(console);
  terminal.End(file, written);
  return written;
}

// The plugin's line named the file it made in the private folder, which is
// no file the user will find: where it went instead. Not with -q, which hides
// that line.
void SayWhereItWent(const std::string& file, const std::string& made, const std::string& where,
                    const Options& options, std::mutex& console, const Terminal& terminal) {
  if (options.quiet) return;
  const std::lock_guard<std::mutex> lock(console);
  std::cout.flush();
  Say(terminal.Shown(file) + ": " + terminal.Shown(made) + " went to " + where);
}

// A call whose output goes to standard output (-c) or to -o FILE, or whose
// input is standard input, through a private folder: the plugin works there
// on the input put there under its own name (a copy of standard input), and
// its output is copied or moved out; nothing else is left anywhere.
bool ThroughPrivateFolder(KavixEntryPoint call, const std::string& file, const Options& options,
                          int data, std::mutex& console, Terminal& terminal) {
  const std::string where =
      options.output.empty() ? std::string("standard output") : terminal.Shown(options.output);
  if (!options.output.empty()) {
    if (const std::optional<std::string> problem = TargetProblem(options.output, options.force)) {
      Say(where + (*problem == "exists; -f replaces it" ? " " : ": ") + *problem);
      return false;
    }
  }
  PrivateFolder folder(options.output);
  if (folder.Error() != 0) {
    Say(std::string("cannot make a private folder: ") + std::strerror(folder.Error()));
    return false;
  }
  const std::string name = file == "-" ? file : std::string(kavix::NamePart(file));
  // Standard input is copied no further than a call could ever take; the
  // system is asked for that only then.
  const std::uint64_t most =
      file == "-"
          ? kavix::InputBytesThatFit(kavix::memory_needs::LeastPerInputByte(options.encrypt))
          : UINT64_MAX;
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
    const PrivateFolder::Inside inside(folder);
    if (!Process(call, inside.Prefix() + name, options, console, terminal)) return false;
  }
  if (!options.output.empty()) {
    const int error = folder.MoveOut(made, options.output, options.force);
    if (error == EEXIST) {
      Say(where + " exists; -f replaces it");
    } else if (error == kNotARegularFile) {
      Say(where + ": not a regular file");
    } else if (error != 0) {
      Say(where + ": " + std::strerror(error));
    }
    if (error == 0) SayWhereItWent(file, made, where, options, console, terminal);
    return error == 0;
  }
  if (const int error = folder.CopyOut(made, data)) {
    if (error != EPIPE) Say(std::string("standard output: ") + std::strerror(error));
    return false;
  }
  SayWhereItWent(file, made, where, options, console, terminal);
  return true;
}

}  // namespace

void Say(const std::string& text) {
  const std::string line = "kavix: " + text + '\n';
  std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cerr.flush();
}

std::optional<std::string> TargetProblem(const std::string& target, bool force) {
  if (!IdentityOf(target)) return std::nullopt;
  if (std::optional<std::string> problem = OutputProblem(target)) return problem;
  if (!force) return std::string("exists; -f replaces it");
  return std::nullopt;
}

bool DropSharedOutputs(std::vector<std::string>& files, bool encrypt) {
  std::map<std::string, std::string> writer;  // output's key: the file that writes it
  std::vector<std::string> kept;
  for (std::string& file : files) {
    const std::string output = kavix::OutputName(file, encrypt);
    const auto [first, added] = writer.emplace(SameFileKey(output), file);
    if (added) {
      kept.push_back(std::move(file));
    } else {
      Say(ShownOnStandardError(file) + " and " + ShownOnStandardError(first->second) +
          " would both write " + ShownOnStandardError(output) + "; only " +
          ShownOnStandardError(first->second) + " is done");
    }
  }
  const bool all_kept = kept.size() == files.size();
  files = std::move(kept);
  return all_kept;
}

bool DoFile(const Work& work, const std::string& file) {
  if (work.options.to_stdout || !work.options.output.empty()) {
    return ThroughPrivateFolder(work.call, file, work.options, work.data, work.console,
                                work.terminal);
  }
  return Process(work.call, file, work.options, work.console, work.terminal);
}

void LetOutputsReplace(bool replace) { replace_outputs = replace; }

int AnswerMayReplace() {
  if (replace_outputs) return 1;
  kept_existing = true;
  return 0;
}

}  // namespace kavix::host
