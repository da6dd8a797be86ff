// The exports, loaded from the built plugin and called by name.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "tests/oracle.h"
#include "tests/plugin_host.h"

namespace kavix::test {
namespace {

using EntryConvention = PluginTest;

// Both input files exist, so a call that ignored the zero length could open one and leave a new
// file, which the final listing would show.
TEST_F(EntryConvention, NullPathOrZeroLengthDoesNothing) {
  WriteFile("a.txt", "A");
  WriteFile("a.kavix", "65");
  for (const auto entry : {plugin_->Encrypt(), plugin_->Decrypt()}) {
    for (const Outcome& outcome :
         {Call(entry, nullptr, 10), Call(entry, "a.txt", 0), Call(entry, "a.kavix", 0)}) {
      EXPECT_EQ(outcome.out + outcome.err, "");
      EXPECT_FALSE(outcome.error);
    }
  }
  EXPECT_EQ(Listing(), "a.kavix a.txt");
}

// Whichever end comes first wins: the first path has its NUL at index 5 although the length is 10,
// and the second is cut to "a.txt" by length 5 before its own NUL.
TEST_F(EntryConvention, PathEndsAtNulOrLength) {
  WriteFile("a.txt", "A");
  const std::string line = Expected::EncryptLines("41", "65") + Expected::kWriteSucceeded;
  Outcome outcome = Call(plugin_->Encrypt(), "a.txt\0abcd", 10);
  EXPECT_EQ(outcome.out, line + "a.txt.kavix\n");
  // Removed so that the second call has to create the target again for the final listing to hold.
  fs::remove("a.txt.kavix");
  outcome = Call(plugin_->Encrypt(), "a.txt.bak", 5);
  EXPECT_EQ(outcome.out, line + "a.txt.kavix\n");
  EXPECT_EQ(Listing(), "a.txt a.txt.kavix");
}

// A path that starts with NUL but has a nonzero length is not treated as nothing to do. Encrypt
// reports the failure on the error stream, while Decrypt raises it and prints nothing.
TEST_F(EntryConvention, EmptyPathFailsToOpen) {
  Outcome outcome = Call(plugin_->Encrypt(), "\0abc", 4);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, Expected::NotFound(""));
  outcome = Call(plugin_->Decrypt(), "\0abc", 4);
  EXPECT_EQ(outcome.out + outcome.err, "");
  EXPECT_EQ(outcome.error, Expected::kCannotOpenInput);
}

TEST_F(EntryConvention, NonAsciiPathBytesPassUnchanged) {
  // These bytes are not valid UTF-8, so the test fails if the name is decoded or converted on its
  // way to the file system.
  const std::string folder = FromHexPairs("D6 D0 CE C4");  // a GBK folder name
  kit::MakeFolder(folder);
  WriteFile(folder + "/abc.txt.lx", "abc");
  const Outcome encrypted = Encrypt(folder + "/abc.txt.lx");
  EXPECT_EQ(encrypted.out, Expected::EncryptLines("662136", "6693174") + Expected::kWriteSucceeded +
                               folder + "/abc.kavix\n");
  // Decrypt appends .txt.lx to the full name, so the restored file lies beside the original
  // instead of replacing it.
  const Outcome decrypted = Decrypt(folder + "/abc.kavix");
  EXPECT_EQ(decrypted.out, Expected::DecryptLines("616263"));
  EXPECT_EQ(ReadFile(folder + "/abc.kavix.txt.lx"), "abc");
}

using EncryptTest = PluginTest;

// The printed lines show the scrambled digits and their decimal value in every case, but the file
// holds the decimal only if the first scrambled digit is not zero. For "abc", 616263 is scrambled
// to 662136, which is 6693174 in decimal. For 01 02 the number would be 258, or 102 in hex with a
// digit missing, so 0x0102 is stored.
TEST_F(EncryptTest, WritesTheNumberOrTheScrambledDigits) {
  struct Case {
    std::string content;
    std::string scrambled;
    std::string decimal;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"A", "41", "65", "65"},
      {"abc", "662136", "6693174", "6693174"},
      {FromHexPairs("DE AD BE EF"), "dabefede", "3669950174", "3669950174"},
      // A leading zero digit would be lost in the number.
      {FromHexPairs("01 02"), "0102", "258", "0x0102"},
      {std::string(1, '\0'), "00", "0", "0x00"},
      {FromHexPairs("0F FF"), "0fff", "4095", "0x0fff"},
  };
  for (const auto& c : cases) {
    WriteFile("in.txt.lx", c.content);
    const Outcome outcome = Encrypt("in.txt.lx");
    EXPECT_EQ(outcome.out, Expected::EncryptLines(c.scrambled, c.decimal) +
                               Expected::kWriteSucceeded + "in.kavix\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(ReadFile("in.kavix"), c.stored) << c.scrambled;
  }
}

// The .txt.lx ending is matched in lower case only, at the end of the name, and is taken off once;
// other names just gain .kavix. A name that is nothing but the ending becomes ".kavix".
TEST_F(EncryptTest, TargetNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"notes.txt", "notes.txt.kavix"},
      {"notes.txt.lx", "notes.kavix"},
      {"notes.TXT.LX", "notes.TXT.LX.kavix"},
      {"a.txt.lx.txt.lx", "a.txt.lx.kavix"},
      {".txt.lx", ".kavix"},
      {"a.lx", "a.lx.kavix"},
  };
  for (const auto& [input, target] : cases) {
    WriteFile(input, "A");
    const Outcome outcome = Encrypt(input);
    std::string lines = Expected::EncryptLines("41", "65") + Expected::kWriteSucceeded;
    EXPECT_EQ(outcome.out, lines.append(target).append("\n"));
    EXPECT_EQ(ReadFile(target), "65") << input;
    // Both files go after each case, so the empty listing at the end also proves that no stray
    // file was made under another name.
    fs::remove(input);
    fs::remove(target);
  }
  EXPECT_EQ(Listing(), "");
}

