// The kavix command-line host, run as its own process.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/line_display.h"
#include "host/plugin_library.h"
#include "host/progress.h"
#include "tests/kit.h"
#include "tests/kit_system.h"
#include "tests/plugin_host.h"
#include "tests/support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kavix::test {
namespace {

struct HostRun {
  int status;
  std::string out;
  std::string err;
};

// `command` through the system's shell; its exit status.
int Shell(const std::string& command) {
#ifdef _WIN32
  // cmd /c takes off one pair of quotes around the whole command.
  return std::system(("\"" + command + "\"").c_str());
#else
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
}

class HostTest : public ScratchFolder {
 protected:
  // `wrapper`: a command that runs kavix, such as a tracer.
  static HostRun Kavix(const std::string& arguments, const std::string& wrapper = "") {
    const int status = Shell(wrapper + "\"" + ProgramFolder() + KAVIX_HOST_NAME "\" " + arguments +
                             " >host.out 2>host.err");
    HostRun run{status, ReadFileOr("host.out"), ReadFileOr("host.err")};
    std::filesystem::remove("host.out");
    std::filesystem::remove("host.err");
    return run;
  }
};

// While this lives, the programs the test starts keep their temporary files
// in `folder`.
class TemporaryFolderFor {
 public:
  explicit TemporaryFolderFor(const std::filesystem::path& folder) {
    const char* old = std::getenv(kit::system::kTemporaryFolderVariable);
    if (old != nullptr) old_ = old;
    kit::system::SetEnvironment(kit::system::kTemporaryFolderVariable,
                                std::filesystem::absolute(folder).string().c_str());
  }
  ~TemporaryFolderFor() {
    kit::system::SetEnvironment(kit::system::kTemporaryFolderVariable,
                                old_ ? old_->c_str() : nullptr);
  }
  TemporaryFolderFor(const TemporaryFolderFor&) = delete;
  TemporaryFolderFor& operator=(const TemporaryFolderFor&) = delete;

 private:
  std::optional<std::string> old_;
};

constexpr std::string_view kUsage =
    "Usage: kavix [-qf] [-c | -o OUT] [-j N] [--plugin PATH] [--convert WHEN] encrypt|decrypt "
    "FILE...\n";

bool EndsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(HostTest, EncryptsAndDecryptsEachFile) {
  WriteFile("a.txt.lx", "abc");
  WriteFile("b.txt.lx", "A");
  HostRun run = Kavix("encrypt a.txt.lx b.txt.lx");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, Expected::EncryptLines("662136", "6693174") + Expected::kWriteSucceeded +
                         "a.kavix\n" + Expected::EncryptLines("41", "65") +
                         Expected::kWriteSucceeded + "b.kavix\n");
  run = Kavix("decrypt a.kavix");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, Expected::DecryptLines("616263"));
  EXPECT_EQ(ReadFile("a.kavix.txt.lx"), "abc");
}

TEST_F(HostTest, ReportsTheDecryptErrorAndGoesOn) {
  WriteFile("a.kavix", "65");
  const HostRun run = Kavix("decrypt missing.kavix a.kavix");
  EXPECT_EQ(run.status, 1);
  // The 32-bit DLL's error is its own line, before kavix's (plugin.h).
  EXPECT_EQ(run.err, (kDecryptRaises ? "" : Expected::kCannotOpenInput + "missing.kavix\n") +
                         "kavix: missing.kavix: No such file or directory; nothing written to "
                         "missing.kavix.txt.lx\n");
  EXPECT_EQ(run.out, Expected::DecryptLines("41"));
  EXPECT_EQ(ReadFile("a.kavix.txt.lx"), "A");
}

// A call that wrote nothing makes the status 1, says so, and the other files
// are still done.
TEST_F(HostTest, StatusSaysWhetherEachCallWroteItsOutput) {
  WriteFile("good.txt.lx", "A");
  WriteFile("empty.txt.lx", "");
  WriteFile("blocked.txt.lx", "A");
  std::filesystem::create_directory("blocked.kavix");  // a folder under the target name
  WriteFile("odd.kavix", "2748");                      // restores nothing: odd hex length
  const struct {
    std::string arguments;
    int status;
    std::string said;  // kavix's own line, after the plugin's
  } cases[] = {
      {"encrypt good.txt.lx", 0, ""},
      {"encrypt good.txt.lx", 1, "kavix: good.kavix exists; -f replaces it\n"},  // kept
      {"-f encrypt good.txt.lx", 0, ""},  // the old file replaced
      {"encrypt missing.txt.lx", 1,
       "kavix: missing.txt.lx: No such file or directory; nothing written to missing.kavix\n"},
      {"encrypt empty.txt.lx", 1,
       "kavix: empty.txt.lx: empty, which makes no .kavix file; nothing written to empty.kavix\n"},
      {"-f encrypt blocked.txt.lx", 1,
       "kavix: blocked.txt.lx: nothing written to blocked.kavix: Is a directory\n"},
      {"decrypt odd.kavix", 1, "kavix: odd.kavix: nothing written to odd.kavix.txt.lx\n"},
      {"decrypt good.kavix", 0, ""},
      {"-f encrypt missing.txt.lx good.txt.lx", 1,
       "kavix: missing.txt.lx: No such file or directory; nothing written to missing.kavix\n"},
  };
  for (const auto& c : cases) {
    const HostRun run = Kavix(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    EXPECT_TRUE(EndsWith(run.err, c.said)) << c.arguments << ": " << run.err;
  }
  EXPECT_EQ(ReadFile("good.kavix.txt.lx"), "A");
}

// Calls running at once write whole lines on both streams, so that a script
// can tell from them which files were written.
TEST_F(HostTest, LinesOfCallsAtOnceNeverSplice) {
  constexpr int kFiles = 60;
  std::string arguments = "-j 8 encrypt";
  std::multiset<std::string> expected_out;
  std::multiset<std::string> expected_err;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i);
    const std::string missing = "missing" + std::to_string(i);
    WriteFile(name + ".txt.lx", "A");
    arguments.append(" ").append(name).append(".txt.lx ").append(missing).append(".txt.lx");
    expected_out.insert({Expected::kEncryptResult + "41", Expected::kDecResult + "65",
                         Expected::kWriteSucceeded + name + ".kavix"});
    std::string not_found = Expected::kNotFoundBefore;
    not_found.append(missing).append(".txt.lx").append(Expected::kNotFoundAfter);
    std::string said = "kavix: ";
    said.append(missing).append(".txt.lx: No such file or directory; nothing written to ");
    expected_err.insert({not_found, said.append(missing).append(".kavix")});
  }
  const auto lines = [](const std::string& text) {
    std::multiset<std::string> found;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) found.insert(line);
    return found;
  };
  const HostRun run = Kavix(arguments);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(lines(run.out) == expected_out) << run.out;
  EXPECT_TRUE(lines(run.err) == expected_err) << run.err;
}

