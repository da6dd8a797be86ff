// The kavix command-line host, run as its own process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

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

constexpr std::string_view kUsage =
    "usage: kavix [-q] [-j N] [--plugin PATH] [--] encrypt|decrypt FILE...\n";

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
  EXPECT_EQ(run.err, "kavix: " + Expected::kCannotOpenInput + "missing.kavix\n");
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
      {"encrypt good.txt.lx", 0, ""},  // again: the old file replaced
      {"encrypt missing.txt.lx", 1, "kavix: missing.txt.lx: nothing written to missing.kavix\n"},
      {"encrypt empty.txt.lx", 1, "kavix: empty.txt.lx: nothing written to empty.kavix\n"},
      {"encrypt blocked.txt.lx", 1, "kavix: blocked.txt.lx: nothing written to blocked.kavix\n"},
      {"decrypt odd.kavix", 1, "kavix: odd.kavix: nothing written to odd.kavix.txt.lx\n"},
      {"decrypt good.kavix", 0, ""},
      {"encrypt missing.txt.lx good.txt.lx", 1,
       "kavix: missing.txt.lx: nothing written to missing.kavix\n"},
  };
  for (const auto& c : cases) {
    const HostRun run = Kavix(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    EXPECT_TRUE(EndsWith(run.err, c.said)) << c.arguments << ": " << run.err;
  }
  EXPECT_EQ(ReadFile("good.kavix.txt.lx"), "A");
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
    EXPECT_TRUE(EndsWith(run.err, kUsage)) << c.arguments << ": " << run.err;
  }
  const HostRun help = Kavix("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.substr(0, kUsage.size()), kUsage);
  const HostRun version = Kavix("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.substr(0, 12), "kavix 1.0.0\n");
  EXPECT_NE(version.out.find("plugin: "), std::string::npos);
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
  const HostRun chosen = Kavix("--plugin=\"" + plugin + "\" -j 3 encrypt a.txt.lx -x.txt.lx");
  EXPECT_EQ(chosen.status, 0);
  EXPECT_EQ(ReadFile("a.kavix"), "65");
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
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            Expected::NotFound("in.txt.lx") + "kavix: in.txt.lx: nothing written to in.kavix\n");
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

// On a terminal, a file of 1 MB or more gets one line before its call; script
// gives kavix a terminal of its own.
TEST_F(HostTest, SignOfLifeOnATerminal) {
  if (std::system("script -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "script is not installed";
  WriteFile("big.txt.lx", std::string(std::size_t{1} << 20, 'A'));
  WriteFile("small.txt.lx", "A");
  const std::string command = "script -qec '\"" + ProgramFolder() + KAVIX_HOST_NAME +
                              "\" -q encrypt big.txt.lx small.txt.lx' /dev/null >host.out";
  EXPECT_EQ(std::system(command.c_str()), 0);
  const std::string screen = ReadFileOr("host.out");
  EXPECT_NE(screen.find("kavix: encrypting big.txt.lx (1 MB)...\r\n"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("small.txt.lx"), std::string::npos) << screen;
  // Not on a pipe or a file.
  EXPECT_EQ(Kavix("-q encrypt big.txt.lx").err, "");
}

// A reader of standard output that goes away costs console lines, never the
// file.
TEST_F(HostTest, ClosedStandardOutputStillWritesTheFile) {
  WriteFile("big.txt.lx", std::string(200000, 'A'));
  const std::string command = "\"" + ProgramFolder() + KAVIX_HOST_NAME +
                              "\" encrypt big.txt.lx 2>host.err | head -c 1 >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0);
  const HostRun decrypted = Kavix("-q decrypt big.kavix");
  EXPECT_EQ(decrypted.status, 0);
  EXPECT_TRUE(ReadFile("big.kavix.txt.lx") == std::string(200000, 'A')) << "restored bytes differ";
}

#endif

}  // namespace
}  // namespace kavix::test
