// kavix.exe where Windows differs: paths that the system makes whole from
// the current drive, names outside the ANSI code page, and inputs that a
// link would pin (read-only, held open by another program), which must leave
// nothing in TEMP or beside -o's output.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/win32.h"
#include "host/plugin_library.h"
#include "tests/kit_system.h"
#include "tests/support.h"

namespace kavix::test {
namespace {

namespace fs = std::filesystem;

// The names of kavix's private folders in `folder`.
std::string PrivateFoldersIn(const fs::path& folder) {
  std::string names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("kavix-", 0) == 0 || name.rfind(".kavix-", 0) == 0) names += name + " ";
  }
  return names;
}

class HostWindows : public ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    fs::create_directory("tmp");
    kit::system::SetEnvironment(kit::system::kTemporaryFolderVariable,
                                fs::absolute("tmp").string().c_str());
  }
  void TearDown() override {
    kit::system::SetEnvironment(kit::system::kTemporaryFolderVariable, nullptr);
    ScratchFolder::TearDown();
  }

  // kavix.exe with `arguments` (wide, as a user types them) through cmd; its
  // exit status, with standard output in host.out.
  static int Kavix(const std::wstring& arguments) {
    const std::wstring kavix = fs::path(ProgramFolder() + KAVIX_HOST_NAME).wstring();
    const std::wstring command = L"\"\"" + kavix + L"\" " + arguments + L" >host.out 2>host.err\"";
    return _wsystem(command.c_str());
  }
};

// From the scratch folder, "\folder\name" is folder\name on the current
// drive, not in the current folder; "D:name" is name in drive D's current
// folder. -o and -c go where the plain command goes.
TEST_F(HostWindows, RootAndDriveRelativePathsMeanWhatTheSystemSays) {
  WriteFile("notes.txt.lx", "abc");
  fs::create_directories("out");
  const std::string here = fs::absolute(".").string();  // "Z:\...\scratch"
  ASSERT_GE(here.size(), 3U);
  const std::wstring drive(here.begin(), here.begin() + 2);  // "Z:"
  const std::wstring rooted(here.begin() + 2, here.end());   // "\...\scratch"
  EXPECT_EQ(Kavix(L"-q -o " + rooted + L"\\out\\x.kavix encrypt notes.txt.lx"), 0);
  EXPECT_EQ(ReadFile("out/x.kavix"), "6693174");
  EXPECT_EQ(Kavix(L"-q -o " + drive + L"y.kavix encrypt " + rooted + L"\\notes.txt.lx"), 0);
  EXPECT_EQ(ReadFile("y.kavix"), "6693174");
  EXPECT_EQ(Kavix(L"-q -c encrypt " + rooted + L"\\notes.txt.lx"), 0);
  EXPECT_EQ(ReadFile("host.out"), "6693174");
  EXPECT_EQ(Kavix(L"-q -c encrypt " + drive + L"notes.txt.lx"), 0);
  EXPECT_EQ(ReadFile("host.out"), "6693174");
  EXPECT_EQ(PrivateFoldersIn("tmp") + PrivateFoldersIn("out") + PrivateFoldersIn("."), "");
}

// A name the ANSI code page cannot hold is refused, never fitted to another
// file's name: here "ａ" (fullwidth a) beside "a".
TEST_F(HostWindows, NamesOutsideTheCodePageAreRefused) {
  {
    FILE* real = _wfopen(L"\uFF41.txt.lx", L"wb");
    ASSERT_NE(real, nullptr);
    std::fputs("REAL", real);
    std::fclose(real);
  }
  WriteFile("a.txt.lx", "OTHER");
  EXPECT_EQ(Kavix(L"encrypt \uFF41.txt.lx"), 2);
  EXPECT_FALSE(fs::exists("a.kavix"));
  const std::string err = ReadFileOr("host.err");
  EXPECT_NE(err.find("code page"), std::string::npos) << err;
}

// What kavix copies into its folder can always be removed: a read-only
// input, or one another program holds open without delete sharing, leaves
// nothing in TEMP or beside -o's output.
TEST_F(HostWindows, InputsThatALinkWouldPinLeaveNothing) {
  WriteFile("r.txt.lx", "abc");
  ASSERT_NE(SetFileAttributesA("r.txt.lx", FILE_ATTRIBUTE_READONLY), 0);
  WriteFile("h.txt.lx", "abc");
  const HANDLE held = CreateFileA("h.txt.lx", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  fs::create_directories("out");
  for (const std::wstring input : {L"r.txt.lx", L"h.txt.lx"}) {
    EXPECT_EQ(Kavix(L"-q -c encrypt " + input), 0);
    EXPECT_EQ(ReadFile("host.out"), "6693174");
    EXPECT_EQ(Kavix(L"-q -f -o out\\r.kavix encrypt " + input), 0);
    EXPECT_EQ(ReadFile("out/r.kavix"), "6693174");
    EXPECT_EQ(PrivateFoldersIn("tmp") + PrivateFoldersIn("out"), "");
  }
  CloseHandle(held);
  SetFileAttributesA("r.txt.lx", FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadFile("r.txt.lx"), "abc");
}

}  // namespace
}  // namespace kavix::test
#endif