// Lines of many kilobytes, which the plugin makes in place rather than
// joins, come out whole as well, through kavix's own stream.
TEST_F(HostTest, LongLinesOfCallsAtOnceNeverSplice) {
  constexpr int kFiles = 8;
  constexpr std::size_t kBytes = 48 << 10;
  std::mt19937 random(31);
  std::string arguments = "-j 8 encrypt";
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "long" + std::to_string(i) + ".txt.lx";
    std::string bytes = kit::RandomBytes(random, kBytes);
    bytes[0] = '\x7f';  // the scrambled text's first digit is not 0
    WriteFile(name, bytes);
    arguments.append(" ").append(name);
  }
  const HostRun run = Kavix(arguments);
  EXPECT_EQ(run.status, 0) << run.err;
  const auto only = [](std::string_view text, std::string_view digits) {
    return !text.empty() && text.find_first_not_of(digits) == std::string_view::npos;
  };
  int scrambled = 0;
  int decimal = 0;
  std::istringstream stream(run.out);
  for (std::string line; std::getline(stream, line);) {
    const std::string_view text(line);
    if (text.substr(0, Expected::kEncryptResult.size()) == Expected::kEncryptResult) {
      const std::string_view digits = text.substr(Expected::kEncryptResult.size());
      EXPECT_TRUE(digits.size() == 2 * kBytes && only(digits, "0123456789abcdef"))
          << line.substr(0, 80);
      ++scrambled;
    } else if (text.substr(0, Expected::kDecResult.size()) == Expected::kDecResult) {
      EXPECT_TRUE(only(text.substr(Expected::kDecResult.size()), "0123456789"))
          << line.substr(0, 80);
      ++decimal;
    } else {
      EXPECT_EQ(text.substr(0, Expected::kWriteSucceeded.size()), Expected::kWriteSucceeded)
          << line.substr(0, 80);
    }
  }
  EXPECT_EQ(scrambled, kFiles);
  EXPECT_EQ(decimal, kFiles);
}

TEST_F(HostTest, Arguments) {
  WriteFile("-x.txt.lx", "A");
  WriteFile("a.txt.lx", "A");
  const struct {
    std::string arguments;
    int status;
  } bad[] = {{"", 2},         {"encrypt", 2},        {"scramble x", 2},
             {"--plugin", 2}, {"-j 0 encrypt x", 2}, {"--frobnicate encrypt x", 2}};
  for (const auto& c : bad) {
    const HostRun run = Kavix(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    EXPECT_TRUE(EndsWith(run.err, std::string(kUsage) + "Try 'kavix --help' for more.\n"))
        << c.arguments << ": " << run.err;
  }
  // What was wrong, named.
  EXPECT_EQ(Kavix("encrpyt a.txt.lx").err.substr(0, 48),
            "kavix: 'encrpyt' is not a command: encrypt or de");
  const HostRun help = Kavix("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.substr(0, kUsage.size()), kUsage);
  const HostRun version = Kavix("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.substr(0, 12), "kavix 1.0.0\n");
  EXPECT_NE(version.out.find("plugin: "), std::string::npos);
  // The plugin it names is loaded, or the loader says why not.
  const HostRun no_plugin = Kavix("--plugin=/nowhere/plugin.so --version");
  EXPECT_EQ(no_plugin.status, 1);
  EXPECT_EQ(no_plugin.out, "");
  EXPECT_TRUE(no_plugin.err.rfind("kavix: cannot load /nowhere/plugin.so: ", 0) == 0)
      << no_plugin.err;
  // A bare name is a file in the current folder, not one on the library path.
  const HostRun missing = Kavix("--plugin=nowhere.so encrypt x");
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.rfind("kavix: cannot load .", 0) == 0) << missing.err;
  // After --, a name that looks like an option is a file.
  const HostRun dashed = Kavix("-q -- encrypt -x.txt.lx");
  EXPECT_EQ(dashed.status, 0);
  EXPECT_EQ(dashed.out, "");  // -q: the plugin's lines go to the null device
  EXPECT_EQ(ReadFile("-x.kavix"), "65");
  const std::string plugin = ProgramFolder() + PluginLibrary::kFileName;
  const HostRun chosen = Kavix("--plugin=\"" + plugin + "\" -j 3 encrypt a.txt.lx -f -- -x.txt.lx");
  EXPECT_EQ(chosen.status, 0) << chosen.err;
  EXPECT_EQ(ReadFile("a.kavix"), "65");
  // Options anywhere before "--", as GNU tools take them.
  const HostRun after = Kavix("decrypt a.kavix -q");
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, "");
  EXPECT_EQ(ReadFile("a.kavix.txt.lx"), "A");
}

// The names of kavix's private folders in `folder`; others there (wine's
// cmd keeps a pipe's bytes in a temporary file) are not kavix's.
std::string PrivateFolders(const std::filesystem::path& folder) {
  std::string names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("kavix-", 0) == 0 || name.rfind(".kavix-", 0) == 0) names += name + " ";
  }
  return names;
}

