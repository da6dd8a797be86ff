// kavix in hostile hands: another user who can write where its private
// folder is, signals it finds ignored or that end it outright, a file made
// under its output's name while a call runs, standard streams closed, inputs
// without end. A FIFO as the input holds a call in the plugin's read until
// the test feeds it, so that the test acts while the call runs, on events.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/plugin_library.h"
#include "tests/support.h"

namespace kavix::test {
namespace {

namespace fs = std::filesystem;

// The entries of `folder` whose names start with `prefix`.
std::vector<std::string> NamesStartingWith(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) names.push_back(name);
  }
  return names;
}

// kavix with `arguments`, its standard output and error in host.out and
// host.err, reading the FIFO `fifo`; `before_exec` runs in the child first
// (signals to ignore). The test holds the FIFO's writing end from before
// kavix starts, so that the plugin's read waits for what the test feeds,
// whenever it opens the FIFO.
class HeldCall {
 public:
  HeldCall(const std::vector<std::string>& arguments, const std::string& fifo,
           void (*before_exec)() = nullptr)
      : fifo_(fifo) {
    // Read and write: opens at once, with no reader yet; not kavix's.
    writer_ = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    const std::string kavix = ProgramFolder() + KAVIX_HOST_NAME;
    std::vector<std::string> words{kavix};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::fflush(nullptr);
    child_ = fork();
    if (child_ == 0) {
      if (before_exec != nullptr) before_exec();
      const int out = open("host.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open("host.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
      std::vector<char*> argv;
      argv.reserve(words.size() + 1);
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      execv(kavix.c_str(), argv.data());
      _exit(127);
    }
  }
  ~HeldCall() {
    if (writer_ >= 0) close(writer_);
    if (child_ > 0 && !waited_) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
  }
  HeldCall(const HeldCall&) = delete;
  HeldCall& operator=(const HeldCall&) = delete;

  // Returns once kavix's call is waiting in a read of the FIFO, as /proc
  // shows it; false where kavix ended first.
  bool WaitUntilReading() {
    const std::string process = "/proc/" + std::to_string(child_);
    for (;;) {
      long in = -1;
      std::string fd;
      std::ifstream(process + "/syscall") >> in >> fd;
      if (in == SYS_read) {
        std::error_code error;
        const fs::path file = fs::read_symlink(
            process + "/fd/" + std::to_string(std::strtol(fd.c_str(), nullptr, 16)), error);
        if (!error && file.filename() == fs::path(fifo_).filename()) return true;
      }
      int status = 0;
      if (waitpid(child_, &status, WNOHANG) == child_) {
        waited_ = true;
        return false;
      }
      std::this_thread::yield();
    }
  }

  // Gives the call its input and its end.
  void Feed(const std::string& data) {
    ASSERT_GE(writer_, 0);
    ASSERT_EQ(write(writer_, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(writer_);
    writer_ = -1;
  }

  void Signal(int signal) const { kill(child_, signal); }

  // The exit status, or 128 + the signal that ended it.
  int Wait() {
    if (writer_ >= 0) close(writer_);
    writer_ = -1;
    int status = 0;
    waitpid(child_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  std::string fifo_;
  pid_t child_ = -1;
  int writer_ = -1;
  bool waited_ = false;
};

class HostHostile : public ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    ASSERT_EQ(mkfifo("report", 0600), 0);
    fs::create_directories("victim");
    fs::create_directories("tmp");
    WriteFile("victim/report", "the victim's input");
    WriteFile("victim/report.kavix", "the victim's output");
    setenv("TMPDIR", fs::absolute("tmp").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    ScratchFolder::TearDown();
  }
};

// While the call runs, another user who may write the private folder's
// parent moves the folder away and puts a link to the victim's folder in
// its place; then a signal ends kavix. Its clean-up reaches only the folder
// it made, through that folder's descriptor: the victim's files stay. With
// nothing swapped, nothing is left at all, for a relative -o too.
TEST_F(HostHostile, SignalTakesAwayOnlyWhatTheFolderHolds) {
  const struct {
    std::vector<std::string> arguments;
    std::string parent;  // where the private folder is made
    std::string prefix;
  } cases[] = {
      {{"-q", "-o", "out.kavix", "encrypt", "report"}, ".", ".kavix-"},
      {{"-q", "-o", fs::absolute("out.kavix").string(), "encrypt", "report"}, ".", ".kavix-"},
      {{"-q", "-c", "encrypt", "report"}, "tmp", "kavix-"},
  };
  for (const auto& c : cases) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      for (const bool swapped : {false, true}) {
        const std::string label =
            c.arguments[2] + " " + std::to_string(signal) + (swapped ? " swapped" : "");
        HeldCall call(c.arguments, "report");
        ASSERT_TRUE(call.WaitUntilReading()) << label << ": " << ReadFileOr("host.err");
        const std::vector<std::string> made = NamesStartingWith(c.parent, c.prefix);
        ASSERT_EQ(made.size(), 1U) << label;
        const fs::path folder = fs::path(c.parent) / made[0];
        if (swapped) {
          fs::rename(folder, "moved");
          fs::create_directory_symlink(fs::absolute("victim"), folder);
        }
        call.Signal(signal);
        EXPECT_EQ(call.Wait(), 128 + signal) << label;
        EXPECT_EQ(ReadFile("victim/report"), "the victim's input") << label;
        EXPECT_EQ(ReadFile("victim/report.kavix"), "the victim's output") << label;
        EXPECT_FALSE(fs::exists("out.kavix")) << label;
        if (swapped) {
          // What the folder held is gone; the folder, under a name of the
          // other user's choosing, and their link stay.
          EXPECT_TRUE(fs::is_empty("moved")) << label;
          fs::remove("moved");
          fs::remove(folder);
        }
        EXPECT_TRUE(NamesStartingWith(c.parent, c.prefix).empty()) << label;
      }
    }
  }
}

// nohup, or a script's background job: a signal kavix found ignored stays
// ignored, and the call goes on to its end.
TEST_F(HostHostile, IgnoredSignalsStayIgnored) {
  HeldCall call({"-q", "-o", "out.kavix", "encrypt", "report"}, "report", [] {
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
  });
  ASSERT_TRUE(call.WaitUntilReading()) << ReadFileOr("host.err");
  call.Signal(SIGHUP);
  call.Signal(SIGINT);
  call.Feed("abc");
  EXPECT_EQ(call.Wait(), 0) << ReadFileOr("host.err");
  EXPECT_EQ(ReadFile("out.kavix"), "6693174");
  EXPECT_TRUE(NamesStartingWith(".", ".kavix-").empty());
}

// A file that another program makes under the output's name while the call
// runs is kept without -f, and the call fails; -f replaces it.
TEST_F(HostHostile, OutputMadeWhileTheCallRunsIsKeptWithoutForce) {
  for (const bool force : {false, true}) {
    std::vector<std::string> arguments{"-q", "encrypt", "report"};
    if (force) arguments.insert(arguments.begin(), "-f");
    HeldCall call(arguments, "report");
    ASSERT_TRUE(call.WaitUntilReading()) << ReadFileOr("host.err");
    WriteFile("report.kavix", "made meanwhile");
    call.Feed("abc");
    if (force) {
      EXPECT_EQ(call.Wait(), 0);
      EXPECT_EQ(ReadFile("report.kavix"), "6693174");
    } else {
      EXPECT_EQ(call.Wait(), 1);
      EXPECT_EQ(ReadFile("report.kavix"), "made meanwhile");
      // After the plugin's own line that its output could not be written.
      const std::string err = ReadFileOr("host.err");
      const std::string said = "kavix: report.kavix exists; -f replaces it\n";
      EXPECT_TRUE(err.size() > said.size() && err.substr(err.size() - said.size()) == said) << err;
    }
    fs::remove("report.kavix");
  }
}

// Killed outright (SIGKILL), kavix leaves its private folder; the next kavix
// that works there takes it away, and never the folder of one that still
// runs there.
TEST_F(HostHostile, FolderOfAKilledKavixGoesWithTheNextRun) {
  WriteFile("small.txt.lx", "abc");
  ASSERT_EQ(mkfifo("held", 0600), 0);
  const std::string kavix = "\"" + ProgramFolder() + KAVIX_HOST_NAME + "\"";
  const struct {
    std::string option;  // where the folders are made
    std::string parent;
    std::string prefix;
  } cases[] = {{"-o", ".", ".kavix-"}, {"-c", "tmp", "kavix-"}};
  for (const auto& c : cases) {
    const auto arguments = [&](const std::string& input) {
      std::vector<std::string> words{"-q", c.option};
      if (c.option == "-o") words.push_back(input + ".out");
      words.insert(words.end(), {"encrypt", input});
      return words;
    };
    HeldCall running(arguments("held"), "held");
    ASSERT_TRUE(running.WaitUntilReading()) << ReadFileOr("host.err");
    {
      HeldCall killed(arguments("report"), "report");
      ASSERT_TRUE(killed.WaitUntilReading()) << ReadFileOr("host.err");
      killed.Signal(SIGKILL);
      EXPECT_EQ(killed.Wait(), 128 + SIGKILL);
    }
    EXPECT_EQ(NamesStartingWith(c.parent, c.prefix).size(), 2U) << c.option;
    const std::string next = kavix + " -q " + c.option + " " +
                             (c.option == "-o" ? "small.out " : "") +
                             "encrypt small.txt.lx >/dev/null";
    ASSERT_EQ(std::system(next.c_str()), 0) << next;
    EXPECT_EQ(NamesStartingWith(c.parent, c.prefix).size(), 1U) << c.option;
    running.Feed("abc");
    EXPECT_EQ(running.Wait(), 0) << ReadFileOr("host.err");
    EXPECT_TRUE(NamesStartingWith(c.parent, c.prefix).empty()) << c.option;
  }
}

struct KavixRun {
  int status;
  std::string err;
};

// kavix with `arguments` through the shell, after `setup` (shell words).
KavixRun Kavix(const std::string& arguments, const std::string& setup = "") {
  const std::string command = setup + "\"" + ProgramFolder() + KAVIX_HOST_NAME + "\" " + arguments +
                              " >host.out 2>host.err";
  const int raw = std::system(command.c_str());
  KavixRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, kit::ReadFile("host.err").value_or("")};
  fs::remove("host.out");
  fs::remove("host.err");
  return run;
}

// -f -o replaces a file or a link, never what is no file (as the plain
// command refuses it), and a file of the caller's lends the new one its bits.
TEST_F(HostHostile, ForcedOutputReplacesOnlyAFileAndKeepsItsBits) {
  WriteFile("notes.txt.lx", "abc");
  ASSERT_EQ(mkfifo("fifo", 0644), 0);
  fs::create_directory("folder");
  std::vector<std::string> targets{"fifo", "folder"};
  if (RunningAsRoot()) {
    // The null device's numbers, made here: a fault would replace this one.
    ASSERT_EQ(mknod("null", S_IFCHR | 0666, makedev(1, 3)), 0);
    targets.emplace_back("null");
  }
  for (const std::string& target : targets) {
    struct stat before = {};
    ASSERT_EQ(lstat(target.c_str(), &before), 0);
    for (const char* force : {"-f ", ""}) {
      const KavixRun run =
          Kavix(std::string("-q ") + force + "-o " + target + " encrypt notes.txt.lx");
      EXPECT_EQ(run.status, 1) << force << target;
      EXPECT_EQ(run.err, "kavix: " + target + ": " +
                             (target == "folder" ? "Is a directory" : "not a regular file") + "\n")
          << force << target;
      struct stat after = {};
      ASSERT_EQ(lstat(target.c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino) << target;
      EXPECT_EQ(after.st_mode, before.st_mode) << target;
    }
  }
  EXPECT_TRUE(NamesStartingWith(".", ".kavix-").empty());
  WriteFile("private.kavix", "old");
  ASSERT_EQ(chmod("private.kavix", 0600), 0);
  const KavixRun kept = Kavix("-q -f -o private.kavix encrypt notes.txt.lx", "umask 022; ");
  EXPECT_EQ(kept.status, 0) << kept.err;
  EXPECT_EQ(ReadFile("private.kavix"), "6693174");
  struct stat info = {};
  ASSERT_EQ(stat("private.kavix", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);
}

// A closed standard input is no input and no hang; one without end is
// copied no further than a call could take, whatever room TMPDIR has.
TEST_F(HostHostile, StandardInputClosedOrEndless) {
  const struct {
    std::string setup;
    std::string arguments;
    std::string err;
  } cases[] = {
      {"", "--convert=always encrypt - <&-", "kavix: -: Bad file descriptor\n"},
      {"", "-q decrypt - <&-", "kavix: -: Bad file descriptor\n"},
      {"ulimit -v 1000000; ", "-q encrypt - </dev/zero",
       "kavix: -: too large for the memory available; nothing written to standard output\n"},
  };
  for (const auto& c : cases) {
    if (kSanitized && !c.setup.empty()) continue;  // the sanitizers need a vast address space
    const KavixRun run = Kavix(c.arguments, c.setup);
    EXPECT_EQ(run.status, 1) << c.arguments;
    EXPECT_EQ(run.err, c.err) << c.arguments;
    EXPECT_TRUE(fs::is_empty("tmp")) << c.arguments;
  }
}

}  // namespace
}  // namespace kavix::test
#endif