// An empty input is passed over in silence, while a missing one and a folder both get the
// not-found message. The listing shows that none of the three left a target.
TEST_F(EncryptTest, NothingToDo) {
  WriteFile("empty.txt.lx", "");
  Outcome outcome = Encrypt("empty.txt.lx");
  EXPECT_EQ(outcome.out + outcome.err, "");
  outcome = Encrypt("missing.txt.lx");
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, Expected::NotFound("missing.txt.lx"));
  fs::create_directory("folder.txt.lx");
  outcome = Encrypt("folder.txt.lx");
  EXPECT_EQ(outcome.err, Expected::NotFound("folder.txt.lx"));
  EXPECT_EQ(Listing(), "empty.txt.lx folder.txt.lx");
}

TEST_F(EncryptTest, ReplacesAnExistingTarget) {
  WriteFile("in.txt.lx", "A");
  // The old content is longer than the new on purpose: writing over it without truncation would
  // leave "65much longer old content".
  WriteFile("in.kavix", "a much longer old content");
  const Outcome outcome = Encrypt("in.txt.lx");
  EXPECT_EQ(outcome.out,
            Expected::EncryptLines("41", "65") + Expected::kWriteSucceeded + "in.kavix\n");
  EXPECT_EQ(ReadFile("in.kavix"), "65");
  EXPECT_EQ(Listing(), "in.kavix in.txt.lx");
}

using DecryptTest = PluginTest;

