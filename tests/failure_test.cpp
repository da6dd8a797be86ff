// Writes that fail: the old file survives, nothing half-written is left, and
// the failure is reported.
#include <gtest/gtest.h>

#include <string>

#include "plugin/operations.h"
#include "plugin/replacing_file.h"
#include "tests/plugin_host.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // libstdc++ for mingw defines it already
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace kavix::test {
namespace {

namespace fs = std::filesystem;

using WriteFailure = PluginTest;

TEST_F(WriteFailure, MissingFolder) {
  ConsoleCapture console;
  EXPECT_FALSE(WriteTextFile("65", "nowhere/in.kavix"));
  console.Stop();
  EXPECT_EQ(console.Out(), "");
  EXPECT_EQ(console.Err(), Expected::kCannotOpenForWriting + "nowhere/in.kavix\n");
  EXPECT_EQ(Listing(), "");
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
  EXPECT_EQ(decrypt.err, "Cannot open file b.kavix.txt.lx\n");
  EXPECT_EQ(ReadFile("in.kavix"), "old");
  EXPECT_EQ(ReadFile("b.kavix.txt.lx"), "old");
  EXPECT_EQ(Listing(), "b.kavix b.kavix.txt.lx in.kavix in.txt.lx");
}

using ReplacingFileTest = ScratchFolder;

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

TEST_F(WriteFailure, EncryptOnAFullDiskKeepsTheOldFile) {
  WriteFile("in.txt.lx", std::string(400, 'A'));
  WriteFile("in.kavix", "old");
  const Outcome outcome = CallWithFileSizeLimit(plugin_->Encrypt(), "in.txt.lx", 100);
  EXPECT_EQ(outcome.out.substr(0, 16), "Encrypt result: ");
  EXPECT_EQ(outcome.err, Expected::kWriteFailed + "in.kavix\n");
  EXPECT_EQ(ReadFile("in.kavix"), "old");
  EXPECT_EQ(Listing(), "in.kavix in.txt.lx");
}

TEST_F(WriteFailure, DecryptOnAFullDiskKeepsTheOldFile) {
  WriteFile("in.kavix", "0x" + std::string(400, '4'));
  WriteFile("in.kavix.txt.lx", "old");
  const Outcome outcome = CallWithFileSizeLimit(plugin_->Decrypt(), "in.kavix", 100);
  EXPECT_EQ(outcome.out, Expected::DecryptLines(std::string(400, '4')));
  EXPECT_EQ(outcome.err, "Cannot write file in.kavix.txt.lx\n");
  EXPECT_EQ(ReadFile("in.kavix.txt.lx"), "old");
  EXPECT_EQ(Listing(), "in.kavix in.kavix.txt.lx");
}

TEST_F(WriteFailure, FullDiskWithoutAnOldFileLeavesNothing) {
  WriteFile("in.txt.lx", std::string(400, 'A'));
  const Outcome outcome = CallWithFileSizeLimit(plugin_->Encrypt(), "in.txt.lx", 100);
  EXPECT_EQ(outcome.err, Expected::kWriteFailed + "in.kavix\n");
  EXPECT_EQ(Listing(), "in.txt.lx");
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

TEST_F(WriteFailure, ReadOnlyTargetIsLeftAlone) {
  if (RunningAsRoot()) GTEST_SKIP() << "root may write any file";
  WriteFile("in.txt.lx", "A");
  WriteFile("in.kavix", "old");
  WriteFile("in.kavix.txt.lx", "old");
  fs::permissions("in.kavix", fs::perms::owner_read);
  fs::permissions("in.kavix.txt.lx", fs::perms::owner_read);
  const Outcome encrypted = Encrypt("in.txt.lx");
  EXPECT_EQ(encrypted.err, Expected::kCannotOpenForWriting + "in.kavix\n");
  EXPECT_EQ(ReadFile("in.kavix"), "old");
  fs::permissions("in.kavix", fs::perms::owner_read | fs::perms::owner_write);
  WriteFile("in.kavix", "65");
  const Outcome decrypted = Decrypt("in.kavix");
  EXPECT_EQ(decrypted.err, "Cannot open file in.kavix.txt.lx\n");
  EXPECT_EQ(ReadFile("in.kavix.txt.lx"), "old");
}

TEST_F(WriteFailure, ReadOnlyFolder) {
  if (RunningAsRoot()) GTEST_SKIP() << "root may write any folder";
  fs::create_directory("locked");
  WriteFile("locked/in.txt.lx", "A");
  fs::permissions("locked", fs::perms::owner_read | fs::perms::owner_exec);
  const Outcome outcome = Encrypt("locked/in.txt.lx");
  EXPECT_EQ(outcome.out, Expected::EncryptLines("41", "65"));
  EXPECT_EQ(outcome.err, Expected::kCannotOpenForWriting + "locked/in.kavix\n");
  EXPECT_FALSE(fs::exists("locked/in.kavix"));
}

#endif

}  // namespace
}  // namespace kavix::test