// -c, - and -o, as gzip and zstd have them: the output's bytes on standard
// output or under the name given, the plugin's lines on standard error, and
// nothing else left anywhere.
TEST_F(HostTest, StandardStreamsAndNamedOutputs) {
  WriteFile("notes.txt.lx", "abc");
  std::filesystem::create_directory("tmp");
  const TemporaryFolderFor private_folders("tmp");
  const std::string lines = Expected::EncryptLines("662136", "6693174") + Expected::kWriteSucceeded;
  const struct {
    std::string command;
    int status;
    std::string out;
    std::string err;
    std::string listing;  // the scratch folder afterwards
  } cases[] = {
      {"-c encrypt notes.txt.lx", 0, "6693174",
       lines + "notes.kavix\nkavix: notes.txt.lx: notes.kavix went to standard output\n",
       "notes.txt.lx tmp"},
      {"-q -c encrypt notes.txt.lx", 0, "6693174", "", "notes.txt.lx tmp"},
      {"encrypt - <notes.txt.lx", 0, "6693174",
       lines + "-.kavix\nkavix: -: -.kavix went to standard output\n", "notes.txt.lx tmp"},
      {"-q decrypt - <notes.txt.lx", 1, "",
       Expected::kHexLength + "\nkavix: -: not a .kavix file: no digits in it; nothing written "
                              "to -.txt.lx\n",
       "notes.txt.lx tmp"},
      {"-q -o x.kavix encrypt notes.txt.lx", 0, "", "", "notes.txt.lx tmp x.kavix"},
      {"-q -o x.kavix encrypt notes.txt.lx", 1, "", "kavix: x.kavix exists; -f replaces it\n",
       "notes.txt.lx tmp x.kavix"},
      {"-q -f -o x.kavix decrypt x.kavix", 0, "", "", "notes.txt.lx tmp x.kavix"},
      {"-q -o y encrypt notes.txt.lx x.kavix", 2, "", "", "notes.txt.lx tmp x.kavix"},
      {"-q -o tmp/z.kavix encrypt notes.txt.lx", 0, "", "", "notes.txt.lx tmp x.kavix"},
      // Where the plugin's line names a file in the private folder, kavix
      // says where it went.
      {"-o y.kavix encrypt notes.txt.lx", 0, lines + "notes.kavix\n",
       "kavix: notes.txt.lx: notes.kavix went to y.kavix\n", "notes.txt.lx tmp x.kavix y.kavix"},
  };
  for (const auto& c : cases) {
    const HostRun run = Kavix(c.command);
    EXPECT_EQ(run.status, c.status) << c.command;
    EXPECT_EQ(run.out, c.out) << c.command;
    if (c.status != 2) {
      EXPECT_EQ(run.err, c.err) << c.command;
    }
    EXPECT_EQ(Listing(), c.listing) << c.command;
    EXPECT_EQ(PrivateFolders("tmp"), "") << c.command;
  }
  // -o replaced x.kavix with the restored bytes of the old one, and wrote
  // into another folder as well.
  EXPECT_EQ(ReadFile("x.kavix"), "abc");
  EXPECT_EQ(ReadFileOr("tmp/z.kavix"), "6693174");
  // Through a pipe: encrypted from standard input, decrypted to standard output.
  const std::string kavix = "\"" + ProgramFolder() + KAVIX_HOST_NAME "\" ";
  EXPECT_EQ(Shell(kavix + "-q encrypt - <notes.txt.lx | " + kavix + "-q decrypt - >host.out"), 0);
  EXPECT_EQ(ReadFileOr("host.out"), "abc");
  EXPECT_EQ(PrivateFolders("tmp"), "");
}

#ifndef _WIN32

// strace in front of kavix; LeakSanitizer, in a sanitizer build, cannot work
// under ptrace.
std::string Traced(const std::string& options) {
  return "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null " + options + " ";
}

bool HaveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// Standard input that another program left non-blocking is waited for, not
// taken for a failure, while the data comes in two parts.
TEST_F(HostTest, StandardInputLeftNonBlockingIsReadWhole) {
  std::mt19937 random(9);
  const std::string data = kit::RandomBytes(random, 100000);
  WriteFile("in.txt.lx", data);
  const HostRun from_file = Kavix("-q -c encrypt in.txt.lx");
  ASSERT_EQ(from_file.status, 0);
  ASSERT_FALSE(from_file.out.empty());
  const std::string kavix = ProgramFolder() + KAVIX_HOST_NAME;
  int ends[2] = {-1, -1};
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int out = open("host.out", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || dup2(ends[0], 0) < 0 || dup2(out, 1) < 0) _exit(127);
    close(ends[1]);
    execl(kavix.c_str(), kavix.c_str(), "-q", "-c", "encrypt", "-", nullptr);
    _exit(127);
  }
  close(ends[0]);
  // A kavix that gave up closes the pipe: a failure here, not the test's end.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  const std::size_t half = data.size() / 2;
  EXPECT_EQ(write(ends[1], data.data(), half), static_cast<ssize_t>(half));
  // kavix finds nothing more to read, and waits for it.
  for (long in = -1; in != SYS_poll;) {
    std::ifstream syscall("/proc/" + std::to_string(child) + "/syscall");
    if (!(syscall >> in)) in = -1;
    std::this_thread::yield();
  }
  EXPECT_EQ(write(ends[1], data.data() + half, data.size() - half),
            static_cast<ssize_t>(data.size() - half));
  close(ends[1]);
  std::signal(SIGPIPE, previous);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(ReadFileOr("host.out") == from_file.out);
}

// Killed while the plugin writes its output in the private folder: the folder
// goes with kavix.
TEST_F(HostTest, PrivateFolderGoesWhenKavixIsKilled) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  WriteFile("notes.txt.lx", "abc");
  std::filesystem::create_directory("tmp");
  for (const char* signal : {"SIGTERM", "SIGINT", "SIGHUP"}) {
    const std::string killed =
        "TMPDIR=\"$PWD/tmp\" " + Traced(std::string("-e inject=fchmod:signal=") + signal) + "\"" +
        ProgramFolder() + KAVIX_HOST_NAME "\" -q -c encrypt notes.txt.lx" + " >host.out 2>host.err";
    EXPECT_NE(std::system(killed.c_str()), 0) << signal;
    EXPECT_TRUE(std::filesystem::is_empty("tmp")) << signal << ": a private folder was left";
  }
}

