// What another user, a signal or a host's own state may do around a call:
// nothing of theirs reaches an output, grants them more than they had, or
// makes a read that ended early pass for a whole file.
#include <gtest/gtest.h>

#include <string>

#include "tests/plugin_host.h"

#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

#include "plugin/replacing_file.h"
#include "plugin/temporary_name.h"
#endif

namespace kavix::test {
namespace {

using Hostile = PluginTest;

#ifndef _WIN32

mode_t ModeOf(const char* path) {
  struct stat info = {};
  return lstat(path, &info) == 0 ? info.st_mode : 0;
}

// For children that call the exports: their console lines are not wanted.
void SilenceStandardOutput() {
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  dup2(null, 1);
  close(null);
}

// Runs `body` in a child process and returns its exit status; -1 when it did
// not exit by itself.
template <typename Body>
int InChild(Body body) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What stood under the restored name, and the mode its replacement gets
// under umask 022: only ever permission bits, and a link's target lends none.
TEST_F(Hostile, ReplacedFileNeverGainsSetuidBits) {
  const struct {
    const char* obstacle;
    mode_t mode;  // of the file under the name, or of the link's target
    mode_t expected;
  } cases[] = {
      {"file", 06755, 0755}, {"file", 04700, 0700},      {"file", 0600, 0600},
      {"link", 04755, 0644}, {"dangling link", 0, 0644},
  };
  const mode_t previous = umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.obstacle) + " " + std::to_string(c.mode));
    WriteFile("in.kavix", "65");
    fs::remove("in.kavix.txt.lx");
    const std::string obstacle = c.obstacle;
    if (obstacle == "file") {
      WriteFile("in.kavix.txt.lx", "old");
      ASSERT_EQ(chmod("in.kavix.txt.lx", c.mode), 0);
    } else if (obstacle == "link") {
      WriteFile("program", "#!/bin/sh\n");
      ASSERT_EQ(chmod("program", c.mode), 0);
      ASSERT_EQ(symlink("program", "in.kavix.txt.lx"), 0);
    } else {
      ASSERT_EQ(symlink("nowhere", "in.kavix.txt.lx"), 0);
    }
    const Outcome outcome = Decrypt("in.kavix");
    EXPECT_EQ(outcome.err, "");
    EXPECT_TRUE(S_ISREG(ModeOf("in.kavix.txt.lx")));
    EXPECT_EQ(ModeOf("in.kavix.txt.lx") & 07777, c.expected);
    EXPECT_EQ(ReadFile("in.kavix.txt.lx"), "A");
    if (obstacle == "link") {
      EXPECT_EQ(ReadFile("program"), "#!/bin/sh\n");  // never written through
      EXPECT_EQ(ModeOf("program") & 07777, c.mode);
      fs::remove("program");
    }
  }
  umask(previous);
}

// In a folder others may write, another user plants a file open to everyone
// under root's output name: root's output, under root's umask, stays root's.
// A file of the caller's own still lends its permission bits.
TEST_F(Hostile, AnotherUsersFileUnderTheNameLendsNothing) {
  if (!RunningAsRoot()) GTEST_SKIP() << "only root can give a file to another user";
  const struct {
    uid_t owner;
    mode_t mode;
    mode_t expected;
  } cases[] = {{65534, 0666, 0600}, {65534, 0777, 0600}, {0, 0644, 0644}};
  const mode_t previous = umask(077);
  WriteFile("secret.txt.lx", "A");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.owner) + " " + std::to_string(c.mode));
    for (const char* planted : {"secret.kavix", "secret.kavix.txt.lx"}) {
      WriteFile(planted, "planted");
      ASSERT_EQ(chown(planted, c.owner, c.owner), 0);
      ASSERT_EQ(chmod(planted, c.mode), 0);
    }
    EXPECT_EQ(Encrypt("secret.txt.lx").err, "");
    EXPECT_EQ(Decrypt("secret.kavix").err, "");
    for (const char* output : {"secret.kavix", "secret.kavix.txt.lx"}) {
      struct stat info = {};
      ASSERT_EQ(lstat(output, &info), 0);
      EXPECT_EQ(info.st_uid, 0U) << output;
      EXPECT_EQ(info.st_mode & 07777, c.expected) << output;
    }
    EXPECT_EQ(ReadFile("secret.kavix.txt.lx"), "A");
  }
  umask(previous);
}

