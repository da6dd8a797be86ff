// The kavix command-line host, run as its own process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/plugin_library.h"
#include "tests/support.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace kavix::test {
namespace {

struct HostRun {
  int status;
  std::string out;
  std::string err;
};

class HostTest : public ScratchFolder {
 protected:
  // `wrapper`: a command that runs kavix, such as a tracer.
  static HostRun Kavix(const std::string& arguments, const std::string& wrapper = "") {
    std::string command = wrapper + "\"" + ProgramFolder() + KAVIX_HOST_NAME "\" " + arguments +
                          " >host.out 2>host.err";
#ifdef _WIN32
    // cmd /c takes off one pair of quotes around the whole command.
    command = "\"" + command + "\"";
#endif
    const int raw = std::system(command.c_str());
#ifdef _WIN32
    const int status = raw;
#else
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    HostRun run{status, ReadFileOr("host.out"), ReadFileOr("host.err")};
    std::filesystem::remove("host.out");
    std::filesystem::remove("host.err");
    return run;
  }
};

const std::string kUsage = "usage: kavix [--plugin PATH] encrypt|decrypt FILE...\n";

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
  EXPECT_EQ(run.err, "kavix: " + Expected::kCannotOpenInput + "missing.kavix\n");
  EXPECT_EQ(run.out, Expected::DecryptLines("41"));
  EXPECT_EQ(ReadFile("a.kavix.txt.lx"), "A");
}

TEST_F(HostTest, Arguments) {
  const struct {
    std::string arguments;
    int status;
  } cases[] = {{"", 2}, {"encrypt", 2}, {"scramble x", 2}, {"--plugin", 2}};
  for (const auto& c : cases) {
    const HostRun run = Kavix(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    EXPECT_EQ(run.err, kUsage) << c.arguments;
  }
  const HostRun help = Kavix("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.substr(0, kUsage.size()), kUsage);
  const HostRun missing = Kavix("--plugin nowhere.so encrypt x");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.substr(0, 29), "kavix: cannot load nowhere.so");
}

#ifndef _WIN32

// A disk that fails part-way through the input, played by strace: the input
// counts as one that cannot be read, and nothing is written.
TEST_F(HostTest, ReadFailingPartWayWritesNothing) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  const auto fail_second_read = [this](const std::string& name) {
    // LeakSanitizer, in a sanitizer build, cannot work under ptrace.
    return "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -e trace=read "
           "-e inject=read:error=EIO:when=2 -P \"" +
           (folder_ / name).string() + "\" ";
  };
  WriteFile("in.txt.lx", std::string(300000, 'A'));
  WriteFile("in.kavix", "old");
  HostRun run = Kavix("encrypt in.txt.lx", fail_second_read("in.txt.lx"));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, Expected::NotFound("in.txt.lx"));
  EXPECT_EQ(ReadFile("in.kavix"), "old");

  WriteFile("in.kavix", "0x" + std::string(300000, '4'));
  WriteFile("in.kavix.txt.lx", "old");
  run = Kavix("decrypt in.kavix", fail_second_read("in.kavix"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "kavix: " + Expected::kCannotOpenInput + "in.kavix\n");
  EXPECT_EQ(ReadFile("in.kavix.txt.lx"), "old");
  EXPECT_EQ(Listing(), "in.kavix in.kavix.txt.lx in.txt.lx");
}

#endif

}  // namespace
}  // namespace kavix::test
