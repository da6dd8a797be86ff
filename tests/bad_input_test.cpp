// Inputs a host should not send, and what the plugin makes of them: a clear
// line (or the one exception), a normal return, and no damaged file.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>

#include "codec/decode.h"
#include "codec/encode.h"
#include "tests/plugin_host.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kavix::test {
namespace {

namespace fs = std::filesystem;

using BadInput = PluginTest;

TEST_F(BadInput, LengthEndingInsideACharacter) {
  const std::string name = Bytes("D6 D0 CE C4") + ".txt.lx";  // two GBK characters
  WriteFile(name, "A");
  const Outcome encrypted = Call(plugin_->Encrypt(), name.data(), 3);
  EXPECT_EQ(encrypted.out, "");
  EXPECT_EQ(encrypted.err, Expected::NotFound(name.substr(0, 3)));
  const Outcome decrypted = Call(plugin_->Decrypt(), name.data(), 3);
  EXPECT_EQ(decrypted.error, Expected::kCannotOpenInput + name.substr(0, 3));
  // Names are compared by count: Windows spells them back in another code page.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(BadInput, PathLongerThanTheSystemTakes) {
  const std::string path(5000, 'p');
  const Outcome encrypted = Encrypt(path);
  EXPECT_EQ(encrypted.out, "");
  EXPECT_EQ(encrypted.err, Expected::NotFound(path));
  const Outcome decrypted = Decrypt(path);
  EXPECT_EQ(decrypted.out + decrypted.err, "");
  EXPECT_EQ(decrypted.error, Expected::kCannotOpenInput + path);
}

TEST_F(BadInput, TargetNameLongerThanAFileNameMayBe) {
  // The input's own name fits; with ".kavix" or ".txt.lx" added it does not.
  const std::string input = std::string(246, 'n') + ".txt";
  WriteFile(input, "A");
  const Outcome encrypted = Encrypt(input);
  EXPECT_EQ(encrypted.out, Expected::EncryptLines("41", "65"));
  EXPECT_EQ(encrypted.err, Expected::kCannotOpenForWriting + input + ".kavix\n");
  const std::string kavix = std::string(249, 'k') + ".kavix";
  WriteFile(kavix, "65");
  const Outcome decrypted = Decrypt(kavix);
  EXPECT_EQ(decrypted.out, Expected::DecryptLines("41"));
  EXPECT_EQ(decrypted.err, "Cannot open file " + kavix + ".txt.lx\n");
  EXPECT_EQ(Listing(), kavix + " " + input);
}

TEST_F(BadInput, ManyMegabytesOfNoisyDecimal) {
  // 1.5 MB of bytes whose scrambled hex text starts with a non-zero digit.
  std::mt19937 random(10);
  std::string hex;
  for (int i = 0; i < 3 << 20; ++i) hex.push_back("0123456789abcdef"[random() % 16]);
  hex[0] = '9';
  const std::string decimal = HexToDecimal(hex);
  std::string noisy;
  for (std::size_t i = 0; i < decimal.size(); ++i) {
    noisy.push_back(decimal[i]);
    if (random() % 40 == 0) noisy += " \n\t-+.x"[random() % 7];
  }
  WriteFile("big.kavix", noisy);
  const Outcome outcome = Decrypt("big.kavix");
  const std::string result = Unscramble(hex);
  EXPECT_TRUE(outcome.out == Expected::DecryptLines(result)) << "result line differs";
  EXPECT_EQ(outcome.err, "");
  const kavix::Bytes bytes = HexToBytes(result);
  EXPECT_TRUE(ReadFile("big.kavix.txt.lx") == std::string(bytes.begin(), bytes.end()));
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

TEST_F(BadInput, DeviceIsRefused) {
  // /dev/zero never ends: reading it whole would exhaust memory.
  const Outcome encrypted = Encrypt("/dev/zero");
  EXPECT_EQ(encrypted.out, "");
  EXPECT_EQ(encrypted.err, Expected::NotFound("/dev/zero"));
  const Outcome decrypted = Decrypt("/dev/zero");
  EXPECT_EQ(decrypted.error, Expected::kCannotOpenInput + "/dev/zero");
}

TEST_F(BadInput, FifoUnderTheTargetNameIsLeftAlone) {
  WriteFile("in.txt.lx", "A");
  ASSERT_EQ(mkfifo("in.kavix", 0600), 0);
  const Outcome outcome = Encrypt("in.txt.lx");
  EXPECT_EQ(outcome.err, Expected::kCannotOpenForWriting + "in.kavix\n");
  struct stat info {};
  ASSERT_EQ(stat("in.kavix", &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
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
