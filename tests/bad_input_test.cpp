// Inputs a host should not send, and what the plugin makes of them: a clear
// line (or the one exception), a normal return, and no damaged file.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "codec/encode.h"
#include "tests/oracle.h"
#include "tests/plugin_host.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kavix::test {
namespace {

using BadInput = PluginTest;

TEST_F(BadInput, LengthEndingInsideACharacter) {
  const std::string name = FromHexPairs("D6 D0 CE C4") + ".txt.lx";  // two GBK characters
  WriteFile(name, "A");
  const Outcome encrypted = Call(plugin_->Encrypt(), name.data(), 3);
  EXPECT_EQ(encrypted.out, "");
  EXPECT_EQ(encrypted.err, Expected::NotFound(name.substr(0, 3)));
  const Outcome decrypted = Call(plugin_->Decrypt(), name.data(), 3);
  EXPECT_EQ(decrypted.error, Expected::kCannotOpenInput + name.substr(0, 3));
  // Names are compared by count: Windows spells them back in another code page.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

// Inputs that cannot be opened (missing, a folder, a path past the system's
// limit) or read to their end: Encrypt prints the not-found line and nothing
// else, Decrypt raises and prints nothing.
TEST_F(BadInput, InputThatCannotBeRead) {
  fs::create_directory("folder");
  std::vector<std::string> paths = {"missing", "folder", std::string(5000, 'p')};
#ifdef _WIN32
  // Character devices: a serial port or the console would block or never end.
  paths.emplace_back("NUL");
  paths.emplace_back("CON");
#else
  paths.emplace_back("/dev/zero");       // a device: it never ends
  paths.emplace_back("/proc/self/mem");  // its first read fails with EIO
#endif
  for (const std::string& path : paths) {
    SCOPED_TRACE(path.substr(0, 20));
    const Outcome encrypted = Encrypt(path);
    EXPECT_EQ(encrypted.out, "");
    EXPECT_EQ(encrypted.err, Expected::NotFound(path));
    const Outcome decrypted = Decrypt(path);
    EXPECT_EQ(decrypted.out + decrypted.err, "");
    EXPECT_EQ(decrypted.error, Expected::kCannotOpenInput + path);
  }
  EXPECT_EQ(Listing(), "folder");
}

TEST_F(BadInput, ManyMegabytesOfNoisyDecimal) {
  // 1.5 MB whose first byte is 0x10 or above, so that the number keeps every digit.
  std::mt19937 random(10);
  std::string bytes = kit::RandomBytes(random, 3 << 19);
  bytes[0] = static_cast<char>(0x90 | (bytes[0] & 0x0F));
  const std::string hex = oracle::BytesToHex(bytes);
  const std::string scrambled = oracle::Interleave(oracle::Interleave(oracle::Interleave(hex)));
  // Only the input is made with the library: the digit-by-digit way would take hours.
  const std::string decimal = HexToDecimal(scrambled);
  std::string noisy;
  for (const char digit : decimal) {
    noisy.push_back(digit);
    if (random() % 40 == 0) noisy += " \n\t-+.x"[random() % 7];
  }
  WriteFile("big.kavix", noisy);
  const Outcome outcome = Decrypt("big.kavix");
  EXPECT_TRUE(outcome.out == Expected::DecryptLines(hex)) << "result line differs";
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(ReadFile("big.kavix.txt.lx") == bytes) << "restored bytes differ";
}

#ifndef _WIN32

TEST_F(BadInput, FifoWithoutAWriterReadsAsEmpty) {
  ASSERT_EQ(mkfifo("pipe.txt.lx", 0600), 0);
  const Outcome encrypted = Encrypt("pipe.txt.lx");  // would wait for a writer forever
  EXPECT_EQ(encrypted.out + encrypted.err, "");
  ASSERT_EQ(mkfifo("pipe.kavix", 0600), 0);
  const Outcome decrypted = Decrypt("pipe.kavix");
  EXPECT_EQ(decrypted.out, Expected::DecryptLines("0"));
  EXPECT_EQ(decrypted.err, Expected::kHexLength + "\n");
  EXPECT_EQ(Listing(), "pipe.kavix pipe.txt.lx");
}

TEST_F(BadInput, UnreadableInput) {
  if (RunningAsRoot()) GTEST_SKIP() << "root may read any file";
  WriteFile("secret.txt.lx", "A");
  WriteFile("secret.kavix", "65");
  fs::permissions("secret.txt.lx", fs::perms::none);
  fs::permissions("secret.kavix", fs::perms::none);
  EXPECT_EQ(Encrypt("secret.txt.lx").err, Expected::NotFound("secret.txt.lx"));
  EXPECT_EQ(Decrypt("secret.kavix").error, Expected::kCannotOpenInput + "secret.kavix");
  EXPECT_EQ(Listing(), "secret.kavix secret.txt.lx");
}

#endif

}  // namespace
}  // namespace kavix::test