// A host that made a temporary name and then forks: each child draws names
// of its own, so that many children writing beside each other do not all
// collide on the same sequence.
TEST_F(Hostile, ChildrenOfAForkDrawTheirOwnTemporaryNames) {
  static_cast<void>(TemporaryName());
  int names[2];
  ASSERT_EQ(pipe(names), 0);
  constexpr int kChildren = 4;
  for (int i = 0; i < kChildren; ++i) {
    ASSERT_EQ(
        InChild([&] {
          const std::string name = TemporaryName() + "\n";
          return write(names[1], name.data(), name.size()) == static_cast<ssize_t>(name.size()) ? 0
                                                                                                : 1;
        }),
        0);
  }
  close(names[1]);
  std::string drawn;
  char buffer[256];
  for (ssize_t got = 0; (got = read(names[0], buffer, sizeof buffer)) > 0;) {
    drawn.append(buffer, static_cast<std::size_t>(got));
  }
  close(names[0]);
  std::vector<std::string> lines;
  for (std::size_t start = 0, end = 0; (end = drawn.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(drawn.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), std::size_t{kChildren});
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(std::unique(lines.begin(), lines.end()), lines.end()) << drawn;
}

// An input that costs nothing to make but would need more memory than the
// machine has: refused before any is taken, as an input that cannot be read.
TEST_F(Hostile, InputTooLargeForMemoryIsRefused) {
  for (const char* name : {"huge.txt.lx", "huge.kavix"}) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const bool sparse = ftruncate(fd, off_t{1} << 40) == 0;  // 1 TB, no block used
    close(fd);
    if (!sparse) GTEST_SKIP() << "this file system has no 1 TB sparse files";
  }
  const Outcome encrypted = Encrypt("huge.txt.lx");
  EXPECT_EQ(encrypted.out, "");
  EXPECT_EQ(encrypted.err, Expected::NotFound("huge.txt.lx"));
  const Outcome decrypted = Decrypt("huge.kavix");
  EXPECT_EQ(decrypted.out, "");
  EXPECT_EQ(decrypted.error, Expected::kCannotOpenInput + "huge.kavix");
  EXPECT_EQ(Listing(), "huge.kavix huge.txt.lx");
}

// The modes of the files that a replacement in the current folder is writing
// now: hidden temporary names there, and files without a name, which only
// /proc shows ("/folder/#123 (deleted)").
struct Temporaries {
  std::vector<mode_t> named;
  std::vector<mode_t> unnamed;
};
Temporaries TemporaryFiles() {
  Temporaries found;
  for (const auto& entry : fs::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".kavix-", 0) == 0) found.named.push_back(ModeOf(name.c_str()));
  }
  const std::string here = fs::current_path().string() + "/#";
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (error || target.rfind(here, 0) != 0) continue;
    struct stat info = {};
    if (stat(entry.path().c_str(), &info) == 0) found.unnamed.push_back(info.st_mode);
  }
  return found;
}

TEST_F(Hostile, TemporaryFileIsUnnamedAndOwnerOnlyUntilComplete) {
  const struct {
    mode_t umask;
    mode_t expected;
    const char* old_mode;  // nullptr: no file under the name
  } cases[] = {{022, 0644, nullptr},
               {0, 0666, nullptr},
               {027, 0640, nullptr},
               {022, 0600, "0600"},
               {0, 0777, "0777"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.umask) + " " + (c.old_mode ? c.old_mode : "new"));
    fs::remove("out");
    if (c.old_mode != nullptr) {
      WriteFile("out", "old");
      ASSERT_EQ(chmod("out", static_cast<mode_t>(std::strtoul(c.old_mode, nullptr, 8))), 0);
    }
    const mode_t previous = umask(c.umask);
    ReplacingFile file("out", FileMode::kBinary);
    ASSERT_TRUE(file.IsOpen());
    ASSERT_TRUE(file.Write("new"));
    const Temporaries temporary = TemporaryFiles();
    EXPECT_TRUE(temporary.named.empty());
    ASSERT_EQ(temporary.unnamed.size(), 1U);
    EXPECT_EQ(temporary.unnamed[0] & 07777, 0600U & ~c.umask);
    ASSERT_TRUE(file.Commit());
    umask(previous);
    EXPECT_EQ(ModeOf("out") & 07777, c.expected);
    EXPECT_EQ(ReadFile("out"), "new");
    EXPECT_EQ(Listing(), "out");
  }
}