// A disk that fails part-way through the input, played by strace: the input
// counts as one that cannot be read, and nothing is written.
TEST_F(HostTest, ReadFailingPartWayWritesNothing) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  const auto fail_second_read = [this](const std::string& name) {
    return Traced("-e trace=read -e inject=read:error=EIO:when=2 -P \"" +
                  (folder_ / name).string() + "\"");
  };
  WriteFile("in.txt.lx", std::string(300000, 'A'));
  WriteFile("in.kavix", "old");
  HostRun run = Kavix("-f encrypt in.txt.lx", fail_second_read("in.txt.lx"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            Expected::NotFound("in.txt.lx") + "kavix: in.txt.lx: nothing written to in.kavix\n");
  EXPECT_EQ(ReadFile("in.kavix"), "old");

  WriteFile("in.kavix", "0x" + std::string(300000, '4'));
  WriteFile("in.kavix.txt.lx", "old");
  run = Kavix("-f decrypt in.kavix", fail_second_read("in.kavix"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "kavix: in.kavix: " + Expected::kCannotOpenInput +
                         "in.kavix; nothing written to in.kavix.txt.lx\n");
  EXPECT_EQ(ReadFile("in.kavix.txt.lx"), "old");
  EXPECT_EQ(Listing(), "in.kavix in.kavix.txt.lx in.txt.lx");
}

// Killed at the last moment before its output is named, when the whole file
// is written (strace sends the signal as the mode is set): nothing is left
// behind, neither a temporary file nor a damaged output.
TEST_F(HostTest, KilledWhileWritingLeavesNothing) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  WriteFile("in.txt.lx", std::string(100000, 'A'));
  const struct {
    const char* name;
    int number;
  } signals[] = {{"SIGKILL", 9}, {"SIGTERM", 15}, {"SIGINT", 2}};
  for (const auto& signal : signals) {
    for (const bool replacing : {false, true}) {
      SCOPED_TRACE(std::string(signal.name) + (replacing ? " replacing" : " new"));
      std::filesystem::remove("in.kavix");
      if (replacing) WriteFile("in.kavix", "old");
      const HostRun run =
          Kavix("-q -f encrypt in.txt.lx",
                Traced("-e trace=fchmod -e inject=fchmod:signal=" + std::string(signal.name)));
      EXPECT_EQ(run.status, 128 + signal.number);  // strace's word for a tracee so ended
      EXPECT_EQ(Listing(), replacing ? "in.kavix in.txt.lx" : "in.txt.lx");
      EXPECT_EQ(ReadFile("in.kavix").value_or("none"), replacing ? "old" : "none");
    }
  }
}

// `command` (kavix under strace, which holds one of its system calls back
// at its entry) in the background; `meanwhile` runs once kavix is held in
// system call `number` (for a read, of the file `name` past its start); then
// the exit status. Waits on what /proc shows of kavix, never on a clock.
template <typename Meanwhile>
int WhileHeldIn(long number, const std::string& name, const std::string& command,
                Meanwhile meanwhile) {
  std::fflush(nullptr);
  const pid_t tracer = fork();
  if (tracer == 0) {
    execl("/bin/sh", "sh", "-c", ("exec env " + command).c_str(), nullptr);
    _exit(127);
  }
  for (;;) {
    // kavix: strace's child.
    std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) +
                           "/children");
    long kavix = 0;
    long in = -1;
    std::string fd;
    if (children >> kavix) {
      std::ifstream syscall("/proc/" + std::to_string(kavix) + "/syscall");
      syscall >> in >> fd;
    }
    if (in == number && number == SYS_read) {
      const std::string descriptor = std::to_string(std::strtol(fd.c_str(), nullptr, 16));
      std::ifstream info("/proc/" + std::to_string(kavix) + "/fdinfo/" + descriptor);
      std::string field;
      long position = 0;
      info >> field >> position;  // "pos:"
      std::error_code error;
      const std::string file = std::filesystem::read_symlink(
                                   "/proc/" + std::to_string(kavix) + "/fd/" + descriptor, error)
                                   .filename()
                                   .string();
      if (position == 0 || file != name) in = -1;
    }
    if (in == number) break;
    int status = 0;
    if (waitpid(tracer, &status, WNOHANG) == tracer) return -1;  // ended without it
    std::this_thread::yield();
  }
  meanwhile();
  int status = 0;
  waitpid(tracer, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An input that another program truncates while a call reads it gives no
// output: what was read is no content the file ever had.
TEST_F(HostTest, InputChangedWhileReadWritesNothing) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  std::mt19937 random(13);
  const struct {
    std::string operation, input, output, content, said;
  } cases[] = {
      {"encrypt", "big.txt.lx", "big.kavix", kit::RandomBytes(random, 1000000),
       "kavix: big.txt.lx: changed while it was read; nothing written to big.kavix\n"},
      {"decrypt", "big.kavix", "big.kavix.txt.lx", std::string(1000000, '7'),
       "kavix: big.kavix: changed while it was read; nothing written to big.kavix.txt.lx\n"},
  };
  for (const auto& c : cases) {
    WriteFile(c.input, c.content);
    // The input's second read is held back, and the truncation comes then.
    const std::string command =
        Traced("-P " + c.input + " -e inject=read:delay_enter=2000000:when=2") + "\"" +
        ProgramFolder() + KAVIX_HOST_NAME "\" -q " + c.operation + " " + c.input + " 2>host.err";
    const int status = WhileHeldIn(SYS_read, c.input, command,
                                   [&] { std::filesystem::resize_file(c.input, 1000); });
    EXPECT_EQ(status, 1) << c.operation;
    EXPECT_TRUE(EndsWith(ReadFileOr("host.err"), c.said)) << ReadFileOr("host.err");
    EXPECT_FALSE(std::filesystem::exists(c.output)) << c.operation;
  }
}

// Something that is no file (a FIFO, a folder), made under the output's name
// by another program after the call looked there, stays as it is, and the
// call fails without leaving its file behind.
TEST_F(HostTest, OutputNameThatChangesTypeIsLeftAsItIs) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  for (const bool fifo : {true, false}) {
    WriteFile("f.txt.lx", "abc");
    // The link into place is held back, and the other program comes then.
    const std::string command = Traced("-e inject=linkat:delay_enter=2000000:when=1") + "\"" +
                                ProgramFolder() +
                                KAVIX_HOST_NAME "\" -q encrypt f.txt.lx 2>host.err";
    const int status = WhileHeldIn(SYS_linkat, "", command, [&] {
      if (fifo) {
        mkfifo("f.kavix", 0644);
      } else {
        std::filesystem::create_directory("f.kavix");
      }
    });
    EXPECT_EQ(status, 1) << fifo;
    struct stat info = {};
    ASSERT_EQ(lstat("f.kavix", &info), 0) << fifo;
    EXPECT_FALSE(S_ISREG(info.st_mode)) << fifo;
    EXPECT_EQ(Listing(), "f.kavix f.txt.lx host.err") << fifo;
    std::filesystem::remove("f.kavix");
  }
}