TEST_F(DecryptTest, RestoresBytes) {
  struct Case {
    std::string content;
    std::string result;
    std::string bytes;
  };
  const std::string deadbeef = FromHexPairs("DE AD BE EF");
  const std::vector<Case> cases = {
      {"6693174", "616263", "abc"},
      {"65", "41", "A"},
      {"6693174\n", "616263", "abc"},
      {"6693174\r\n", "616263", "abc"},
      {"66 93\t174", "616263", "abc"},
      // Letters a-f survive the clean-up but are no decimal digits.
      {"ABC6693174", "616263", "abc"},
      {"0x662136", "616263", "abc"},
      {"3669950174", "deadbeef", deadbeef},
      {"0xdabefede", "deadbeef", deadbeef},
      {"0XDABEFEDE", "deadbeef", deadbeef},
      {"0x da-be fe de\n", "deadbeef", deadbeef},
      {"0X0102", "0102", FromHexPairs("01 02")},
      {"0x00", "00", std::string(1, '\0')},
      // The hex form behind what no reading keeps (as Notepad's byte-order
      // mark, or a line end that an editor put in front): still the hex form.
      {FromHexPairs("EF BB BF") + "0x041124", "014142", FromHexPairs("01 41 42")},
      {" 0x662136", "616263", "abc"},
      {"\r\n\t0X662136", "616263", "abc"},
      {FromHexPairs("EF BB BF") + "6693174", "616263", "abc"},
      // A hex letter in front is a digit the decimal form skips: decimal.
      {"a06693174", "616263", "abc"},
  };
  for (const auto& c : cases) {
    WriteFile("in.kavix", c.content);
    const Outcome outcome = Decrypt("in.kavix");
    EXPECT_EQ(outcome.out, Expected::DecryptLines(c.result)) << c.content;
    EXPECT_EQ(outcome.err, "") << c.content;
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(ReadFile("in.kavix.txt.lx"), c.bytes) << c.content;
    fs::remove("in.kavix.txt.lx");
  }
}

TEST_F(DecryptTest, ReadsItsInputInTextMode) {
  // The literal is split because \x takes as many hex digits as follow, and would swallow the 99.
  // Where the 0x1A is merely dropped, the digits join to 6599, which is 19c7 in hex and reads the
  // same after three unscrambling passes.
  WriteFile("in.kavix",
            "65\x1a"
            "99");
  const Outcome outcome = Decrypt("in.kavix");
#ifdef _WIN32
  // Windows' text mode ends the file at a 0x1A byte.
  EXPECT_EQ(outcome.out, Expected::DecryptLines("41"));
  EXPECT_EQ(ReadFile("in.kavix.txt.lx"), "A");
#else
  // Elsewhere text mode is binary mode: 0x1A is one more byte to drop.
  EXPECT_EQ(outcome.out, Expected::DecryptLines("19c7"));
  EXPECT_EQ(ReadFile("in.kavix.txt.lx"), FromHexPairs("19 C7"));
#endif
  EXPECT_EQ(outcome.err, "");
}

TEST_F(DecryptTest, TextModeEndsAPrefixedInputAtItsFirst1A) {
  // Past a large first read, too.
  WriteFile("in.kavix", "0x41\x1a" + std::string(100000, '4'));
  const Outcome outcome = Decrypt("in.kavix");
  EXPECT_EQ(outcome.err, "");
#ifdef _WIN32
  // The texts are compared inside EXPECT_TRUE so that a failure prints the short message and not
  // the output itself, which could run to some 100000 digits.
  EXPECT_TRUE(outcome.out == Expected::DecryptLines("41")) << "read past the 0x1A";
  EXPECT_EQ(ReadFile("in.kavix.txt.lx"), "A");
#else
  // The 0x1A is dropped, leaving 2 + 100000 hex digits, which make 50001 bytes.
  EXPECT_EQ(ReadFileOr("in.kavix.txt.lx").size(), 50001U);
#endif
}

// In 32-bit Windows no exception can leave the DLL (plugin.h): the error for
// an input it cannot open is its message, as a line on standard error, and
// the call returns.
TEST_F(DecryptTest, ErrorOfTheThirtyTwoBitLibraryIsALine) {
  if (kDecryptRaises) GTEST_SKIP() << "here the error is an exception";
  ConsoleCapture console;
  plugin_->Decrypt()("missing.kavix", 13);
  console.Stop();
  EXPECT_EQ(console.Out(), "");
  EXPECT_EQ(console.Err(), Expected::kCannotOpenInput + "missing.kavix\n");
}