// A host thread with a file-system context of its own (unshare(CLONE_FS))
// and a stricter umask than the process's: the call on it writes by its
// thread's umask.
TEST_F(Hostile, OutputFollowsTheCallingThreadsUmask) {
  WriteFile("in.txt.lx", "abc");
  const mode_t previous = umask(022);
  mode_t mode = 0;
  std::thread([&] {
    if (unshare(CLONE_FS) != 0) return;
    umask(077);
    const kit::Silence quiet;
    Encrypt("in.txt.lx");
    mode = ModeOf("in.kavix");
  }).join();
  umask(previous);
  if (mode == 0 && !fs::exists("in.kavix"))
    GTEST_SKIP() << "no thread may unshare its context here";
  EXPECT_EQ(mode & 0777, 0600U);
}

// A host whose standard error is closed, as a daemon's is: the next file the
// process opens takes descriptor 2, and another thread's console line would
// land in it. Here that line is written while the replacement is open.
TEST_F(Hostile, ClosedStandardStreamsNeverReachAnOutput) {
  const int status = InChild([] {
    close(0);
    close(2);
    {
      ReplacingFile file("out", FileMode::kBinary);
      if (!file.IsOpen()) return 10;
      if (write(2, "stray\n", 6) != -1 || write(0, "stray\n", 6) != -1) return 11;
      if (!file.Write("data") || !file.Commit()) return 12;
    }
    const FilePtr input = OpenForReading("out", FileMode::kBinary);
    if (!input || fileno(input.get()) <= 2) return 13;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile("out"), "data");
}

// Threads of a host with standard error closed, one of them printing digits
// all the while: every output exact.
TEST_F(Hostile, ClosedStandardErrorWithThreadsThroughTheExports) {
  const std::string content(20000, 'A');
  WriteFile("in.txt.lx", content);
  Encrypt("in.txt.lx");
  const std::string encrypted = ReadFileOr("in.kavix");
  const int status = InChild([&] {
    SilenceStandardOutput();
    close(2);
    std::atomic<bool> done{false};
    std::thread chatter([&] {
      // A raw system call: ThreadSanitizer would take this very race on
      // descriptor 2, the one under test, for a fault of the test.
      while (!done) static_cast<void>(syscall(SYS_write, 2, "7", 1));
    });
    int result = 0;
    for (int round = 0; round < 50 && result == 0; ++round) {
      plugin_->Encrypt()("in.txt.lx", 9);
      plugin_->Decrypt()("in.kavix", 8);
      if (ReadFile("in.kavix") != encrypted) result = 1;
      if (ReadFile("in.kavix.txt.lx") != content) result = 2;
    }
    done = true;
    chatter.join();
    return result;
  });
  EXPECT_EQ(status, 0);
}

// A terminal is no input, and asking for it must not make it the controlling
// terminal of a host that leads a session without one.
TEST_F(Hostile, TerminalIsRefusedAndNeverBecomesTheControllingOne) {
  const int status = InChild([] {
    SilenceStandardOutput();
    dup2(1, 2);
    if (setsid() < 0) return 10;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 11;
    const std::string terminal = ptsname(master);
    plugin_->Encrypt()(terminal.data(), terminal.size());
    try {
      plugin_->Decrypt()(terminal.data(), terminal.size());
      return 12;
    } catch (const std::runtime_error&) {
    }
    // Without a controlling terminal /dev/tty cannot be opened.
    return open("/dev/tty", O_RDWR) < 0 ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

// Another program holds a write lease on the input: the call waits for it to
// give way, as any reader does, and reads the file.
TEST_F(Hostile, LeasedInputIsReadOnceTheLeaseIsBroken) {
  WriteFile("in.txt.lx", "A");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::fflush(nullptr);
  const pid_t holder = fork();
  if (holder == 0) {
    static int leased = -1;
    leased = open("in.txt.lx", O_RDONLY);
    struct sigaction release = {};
    release.sa_handler = [](int) { fcntl(leased, F_SETLEASE, F_UNLCK); };
    sigaction(SIGIO, &release, nullptr);
    const char held = fcntl(leased, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
    static_cast<void>(write(ready[1], &held, 1));
    sleep(5);  // a break ends it at once
    _exit(0);
  }
  char held = 'n';
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  close(ready[0]);
  close(ready[1]);
  if (held != 'y') {
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    GTEST_SKIP() << "this system grants no leases";
  }
  const Outcome outcome = Encrypt("in.txt.lx");
  EXPECT_EQ(outcome.out,
            Expected::EncryptLines("41", "65") + Expected::kWriteSucceeded + "in.kavix\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(ReadFile("in.kavix"), "65");
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

// A pipe that a slow writer feeds while signals, handled without SA_RESTART,
// keep interrupting the calling thread's reads.
class InterruptedReads : public Hostile {
 protected:
  void SetUp() override {
    Hostile::SetUp();
    struct sigaction handler = {};
    handler.sa_handler = [](int) {};
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = 0;  // no SA_RESTART: a blocked read fails with EINTR
    sigaction(SIGUSR1, &handler, &previous_handler_);
  }
  void TearDown() override {
    sigaction(SIGUSR1, &previous_handler_, nullptr);
    Hostile::TearDown();
  }

  struct sigaction previous_handler_ = {};

  // Calls `call` with the FIFO `name` fed `content` in small, slow pieces.
  template <typename Call>
  void FeedSlowly(const char* name, const std::string& content, Call call) {
    ASSERT_EQ(mkfifo(name, 0600), 0);
    // Read and write, so that the FIFO has a writer before the call opens it.
    const int fd = open(name, O_RDWR);
    ASSERT_GE(fd, 0);
    // Takes what a call that stopped early left, so that the writer finishes.
    const int drain = open(name, O_RDONLY | O_NONBLOCK);
    ASSERT_GE(drain, 0);
    const pthread_t caller = pthread_self();
    std::atomic<bool> done{false};
    std::thread signals([&] {
      while (!done) {
        pthread_kill(caller, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    std::atomic<bool> written{false};
    std::thread writer([&] {
      for (std::size_t at = 0; at < content.size(); at += 1000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::string piece = content.substr(at, 1000);
        if (write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) break;
      }
      close(fd);
      written = true;
    });
    call();
    done = true;
    for (char sink[4096]; !written;) {
      if (read(drain, sink, sizeof sink) <= 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer.join();
    close(drain);
    signals.join();
  }
};

TEST_F(InterruptedReads, EncryptReadsThePipeToItsEnd) {
  const std::string content(40000, 'A');
  WriteFile("whole.txt.lx", content);
  const Outcome whole = Encrypt("whole.txt.lx");
  Outcome outcome;
  FeedSlowly("in.txt.lx", content, [&] { outcome = Encrypt("in.txt.lx"); });
  EXPECT_EQ(outcome.err, "");
  const std::size_t lines = whole.out.rfind(Expected::kWriteSucceeded);
  EXPECT_TRUE(outcome.out.substr(0, lines) == whole.out.substr(0, lines)) << "lines differ";
  EXPECT_TRUE(ReadFile("in.kavix") == ReadFile("whole.kavix")) << "encrypted files differ";
}

TEST_F(InterruptedReads, DecryptReadsThePipeToItsEnd) {
  const std::string content(40000, 'A');
  WriteFile("source.txt.lx", content);
  Encrypt("source.txt.lx");
  Outcome outcome;
  FeedSlowly("in.kavix", ReadFileOr("source.kavix"), [&] { outcome = Decrypt("in.kavix"); });
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(ReadFile("in.kavix.txt.lx") == content) << "restored bytes differ";
}

// A target whose path is close to the system's limit, though the temporary
// name beside it would be longer than the limit.
TEST_F(Hostile, DeepTargetIsWritten) {
  std::string folder = "d";
  while (folder.size() < 4076) {
    folder += "/" + std::string(std::min<std::size_t>(200, 4076 - folder.size() - 1), 'd');
  }
  ASSERT_EQ(folder.size(), 4076U);
  fs::create_directories(folder);
  const std::string input = folder + "/x.txt.lx";
  WriteFile(input, "A");
  // The paths in a failure line would fill the screen.
  EXPECT_TRUE(Encrypt(input).err.empty());
  EXPECT_EQ(ReadFile(folder + "/x.kavix"), "65");
  EXPECT_TRUE(Decrypt(folder + "/x.kavix").err.empty());
  EXPECT_EQ(ReadFile(folder + "/x.kavix.txt.lx"), "A");
}

#endif

}  // namespace
}  // namespace kavix::test