// A file system that cannot change modes: the output is put in place
// owner-only. Any other failure to set the mode fails the call.
TEST_F(HostTest, ModeThatCannotBeSetLeavesTheOutputOwnerOnly) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  WriteFile("in.txt.lx", "A");
  const struct {
    const char* error;
    int status;
    std::string err;
  } cases[] = {
      {"ENOSYS", 0, ""},
      {"EOPNOTSUPP", 0, ""},
      {"EIO", 1,
       Expected::kWriteFailed + "in.kavix\nkavix: in.txt.lx: nothing written to in.kavix\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::filesystem::remove("in.kavix");
    const HostRun run = Kavix(
        "-q encrypt in.txt.lx",
        "umask 022; " + Traced("-e trace=fchmod -e inject=fchmod:error=" + std::string(c.error)));
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    if (c.status == 0) {
      struct stat info = {};
      ASSERT_EQ(stat("in.kavix", &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0600U);
      EXPECT_EQ(ReadFile("in.kavix"), "65");
    } else {
      EXPECT_EQ(Listing(), "in.txt.lx");
    }
  }
}

// A file-size limit makes the write fail, which the plugin reports; kavix is
// not killed by SIGXFSZ and leaves nothing.
TEST_F(HostTest, FileSizeLimitFailsTheCallWithoutKillingKavix) {
  WriteFile("big.txt.lx", std::string(100000, 'A'));
  WriteFile("big.kavix", "old");
  const HostRun run = Kavix("-q -f encrypt big.txt.lx", "ulimit -f 16; exec ");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, Expected::kWriteFailed +
                         "big.kavix\nkavix: big.txt.lx: nothing written to big.kavix\n");
  EXPECT_EQ(ReadFile("big.kavix"), "old");
  EXPECT_EQ(Listing(), "big.kavix big.txt.lx");
}

// Something else under the output's name afterwards (another user's file, a
// link) is no output of the call, whatever the plugin did.
TEST_F(HostTest, OnlyAnOwnNewRegularFileCountsAsWritten) {
  WriteFile("a", "A");
  WriteFile("a.kavix", "65");
  const std::string impostor = "--plugin=\"" + ProgramFolder() + "impostor_plugin.so\" ";
  const HostRun linked = Kavix(impostor + "decrypt a.kavix");
  EXPECT_EQ(linked.status, 1);
  EXPECT_EQ(linked.err, "kavix: a.kavix: nothing written to a.kavix.txt.lx\n");
  if (RunningAsRoot()) {
    std::filesystem::remove("a.kavix");
    const HostRun planted = Kavix(impostor + "encrypt a");
    EXPECT_EQ(planted.status, 1);
    EXPECT_EQ(planted.err, "kavix: a: nothing written to a.kavix\n");
  }
}

// Two FILEs that would write one output: only the first is done.
TEST_F(HostTest, FilesWritingTheSameOutputAreRefused) {
  WriteFile("b.txt.lx", "A");
  WriteFile("b", "B");
  const HostRun run = Kavix("-j 2 encrypt b.txt.lx ./b b");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "kavix: ./b and b.txt.lx would both write ./b.kavix; only b.txt.lx is done\n"
            "kavix: b and b.txt.lx would both write b.kavix; only b.txt.lx is done\n");
  EXPECT_EQ(run.out, Expected::EncryptLines("41", "65") + Expected::kWriteSucceeded + "b.kavix\n");
  EXPECT_EQ(ReadFile("b.kavix"), "65");
}

// Without /proc kavix cannot read its own location: it finds its plugin from
// an absolute argv[0], and otherwise refuses rather than look where the
// current folder leads (here, another user's ../lib/kavix/plugin.so).
TEST_F(HostTest, WithoutProcNoPluginIsLoadedThroughTheCurrentFolder) {
  if (!RunningAsRoot()) GTEST_SKIP() << "unmounting /proc takes root";
  if (kSanitized) GTEST_SKIP() << "the sanitizers need /proc";
  if (std::system("unshare --mount true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespaces";
  std::filesystem::create_directories("lib/kavix");
  std::filesystem::create_directory("work");
  std::filesystem::copy_file(ProgramFolder() + "impostor_plugin.so", "lib/kavix/plugin.so");
  std::filesystem::copy_file(ProgramFolder() + "impostor_plugin.so", "work/plugin.so");
  WriteFile("work/a.txt.lx", "A");
  const auto without_proc = [](const std::string& kavix) {
    const std::string command =
        "cd work && unshare --mount --propagation private sh -c 'umount -l /proc && PATH=\"" +
        ProgramFolder() + ":$PATH\" " + kavix + " -q encrypt a.txt.lx' >../host.out 2>../host.err";
    return Shell(command);
  };
  EXPECT_EQ(without_proc("kavix"), 1);  // found on PATH: argv[0] is a bare name
  EXPECT_EQ(ReadFileOr("host.err"),
            "kavix: cannot tell which folder kavix is in (no /proc/self/exe, and it was not "
            "started by an absolute path); name the plugin with --plugin PATH\n");
  EXPECT_FALSE(std::filesystem::exists("work/impostor-ran"));
  EXPECT_EQ(without_proc("\"" + ProgramFolder() + KAVIX_HOST_NAME "\""), 0);
  EXPECT_EQ(ReadFileOr("host.err"), "");
  EXPECT_EQ(ReadFile("work/a.kavix"), "65");
  EXPECT_FALSE(std::filesystem::exists("work/impostor-ran"));
}

// A process or address-space limit that leaves fewer threads than -j asks
// for: kavix goes on with those it has, and every file is done.
TEST_F(HostTest, ThreadsThatCannotBeStartedAreDoneWithout) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers need a vast address space";
  constexpr int kFiles = 64;  // stacks of 8 MB each: far more than 120 MB
  std::string files;
  for (int i = 0; i < kFiles; ++i) {
    WriteFile("f" + std::to_string(i) + ".txt.lx", "A");
    files += " f" + std::to_string(i) + ".txt.lx";
  }
  const HostRun run = Kavix("-q -j 64 encrypt" + files, "ulimit -s 8192; ulimit -v 120000; exec ");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find(" of 64 threads; going on with those\n"), std::string::npos) << run.err;
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(ReadFile("f" + std::to_string(i) + ".kavix"), "65");
}

