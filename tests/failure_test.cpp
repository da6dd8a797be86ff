// Writes that fail: the old file survives, nothing half-written is left, and
// the failure is reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/file.h"
#include "common/memory.h"
#include "common/output_name.h"
#include "plugin/operations.h"
#include "plugin/replacing_file.h"
#include "tests/plugin_host.h"

#ifdef _WIN32
#include "common/win32.h"
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace kavix::test {
namespace {

using WriteFailure = PluginTest;

// A memory figure Windows could not give (zero) is unknown and refuses
// nothing; known ones bound what a call may take.
TEST(MemoryFigures, ZeroIsUnknownNotNone) {
  const struct {
    std::uint64_t total, commit_left, address_space_left, left;
  } cases[] = {
      {0, 0, 0, UINT64_MAX},           // nothing known at all
      {8ULL << 30, 0, 0, UINT64_MAX},  // both figures missing
      {8ULL << 30, 3ULL << 30, 0, 3ULL << 30},
      {8ULL << 30, 0, 1ULL << 30, 1ULL << 30},
      {8ULL << 30, 3ULL << 30, 2ULL << 30, 2ULL << 30},
      {0, 3ULL << 30, 2ULL << 30, UINT64_MAX},  // no machine memory: no figure is sure
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MemoryLeftOfFigures(c.total, c.commit_left, c.address_space_left), c.left)
        << c.total << " " << c.commit_left << " " << c.address_space_left;
  }
}

TEST_F(WriteFailure, MissingFolder) {
  ConsoleCapture console;
  EXPECT_FALSE(WriteTextFile("65", "nowhere/in.kavix"));
  console.Stop();
  EXPECT_EQ(console.Out(), "");
  EXPECT_EQ(console.Err(), Expected::kCannotOpenForWriting + "nowhere/in.kavix\n");
  EXPECT_EQ(Listing(), "");
}

// What stands under a name, to compare before and after a call.
std::string Describe(const fs::path& path) {
  std::error_code ignored;
  const fs::file_status status = fs::symlink_status(path, ignored);
  if (!fs::exists(status)) return "nothing";
  if (fs::is_directory(status)) return "a folder";
  if (fs::is_fifo(status)) return "a FIFO";
  return "a file holding " + ScratchFolder::ReadFileOr(path);
}

// A target that cannot be written: each operation prints its lines and its
// open-failure line, writes nothing, and leaves what stands under the name
// as it was.
TEST_F(WriteFailure, TargetThatCannotBeWritten) {
  struct Obstacle {
    const char* what;
    bool unprivileged_only;  // root may write anyway
    std::string encrypt_input = "in.txt.lx";
    std::string decrypt_input = "in.kavix";
    // Makes the obstacle for `target` once the input stands.
    void (*make)(const std::string& target) = [](const std::string&) {};
    const char* folder = nullptr;  // made first, and made read-only by `make`
  };
  std::vector<Obstacle> obstacles = {
      {"a folder", false, "in.txt.lx", "in.kavix",
       [](const std::string& target) { fs::create_directory(target); }},
      // The inputs' names fit; with ".kavix" or ".txt.lx" added they do not.
      {"a name too long", false, std::string(246, 'n') + ".txt", std::string(249, 'k') + ".kavix"},
      {"a read-only file", true, "in.txt.lx", "in.kavix",
       [](const std::string& target) {
         ScratchFolder::WriteFile(target, "old");
         fs::permissions(target, fs::perms::owner_read);
       }},
  };
#ifndef _WIN32
  obstacles.push_back({"a FIFO", false, "in.txt.lx", "in.kavix", [](const std::string& target) {
                         ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
                       }});
  obstacles.push_back({"a read-only folder", true, "locked/in.txt.lx", "locked/in.kavix",
                       [](const std::string&) {
                         fs::permissions("locked", fs::perms::owner_read | fs::perms::owner_exec);
                       },
                       "locked"});
#endif
  for (const Obstacle& obstacle : obstacles) {
    if (obstacle.unprivileged_only && RunningAsRoot()) continue;  // run again as another user
    for (const bool encrypt : {true, false}) {
      SCOPED_TRACE(std::string(obstacle.what) + (encrypt ? ", Encrypt" : ", Decrypt"));
      TearDown();
      SetUp();
      if (obstacle.folder != nullptr) fs::create_directory(obstacle.folder);
      const std::string& input = encrypt ? obstacle.encrypt_input : obstacle.decrypt_input;
      const std::string target = OutputName(input, encrypt);
      WriteFile(input, encrypt ? "A" : "65");
      obstacle.make(target);
      const std::string before = Describe(target);
      const Outcome outcome = encrypt ? Encrypt(input) : Decrypt(input);
      EXPECT_EQ(outcome.out,
                encrypt ? Expected::EncryptLines("41", "65") : Expected::DecryptLines("41"));
      EXPECT_EQ(
          outcome.err,
          (encrypt ? Expected::kCannotOpenForWriting : Expected::kCannotOpenFile) + target + "\n");
      EXPECT_EQ(Describe(target), before);
      const fs::path folder = obstacle.folder != nullptr ? obstacle.folder : ".";
      std::size_t entries = 0;
      for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
      EXPECT_EQ(entries, before == "nothing" ? 1U : 2U) << "only the input and the obstacle";
    }
  }
}

#ifdef _WIN32

// Another program holds the old file open and lets others only read it: the
// runtime's open for writing would fail there, and so does the call, before
// it writes anything.
TEST_F(WriteFailure, TargetHeldOpenWithoutWriteSharing) {
  WriteFile("in.txt.lx", "A");
  WriteFile("in.kavix", "old");
  WriteFile("b.kavix", "65");
  WriteFile("b.kavix.txt.lx", "old");
  const auto hold = [](const char* name) {
    return CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  const HANDLE encrypted = hold("in.kavix");
  const HANDLE restored = hold("b.kavix.txt.lx");
  ASSERT_NE(encrypted, INVALID_HANDLE_VALUE);
  ASSERT_NE(restored, INVALID_HANDLE_VALUE);
  const Outcome encrypt = Encrypt("in.txt.lx");
  const Outcome decrypt = Decrypt("b.kavix");
  CloseHandle(encrypted);
  CloseHandle(restored);
  EXPECT_EQ(encrypt.out, Expected::EncryptLines("41", "65"));
  EXPECT_EQ(encrypt.err, Expected::kCannotOpenForWriting + "in.kavix\n");
  EXPECT_EQ(decrypt.out, Expected::DecryptLines("41"));
  EXPECT_EQ(decrypt.err, Expected::kCannotOpenFile + "b.kavix.txt.lx\n");
  EXPECT_EQ(ReadFile("in.kavix"), "old");
  EXPECT_EQ(ReadFile("b.kavix.txt.lx"), "old");
  EXPECT_EQ(Listing(), "b.kavix b.kavix.txt.lx in.kavix in.txt.lx");
}

using ReplacingFileTest = ScratchFolder;

TEST_F(ReplacingFileTest, TextIsReadAsTheRuntimesTextModeReadsIt) {
  const std::vector<std::string> texts = {
      "a\r\nb\r\r\nc\rd\n\r",
      "12\r\n34\r\x1a\r\n56",
      "\x1a",
      "",
      "\r",
      std::string(70000, '7') + "\r\n" + std::string(70000, '8') + "\x1a\r\n" + "9",
  };
  for (const std::string& text : texts) {
    WriteFile("in", text);
    InputLimit runtime_limit = InputLimit::None();
    InputLimit our_limit = InputLimit::None();
    const std::optional<std::string> runtime =
        ReadAll(OpenForReading("in", FileMode::kText).get(), runtime_limit);
    const std::optional<std::string> ours =
        ReadAllAsText(OpenForReading("in", FileMode::kBinary).get(), our_limit);
    ASSERT_TRUE(runtime && ours) << text.size();
    EXPECT_EQ(*ours, *runtime) << text.size();
  }
}

TEST_F(ReplacingFileTest, TextModeWritesLineFeedsAsCrLf) {
  for (const FileMode mode : {FileMode::kText, FileMode::kBinary}) {
    ReplacingFile file("out", mode);
    ASSERT_TRUE(file.IsOpen());
    ASSERT_TRUE(file.Write("a\nb") && file.Write("\n") && file.Commit());
    EXPECT_EQ(ReadFile("out"), mode == FileMode::kText ? "a\r\nb\r\n" : "a\nb\n");
  }
}

#else

std::string Drain(int fd) {
  std::string data;
  char buffer[4096];
  for (ssize_t got = 0; (got = read(fd, buffer, sizeof buffer)) > 0;) {
    data.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return data;
}

// Calls `entry` in a child process whose files may not grow past `limit`
// bytes, and returns what it printed. The console goes through pipes, which
// the limit does not touch; the output stays well below a pipe's buffer.
Outcome CallWithFileSizeLimit(KavixEntryPoint entry, const std::string& path, rlim_t limit) {
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{limit, limit};
    setrlimit(RLIMIT_FSIZE, &small);
    entry(path.data(), path.size());
    std::fflush(nullptr);
    _exit(0);
  }
  close(out[1]);
  close(err[1]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return {Drain(out[0]), Drain(err[0]), std::nullopt};
}

// A disk that fills while the output is written (a file-size limit of 100
// bytes plays it): the write-failure line, and the old file, if any, as it was.
TEST_F(WriteFailure, FullDiskKeepsTheOldFileOrLeavesNothing) {
  const struct {
    bool encrypt;
    bool old_file;
  } cases[] = {{true, true}, {false, true}, {true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.encrypt ? "encrypt" : "decrypt") + (c.old_file ? ", old file" : ""));
    for (const auto& entry : fs::directory_iterator(".")) fs::remove(entry.path());
    const std::string input = c.encrypt ? "in.txt.lx" : "in.kavix";
    const std::string output = c.encrypt ? "in.kavix" : "in.kavix.txt.lx";
    WriteFile(input, c.encrypt ? std::string(400, 'A') : "0x" + std::string(400, '4'));
    if (c.old_file) WriteFile(output, "old");
    const Outcome outcome =
        CallWithFileSizeLimit(c.encrypt ? plugin_->Encrypt() : plugin_->Decrypt(), input, 100);
    if (c.encrypt) {
      EXPECT_EQ(outcome.out.substr(0, Expected::kEncryptResult.size()), Expected::kEncryptResult);
    } else {
      EXPECT_EQ(outcome.out, Expected::DecryptLines(std::string(400, '4')));
    }
    EXPECT_EQ(outcome.err,
              (c.encrypt ? Expected::kWriteFailed : Expected::kCannotWriteFile) + output + "\n");
    if (c.old_file) {
      EXPECT_EQ(ReadFile(output), "old");
      EXPECT_EQ(Listing(), c.encrypt ? "in.kavix in.txt.lx" : "in.kavix in.kavix.txt.lx");
    } else {
      EXPECT_EQ(Listing(), input);
    }
  }
}

TEST_F(WriteFailure, ReplacedFileKeepsItsPermissions) {
  WriteFile("in.txt.lx", "A");
  WriteFile("in.kavix", "old");
  fs::permissions("in.kavix",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Encrypt("in.txt.lx").err, "");
  EXPECT_EQ(fs::status("in.kavix").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(WriteFailure, NewFileGetsTheUmaskDefault) {
  WriteFile("in.kavix", "65");
  const mode_t previous = umask(027);
  const Outcome outcome = Decrypt("in.kavix");
  umask(previous);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(fs::status("in.kavix.txt.lx").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

#endif

}  // namespace
}  // namespace kavix::test