TEST_F(DecryptTest, NothingToRestore) {
  struct Case {
    std::string content;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"258", "120"},  // from 01 02, stored the old way: the leading zero is gone
      {"", "0"},      {"0x", ""}, {"0", "0"}, {"x", "0"}, {"zzz", "0"},
  };
  WriteFile("in.kavix.txt.lx", "old");
  for (const auto& c : cases) {
    WriteFile("in.kavix", c.content);
    const Outcome outcome = Decrypt("in.kavix");
    EXPECT_EQ(outcome.out, Expected::DecryptLines(c.result)) << c.content;
    EXPECT_EQ(outcome.err, Expected::kHexLength + "\n") << c.content;
    EXPECT_EQ(ReadFile("in.kavix.txt.lx"), "old") << c.content;
  }
}

// The fixed seed gives the same 200 inputs on every run. Even rounds begin with 0x or 0X in turn,
// odd ones start bare and mix letters into decimal digits, and about one character in five is
// noise. The oracle predicts the printed digits, and their count decides whether a file must
// appear.
TEST_F(DecryptTest, NoisyRandomInput) {
  std::mt19937 random(6);
  // 0x1A is left out because it would end the input early in Windows' text mode, which the oracle
  // does not model.
  const std::string noise = " \t\r\nxXzZ-+.,g\x80\xff";
  for (int round = 0; round < 200; ++round) {
    const bool hex = round % 2 == 0;
    const std::string alphabet = hex ? "0123456789abcdefABCDEF" : "0123456789aAfF";
    std::string content = hex ? (round % 4 == 0 ? "0x" : "0X") : "";
    const std::size_t length = random() % 300;
    for (std::size_t i = 0; i < length; ++i) {
      content.push_back(random() % 5 == 0 ? noise[random() % noise.size()]
                                          : alphabet[random() % alphabet.size()]);
    }
    WriteFile("in.kavix", content);
    // Without this, the output of an earlier round would break the check that a failed restore
    // creates no file.
    fs::remove("in.kavix.txt.lx");
    const Outcome outcome = Decrypt("in.kavix");
    const std::string result = oracle::DecryptResult(content);
    ASSERT_EQ(outcome.out, Expected::DecryptLines(result)) << content;
    if (!result.empty() && result.size() % 2 == 0) {
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(ReadFile("in.kavix.txt.lx").has_value()
                    ? oracle::BytesToHex(*ReadFile("in.kavix.txt.lx"))
                    : "",
                result);
    } else {
      EXPECT_EQ(outcome.err, Expected::kHexLength + "\n");
      EXPECT_FALSE(fs::exists("in.kavix.txt.lx"));
    }
  }
}

using RoundTrip = PluginTest;

TEST_F(RoundTrip, RandomFilesRestoreExactly) {
  std::mt19937 random(5);
  for (int round = 0; round < 150; ++round) {
    // The added 1 keeps the content from being empty, as an empty input yields no target to
    // decrypt. Sizes run up to 64 bytes in the first 100 rounds and up to 3000 after that.
    std::string content = kit::RandomBytes(random, 1 + random() % (round < 100 ? 64 : 3000));
    // Low first bytes, zero among them, are the ones a bare number would lose.
    if (round % 3 == 0) content[0] = static_cast<char>(random() % 0x10);
    // Content of zeros alone is the extreme case: as a number it would shrink to a single 0,
    // whatever its length.
    if (round % 10 == 0) content.assign(content.size(), '\0');
    WriteFile("f.txt.lx", content);
    const Outcome encrypted = Encrypt("f.txt.lx");
    ASSERT_EQ(encrypted.err, "");
    const Outcome decrypted = Decrypt("f.kavix");
    ASSERT_EQ(decrypted.out, Expected::DecryptLines(oracle::BytesToHex(content)));
    ASSERT_EQ(decrypted.err, "");
    ASSERT_EQ(ReadFile("f.kavix.txt.lx"), content) << "round " << round;
  }
  // The same names are used throughout, so three files after 150 rounds mean that every output
  // replaced the one before and nothing temporary stayed behind.
  EXPECT_EQ(Listing(), "f.kavix f.kavix.txt.lx f.txt.lx");
}

}  // namespace
}  // namespace kavix::test