// An input that reads as far more than the process may hold: refused once
// it passes what the memory allows, never an abort.
TEST_F(HostTest, InputLargerThanMemoryAllowsIsRefused) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers need a vast address space";
  const std::string limit = "ulimit -v 400000; exec ";
  HostRun run = Kavix("-q encrypt /proc/self/pagemap", limit);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, Expected::NotFound("/proc/self/pagemap") +
                         "kavix: /proc/self/pagemap: nothing written to /proc/self/pagemap.kavix: "
                         "Operation not permitted\n");
  run = Kavix("-q decrypt /proc/self/pagemap", limit);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "kavix: /proc/self/pagemap: " + Expected::kCannotOpenInput +
                         "/proc/self/pagemap; nothing written to /proc/self/pagemap.txt.lx\n");
}

// Under a memory limit, no input ends in an abort: each one is written or
// refused, on its own and beside others (-j), where each fits alone but two
// do not: those wait for each other.
TEST_F(HostTest, MemoryLimitsNeverEndInAnAbort) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers need a vast address space";
  std::mt19937 random(17);
  WriteFile("a.txt.lx", kit::RandomBytes(random, 6000000));
  WriteFile("b.txt.lx", kit::RandomBytes(random, 6000000));
  HostRun run = Kavix("-q -j 2 encrypt a.txt.lx b.txt.lx", "ulimit -v 150000; exec ");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Listing(), "a.kavix a.txt.lx b.kavix b.txt.lx");
  // Below and around what one file's work needs: written, or refused.
  WriteFile("c.txt.lx", kit::RandomBytes(random, 1000000));
  for (const int limit : {30000, 40000, 50000, 70000}) {
    const std::string ulimit = "ulimit -v " + std::to_string(limit) + "; exec ";
    run = Kavix("-q encrypt c.txt.lx", ulimit);
    EXPECT_TRUE(run.status == 0 || run.status == 1) << limit << ": " << run.status;
    run = Kavix("-q decrypt a.kavix", ulimit);
    EXPECT_TRUE(run.status == 0 || run.status == 1) << limit << ": " << run.status;
  }
}

// A memory cgroup of this process's own, under the one it is in, limited to
// `bytes`; empty where none can be made (no root, no memory controller).
std::string MakeMemoryCgroup(std::uint64_t bytes) {
  std::ifstream lines("/proc/self/cgroup");
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const bool v2 = controllers.empty();
    if (!v2 && ("," + controllers + ",").find(",memory,") == std::string::npos) continue;
    std::string folder = (v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory") +
                         line.substr(second + 1) + "/kavix-test-" + std::to_string(getpid());
    if (mkdir(folder.c_str(), 0755) != 0) continue;
    std::ofstream limit(folder + (v2 ? "/memory.max" : "/memory.limit_in_bytes"));
    limit << bytes << std::flush;
    if (limit) return folder;
    rmdir(folder.c_str());
  }
  return "";
}

// A container's memory limit (its cgroup's) is read: an input whose work
// would not fit is refused, never killed by the kernel.
TEST_F(HostTest, CgroupMemoryLimitIsHeld) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers need a vast address space";
  const std::string cgroup = MakeMemoryCgroup(200000000);
  if (cgroup.empty()) GTEST_SKIP() << "no memory cgroup can be made here";
  if (std::system(("sh -c 'echo $$ >" + cgroup + "/cgroup.procs'").c_str()) != 0) {
    rmdir(cgroup.c_str());
    GTEST_SKIP() << "no process can join a memory cgroup here";
  }
  std::mt19937 random(19);
  WriteFile("big.txt.lx", kit::RandomBytes(random, 20000000));
  WriteFile("mid.txt.lx", kit::RandomBytes(random, 5000000));
  const std::string enter = "echo $$ > " + cgroup + "/cgroup.procs && exec ";
  const HostRun big = Kavix("-q encrypt big.txt.lx", enter);
  EXPECT_EQ(big.status, 1) << big.err;
  EXPECT_TRUE(EndsWith(
      big.err,
      "kavix: big.txt.lx: too large for the memory available; nothing written to big.kavix\n"))
      << big.err;
  const HostRun mid = Kavix("-q encrypt mid.txt.lx", enter);
  EXPECT_EQ(mid.status, 0) << mid.err;
  EXPECT_EQ(rmdir(cgroup.c_str()), 0) << cgroup;
}

// Decimal input is taken as long as the memory its reading needs, about three
// bytes a digit, can be had: not refused on the sizes that the number's own
// bytes would need.
TEST_F(HostTest, DecimalInputThatFitsTheMemoryIsDecrypted) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers need a vast address space";
  std::mt19937 random(6);
  std::string data = kit::RandomBytes(random, 4 << 20);
  data[0] = '\x7f';
  WriteFile("big.txt.lx", data);
  ASSERT_EQ(Kavix("-q encrypt big.txt.lx").status, 0);
  // About 10 MB of digits, in 88 MB of address space, of which the program
  // and its libraries take 19.
  for (const char* path : {"auto", "gmp"}) {
    const HostRun run = Kavix("-q -f decrypt big.kavix",
                              std::string("ulimit -v 90000; KAVIX_CONVERSIONS=") + path + " exec ");
    EXPECT_EQ(run.status, 0) << path << ": " << run.err;
    EXPECT_TRUE(ReadFile("big.kavix.txt.lx") == data) << path;
  }
}

std::size_t DisplayWidthOf(const std::string& line) { return host::DisplayWidth(line); }

// kavix on a terminal of `columns` that script makes, in a UTF-8 locale
// unless `locale` says otherwise; what the terminal received.
std::string OnATerminal(const std::string& arguments, const std::string& locale = "C.UTF-8",
                        int columns = 60) {
  const std::string command = "TERM=xterm LC_ALL=" + locale + " script -qec 'stty cols " +
                              std::to_string(columns) + "; \"" + ProgramFolder() +
                              KAVIX_HOST_NAME "\" " + arguments + "' /dev/null >host.out";
  EXPECT_EQ(std::system(command.c_str()), 0) << arguments;
  std::string screen = ScratchFolder::ReadFileOr("host.out");
  std::filesystem::remove("host.out");
  return screen;
}

// The screen's lines, as a terminal shows them: each redrawn status line on
// its own, escape sequences left out.
std::vector<std::string> ScreenLines(const std::string& screen) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < screen.size(); ++i) {
    if (screen[i] == '\r' || screen[i] == '\n') {
      if (!lines.back().empty()) lines.emplace_back();
    } else if (screen[i] == '\x1b') {
      i = screen.find('K', i);  // "\x1b[K", the one sequence kavix writes
    } else {
      lines.back().push_back(screen[i]);
    }
  }
  return lines;
}

// "成功写入文件: " in UTF-8.
const std::string kWriteSucceededUtf8 =  // NOLINT(cert-err58-cpp): a test's own constant
    "\xE6\x88\x90\xE5\x8A\x9F\xE5\x86\x99\xE5\x85\xA5\xE6\x96\x87\xE4\xBB\xB6: ";

// The size of a file whose Encrypt shows the status line: it runs well past
// the quarter of a second after which the line is drawn, on either path (a
// 4 MB Encrypt can end before).
constexpr std::size_t kStatusShowingBytes = std::size_t{16} << 20;

// On a UTF-8 terminal the Chinese lines are UTF-8, no line is wider than the
// terminal, the time runs while a large file is worked on, and the time it
// took is said; through a pipe every byte is the plugin's own.
TEST_F(HostTest, TerminalShowsReadableShortLinesAndTimes) {
  if (std::system("script -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "script is not installed";
  std::mt19937 random(3);
  WriteFile("big.txt.lx", kit::RandomBytes(random, kStatusShowingBytes));
  WriteFile("small.txt.lx", "A");
  const std::string screen = OnATerminal("encrypt big.txt.lx small.txt.lx");
  EXPECT_LT(screen.size(), 4000U) << screen;
  EXPECT_NE(screen.find(kWriteSucceededUtf8 + "big.kavix\r\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find(kWriteSucceededUtf8 + "small.kavix\r\n"), std::string::npos) << screen;
  EXPECT_EQ(screen.find(Expected::kWriteSucceeded), std::string::npos) << screen;
  EXPECT_NE(screen.find("Encrypt result: 41\r\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find(" characters left out] "), std::string::npos) << screen;
  // 60 columns hold no batch counts beside the call.
  EXPECT_NE(screen.find("\rkavix: encrypting big.txt.lx (17 MB), 0."), std::string::npos) << screen;
  EXPECT_NE(screen.find("kavix: encrypted big.txt.lx (17 MB) in "), std::string::npos) << screen;
  for (const std::string& line : ScreenLines(screen)) {
    EXPECT_LT(DisplayWidthOf(line), 60U) << line;
  }
  // Not on a pipe: the bytes as the plugin wrote them, whole.
  const HostRun piped = Kavix("-f encrypt big.txt.lx small.txt.lx");
  EXPECT_EQ(piped.err, "");
  EXPECT_NE(piped.out.find(Expected::kWriteSucceeded + "big.kavix\n"), std::string::npos);
  EXPECT_GT(piped.out.size(), std::size_t{8} << 20);
}

// A long path is shown whole on an ordinary terminal, in the plugin's lines
// and kavix's own alike (the terminal wraps it); only the lines of digits are
// cut to its width.
TEST_F(HostTest, TerminalShowsPathsWhole) {
  if (std::system("script -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "script is not installed";
  std::string folder = "projects";
  for (const char* part : {"/2026", "/finance", "/december", "/archive", "/quarterly", "/final"}) {
    folder += part;
  }
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/quarterly-report-final-version-for-the-board.txt.lx";
  ASSERT_GT(path.size(), 90U);
  std::mt19937 random(8);
  WriteFile(path, kit::RandomBytes(random, std::size_t{2} << 20));
  const std::string output = path.substr(0, path.size() - 7) + ".kavix";
  const std::string screen = OnATerminal("encrypt " + path, "C.UTF-8", 80);
  EXPECT_NE(screen.find(kWriteSucceededUtf8 + output + "\r\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("kavix: encrypted " + path + " (2.1 MB) in "), std::string::npos) << screen;
  for (const std::string& line : ScreenLines(screen)) {
    if (line.rfind("Encrypt result: ", 0) == 0 || line.rfind("dec result: ", 0) == 0) {
      EXPECT_LT(DisplayWidthOf(line), 80U) << line;
    }
  }
}

// Nothing in a file name acts on the terminal: its control bytes and escape
// sequences are shown escaped, in the plugin's lines, kavix's own and the
// status line alike; a pipe still gets every byte as it was.
TEST_F(HostTest, FileNamesCannotDriveTheTerminal) {
  if (std::system("script -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "script is not installed";
  const std::string evil = "evil\x1b]0;PWNED\a\x1b[2J\x1b[31mRED";
  const std::string shown = R"(evil\033]0;PWNED\007\033[2J\033[31mRED)";
  std::mt19937 random(5);
  WriteFile(evil + ".txt.lx", kit::RandomBytes(random, kStatusShowingBytes));
  // The missing file's call fails: `|| true` for script's status.
  const std::string screen = OnATerminal(
      "encrypt \"" + evil + ".txt.lx\" \"" + evil + "\nmissing.txt.lx\" || true", "C.UTF-8", 200);
  for (const std::string_view obeyed : {"\x1b]", "\a", "\x1b[2J", "\x1b[31m", "\nmissing.kavix"}) {
    EXPECT_EQ(screen.find(obeyed), std::string::npos)
        << testing::PrintToString(std::string(obeyed));
  }
  const std::string said[] = {
      kWriteSucceededUtf8 + shown + ".kavix\r\n",   // the plugin's line
      "encrypting " + shown + ".txt.lx (17 MB), ",  // the status line
      shown + "\\012missing.txt.lx: No such file or directory; nothing written to " + shown +
          "\\012missing.kavix\r\n",
  };
  for (const std::string& line : said) {
    EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << screen;
  }
  const HostRun piped = Kavix("-f encrypt \"" + evil + ".txt.lx\"");
  EXPECT_NE(piped.out.find(Expected::kWriteSucceeded + evil + ".kavix\n"), std::string::npos);
}

// On a terminal each file's lines, on standard output and error alike, come
// before the next file's, however slow the terminal (strace holds back each
// write to it).
TEST_F(HostTest, TerminalKeepsTheOrderOfLines) {
  if (std::system("script -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "script is not installed";
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  std::string files;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "f" + std::to_string(i);
    WriteFile(name + ".kavix", std::to_string(65 + i));
    files += " missing" + std::to_string(i) + ".kavix " + name + ".kavix";
  }
  const std::string command =
      "TERM=xterm script -qec '" + Traced("-P \"$(tty)\" -e inject=write:delay_enter=40000") +
      "\"" + ProgramFolder() + KAVIX_HOST_NAME "\" decrypt" + files + "' /dev/null >host.out";
  EXPECT_EQ(Shell(command), 1);  // the missing files' calls fail
  const std::string screen = ReadFileOr("host.out");
  std::size_t at = 0;
  for (int i = 0; i < 6; ++i) {
    for (const std::string& line : {"missing" + std::to_string(i) + ".kavix",
                                    "Kavix Decrypt Result: " + std::to_string(41 + i)}) {
      const std::size_t found = screen.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << " out of order:\n" << screen;
      at = found + line.size();
    }
  }
}

// A failure of the relay's own (a poll, a dup2 when the streams are given
// back) ends relaying, never the run: the streams go back, nothing hangs,
// and every line still arrives.
TEST_F(HostTest, RelayFailuresNeitherHangNorLoseLines) {
  if (std::system("script -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "script is not installed";
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  std::mt19937 random(9);
  WriteFile("big.txt.lx", kit::RandomBytes(random, 300000));  // lines longer than a pipe holds
  for (const char* injected : {"poll:error=ENOMEM:when=2", "dup2:error=EBUSY:when=3+"}) {
    std::filesystem::remove("big.kavix");
    const std::string command =
        "TERM=xterm timeout 120 script -qec '" + Traced(std::string("-e inject=") + injected) +
        "\"" + ProgramFolder() + KAVIX_HOST_NAME "\" encrypt big.txt.lx' /dev/null >host.out";
    EXPECT_EQ(Shell(command), 0) << injected;
    const std::string screen = ReadFileOr("host.out");
    // Converted, or as the plugin wrote it once the streams were given back.
    EXPECT_TRUE(screen.find(kWriteSucceededUtf8 + "big.kavix") != std::string::npos ||
                screen.find(Expected::kWriteSucceeded + "big.kavix") != std::string::npos)
        << injected << ": " << screen.substr(0, 2000);
    EXPECT_TRUE(ReadFile("big.kavix").has_value()) << injected;
  }
}

// A standard output that cannot take what is written fails the run, with the
// system's reason; -q does not.
TEST_F(HostTest, StandardOutputThatFailsFailsTheRun) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  WriteFile("a.txt.lx", "abc");
  const std::string kavix = "\"" + ProgramFolder() + KAVIX_HOST_NAME "\" ";
  const struct {
    std::string command;
    int status;
    std::string said;
  } cases[] = {
      {kavix + "-f encrypt a.txt.lx >/dev/full", 1,
       "kavix: standard output: No space left on device\n"},
      {kavix + "--help >/dev/full", 1, "kavix: standard output: No space left on device\n"},
      {kavix + "-q -f encrypt a.txt.lx >/dev/full", 0, ""},
  };
  for (const auto& c : cases) {
    const std::string command = "bash -c '" + c.command + "' 2>host.err";
    EXPECT_EQ(Shell(command), c.status) << c.command;
    EXPECT_EQ(ReadFileOr("host.err"), c.said) << c.command;
    EXPECT_EQ(ReadFile("a.kavix"), "6693174") << c.command;
  }
}

// --convert forces either way; a terminal whose locale is not UTF-8 gets the
// plugin's GBK bytes, shortened all the same.
TEST_F(HostTest, ConversionCanBeForcedEitherWay) {
  if (std::system("script -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "script is not installed";
  WriteFile("a.txt.lx", "A");
  const std::string gbk_line = Expected::kWriteSucceeded + "a.kavix\r\n";
  const std::string utf8_line = kWriteSucceededUtf8 + "a.kavix\r\n";
  EXPECT_NE(OnATerminal("--convert=never -f encrypt a.txt.lx").find(gbk_line), std::string::npos);
  EXPECT_NE(OnATerminal("-f encrypt a.txt.lx", "C").find(gbk_line), std::string::npos);
  EXPECT_NE(OnATerminal("--convert=always -f encrypt a.txt.lx", "C").find(utf8_line),
            std::string::npos);
  const HostRun piped = Kavix("--convert=always -f encrypt a.txt.lx missing.txt.lx");
  EXPECT_EQ(piped.out, Expected::EncryptLines("41", "65") + kWriteSucceededUtf8 + "a.kavix\n");
  // "错误：文件 missing.txt.lx 未找到"
  EXPECT_EQ(piped.err.substr(0, piped.err.find('\n') + 1),
            "\xE9\x94\x99\xE8\xAF\xAF\xEF\xBC\x9A\xE6\x96\x87\xE4\xBB\xB6 missing.txt.lx "
            "\xE6\x9C\xAA\xE6\x89\xBE\xE5\x88\xB0\n");
  EXPECT_EQ(Kavix("--convert=sometimes encrypt a.txt.lx").status, 2);
}

// A reader of standard output that goes away (EPIPE, with lines of
// megabytes still to come) costs console lines, never the file, and is no
// failure of the run.
TEST_F(HostTest, ClosedStandardOutputStillWritesTheFile) {
  WriteFile("big.txt.lx", std::string(200000, 'A'));
  const std::string command = "bash -c 'set -o pipefail; \"" + ProgramFolder() + KAVIX_HOST_NAME +
                              "\" encrypt big.txt.lx 2>host.err | head -c 1 >/dev/null'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadFileOr("host.err"), "");
  const HostRun decrypted = Kavix("-q decrypt big.kavix");
  EXPECT_EQ(decrypted.status, 0);
  EXPECT_TRUE(ReadFile("big.kavix.txt.lx") == std::string(200000, 'A')) << "restored bytes differ";
}

#endif

}  // namespace
}  // namespace kavix::test
