// The pure transforms, called directly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#ifdef _WIN32
#include <malloc.h>
#endif

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/decimal.h"
#include "codec/decode.h"
#include "codec/encode.h"
#include "codec/flint_memory.h"
#include "codec/gmp_memory.h"
#include "codec/integer.h"
#include "common/buffer.h"
#include "common/digits.h"
#include "plugin/operations.h"
#include "tests/oracle.h"
#include "tests/support.h"

namespace kavix {
namespace {

using test::ConsoleCapture;
namespace Expected = test::Expected;

// The fields are std::string and not char pointers, so an input keeps its length even with a zero
// byte inside it, as one of the file contents below has.
struct TextCase {
  std::string input;
  std::string expected;
};

TEST(Buffers, FindByteFindsTheFirstOneWhereverItIs) {
  // Every length and place across two words, and bytes whose high bit or
  // whose zero could fool a word-at-a-time test.
  for (const char byte : {'\n', '\r', '\x1a', '\0', '\x80', '\xff', '\x7f'}) {
    for (std::size_t size = 0; size <= 20; ++size) {
      for (std::size_t at = 0; at <= size; ++at) {
        std::string text(size, static_cast<char>(byte ^ 1));
        if (at < size) text[at] = byte;
        // A second one after the first, and the neighbours of the byte.
        if (at + 3 < size) text[at + 3] = byte;
        if (at > 0) text[at - 1] = static_cast<char>(byte + 1);
        const char* found = FindByte(text.data(), size, byte);
        const auto expected = std::find(text.begin(), text.end(), byte);
        EXPECT_EQ(found == nullptr ? text.size() : static_cast<std::size_t>(found - text.data()),
                  static_cast<std::size_t>(expected - text.begin()))
            << "byte " << int{static_cast<unsigned char>(byte)} << " size " << size << " at " << at;
      }
    }
  }
}

TEST(Interleave, TakesFrontAndBackInTurn) {
  // For "abcde" the turns give a, e, b, d and then the middle c, so "aebdc". Up to two characters
  // nothing moves.
  const std::vector<TextCase> cases = {
      {"", ""},         {"a", "a"},         {"ab", "ab"},         {"abc", "acb"},
      {"abcd", "adbc"}, {"abcde", "aebdc"}, {"abcdef", "afbecd"}, {"0123456789", "0918273645"},
  };
  for (const auto& c : cases) EXPECT_EQ(Interleave(c.input), c.expected) << c.input;
}

TEST(Interleave, ThreePasses) {
  // Each string is one pass on from the string before it. "0102" is back where it began after
  // three passes, and "662136", which the spelling of "abc" ends as, is used again as a
  // HexToDecimal case.
  const std::vector<std::vector<std::string>> chains = {
      {"abcdef", "afbecd", "adfcbe", "aedbfc"},
      {"0102", "0210", "0021", "0102"},
      {"616263", "631662", "623616", "662136"},
  };
  for (const auto& chain : chains) {
    // Starts at 1 because each step looks back at chain[pass - 1]; four strings make three steps,
    // each checked in both directions.
    for (std::size_t pass = 1; pass < chain.size(); ++pass) {
      EXPECT_EQ(Interleave(chain[pass - 1]), chain[pass]);
      EXPECT_EQ(Deinterleave(chain[pass]), chain[pass - 1]);
    }
  }
}

TEST(Deinterleave, PutsCharactersBack) {
  const std::vector<TextCase> cases = {
      {"", ""}, {"a", "a"}, {"ab", "ab"}, {"abc", "acb"}, {"afbecd", "abcdef"}, {"aebdc", "abcde"},
  };
  for (const auto& c : cases) EXPECT_EQ(Deinterleave(c.input), c.expected) << c.input;
}

TEST(Interleave, MatchesItsDefinitionForEveryLength) {
  std::mt19937 random(7);
  for (std::size_t n = 0; n < 300; ++n) {
    const std::string text = kit::RandomBytes(random, n);
    // Taken from the front and the back in turn, the middle one last.
    std::string expected;
    // `back` is one past the last character not yet taken. For "abc" the first round takes a and c
    // and leaves back at 2; the second takes b, and the inner test keeps b from being taken twice.
    for (std::size_t front = 0, back = n; front < back; ++front) {
      expected.push_back(text[front]);
      if (front + 1 < back) expected.push_back(text[--back]);
    }
    EXPECT_EQ(Interleave(text), expected) << "length " << n;
  }
}

TEST(Deinterleave, UndoesInterleaveForEveryLength) {
  std::mt19937 random(1);
  for (std::size_t n = 0; n < 300; ++n) {
    const std::string text = kit::RandomBytes(random, n);
    EXPECT_EQ(Deinterleave(Interleave(text)), text) << "length " << n;
    // The other order too: here Deinterleave gets a text that did not come out of Interleave in
    // this test.
    EXPECT_EQ(Interleave(Deinterleave(text)), text) << "length " << n;
  }
}

TEST(Scramble, IsThreeInterleavePasses) {
  std::mt19937 random(8);
  std::vector<std::size_t> lengths;
  // 300 short lengths and the six long ones.
  lengths.reserve(306);
  for (std::size_t n = 0; n < 300; ++n) lengths.push_back(n);
  for (const std::size_t n : {1023U, 1024U, 2049U, 4097U, 10007U, 65536U}) lengths.push_back(n);
  for (const std::size_t n : lengths) {
    const std::string text = kit::RandomBytes(random, n);
    const std::string scrambled = Interleave(Interleave(Interleave(text)));
    EXPECT_EQ(Scramble(text), scrambled) << "length " << n;
    // The input comes from the three single passes and not from Scramble, so that matching
    // mistakes in Scramble and Unscramble cannot cancel out.
    EXPECT_EQ(Unscramble(scrambled), text) << "length " << n;
    EXPECT_EQ(Unscramble(text), Deinterleave(Deinterleave(Deinterleave(text)))) << "length " << n;
  }
}

TEST(HexToDecimal, Cases) {
  // Characters that are no hex digits are skipped, not treated as the end: "1 0" reads as 10,
  // which is 16, and "0x1F" as 01F, which is 31. A sign is skipped as well, and text without a
  // digit gives "0". The last literal is split because its 1 would otherwise belong to the \x80
  // escape.
  const std::vector<TextCase> cases = {
      {"ff", "255"},
      {"f", "15"},
      {"10", "16"},
      {"100", "256"},
      {"662136", "6693174"},
      {"0a", "10"},
      {"000a", "10"},
      {"00", "0"},
      {"", "0"},
      {"FfFf", "65535"},
      {"ffffffffffffffff", "18446744073709551615"},
      {"10000000000000000", "18446744073709551616"},
      {"0x1F", "31"},
      {"0X", "0"},
      {"zz", "0"},
      {"1 0", "16"},
      {"-1", "1"},
      {"\xff\x80"
       "1",
       "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(HexToDecimal(c.input), c.expected) << c.input;
}

TEST(DecimalToHex, Cases) {
  // Only 0 to 9 count here, so the letters that HexToDecimal reads are noise: "1e3" is 13, hence
  // "d", and "12a3b" is 123, hence "7b".
  const std::vector<TextCase> cases = {
      {"", "0"},
      {"0", "0"},
      {"000", "0"},
      {"007", "7"},
      {"15", "f"},
      {"16", "10"},
      {"255", "ff"},
      {"256", "100"},
      {"65535", "ffff"},
      {"18446744073709551616", "10000000000000000"},
      {"-5", "5"},
      {" 1 0 ", "a"},
      {"1e3", "d"},
      {"12a3b", "7b"},
      {"\xb9"
       "9",
       "9"},
  };
  // As Decrypt calls it: the text handed over.
  for (const auto& c : cases) EXPECT_EQ(DecimalToHex(std::string(c.input)), c.expected) << c.input;
}

// Random text: mostly digits of the alphabet, some noise bytes among them.
std::string RandomText(std::mt19937& random, const std::string& alphabet, std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    // One draw does two jobs: a multiple of 8 asks for a noise byte from a second draw, and any
    // other value picks from the alphabet itself. A noise byte can have any of the 256 values, so
    // it is sometimes a digit too, and callers cannot take `length` for the number of digits.
    const auto pick = random();
    text.push_back(pick % 8 == 0 ? static_cast<char>(random() % 256)
                                 : alphabet[pick % alphabet.size()]);
  }
  return text;
}

TEST(Conversions, AgreeWithDigitByDigitOnRandomInput) {
  std::mt19937 random(2);
  for (int round = 0; round < 400; ++round) {
    // 300 rounds stay below 40 characters, where empty text and single digits turn up; the last
    // 100 go up to 699.
    const std::size_t length = random() % (round < 300 ? 40 : 700);
    const std::string hex = RandomText(random, "000123456789abcdefABCDEF", length);
    EXPECT_EQ(HexToDecimal(hex), oracle::HexToDecimal(hex)) << hex;
    const std::string decimal = RandomText(random, "00123456789", length);
    EXPECT_EQ(DecimalToHex(std::string(decimal)), oracle::DecimalToHex(decimal)) << decimal;
  }
}

// Both conversion paths give the same digits at the sizes where FLINT takes
// over on a processor that has x86-64-v3 (elsewhere both are GMP's); the
// GMP path itself is checked digit by digit above.
template <typename Convert>
auto WithGmp(Convert convert) {
  // Fetched before the switch, since Decimal() gives the conversions in force. `convert` has to
  // return normally for them to be put back, and its result is held by value until then.
  const DecimalConversions& chosen = Decimal();
  UseDecimal(GmpDecimal());
  auto result = convert();
  UseDecimal(chosen);
  return result;
}

// FLINT's conversions wherever they can run, unless KAVIX_CONVERSIONS=gmp
// asks for GMP's (scripts/test runs the suite both ways).
TEST(Conversions, ChosenByTheProcessorAndTheEnvironment) {
  const char* asked = std::getenv("KAVIX_CONVERSIONS");
  // An unset variable gives a null pointer, which must not reach std::string. Any value other than
  // exactly "gmp" leaves the choice to the processor.
  const bool gmp_asked = asked != nullptr && std::string(asked) == "gmp";
  EXPECT_EQ(std::string(Decimal().name), FlintDecimal() != nullptr && !gmp_asked ? "flint" : "gmp");
}

// Whether the conversions chosen are GMP's, so that comparing them with
// GMP's tests nothing.
bool ChosenAreGmps() { return std::string(Decimal().name) == "gmp"; }

TEST(Conversions, BothPathsAgreeWhereFlintConverts) {
  if (ChosenAreGmps())
    GTEST_SKIP() << "GMP converts on both sides here: FLINT cannot run, or is not asked for";
  std::mt19937 random(4);
  for (const std::size_t length : {32000U, 33000U, 50000U, 300000U, 2000000U}) {
    std::string hex = kit::RandomBytes(random, length / 2);
    hex = oracle::BytesToHex(hex);
    const std::string decimal = HexToDecimal(hex);
    EXPECT_TRUE(decimal == WithGmp([&] { return HexToDecimal(hex); })) << length;
    const std::string back = DecimalToHex(std::string(decimal));
    EXPECT_TRUE(back == WithGmp([&] { return DecimalToHex(std::string(decimal)); })) << length;
    const std::size_t first = hex.find_first_not_of('0');
    EXPECT_TRUE(back == hex.substr(first)) << length;
  }
}

// FLINT's large blocks are mapped for each call and all given back by its end.
TEST(Conversions, FlintLeavesNoBlockMapped) {
  if (FlintDecimal() == nullptr) GTEST_SKIP() << "FLINT cannot run here";
  std::mt19937 random(6);
  // Large enough for FLINT to take blocks of several megabytes.
  const std::string hex = oracle::BytesToHex(kit::RandomBytes(random, 1000000));
  const DecimalConversions& chosen = Decimal();
  // Set by hand, so that FLINT is tested even when the environment asked for GMP.
  UseDecimal(*FlintDecimal());
  const std::string decimal = HexToDecimal(hex);
  // EXPECT and not ASSERT: after a failure the test must still go on to restore the chosen
  // conversions.
  EXPECT_EQ(DecimalToHex(std::string(decimal)), hex.substr(hex.find_first_not_of('0')));
  UseDecimal(chosen);
  EXPECT_EQ(FlintBlocksMapped(), 0U);
}

// Decimal input of the shapes that FLINT's path reads in pieces of 19 digits:
// lengths on both sides of a piece and of a power of two, all nines (every
// join carries), a power of ten, long runs of zeros (whole pieces, and halves,
// that are zero), given both as a copy and taken over.
TEST(Conversions, DecimalInputOfEveryShapeReadsAlikeOnBothPaths) {
  if (ChosenAreGmps())
    GTEST_SKIP() << "GMP converts on both sides here: FLINT cannot run, or is not asked for";
  std::mt19937 random(5);
  const auto digits = [&](std::size_t count) { return RandomText(random, "0123456789", count); };
  struct Case {
    const char* shape;
    std::string decimal;
  };
  std::vector<Case> cases;
  for (const std::size_t length :
       {40000U, 40013U, 40014U, 40015U, 65535U, 65536U, 65537U, 262163U}) {
    cases.push_back({"random", "7" + digits(length - 1)});
  }
  cases.push_back({"nines", std::string(123457, '9')});
  cases.push_back({"power of ten", "1" + std::string(100000, '0')});
  cases.push_back({"zeros", std::string(60000, '0')});
  cases.push_back({"leading zeros", std::string(70001, '0') + digits(50000)});
  cases.push_back({"zero high half", "3" + std::string(60000, '0') + digits(60000)});
  cases.push_back({"zero low half", digits(60000) + std::string(60000, '0')});
  cases.push_back({"zero pieces", digits(30000) + std::string(38, '0') + "1" +
                                      std::string(20000, '0') + digits(30000)});
  for (const Case& test : cases) {
    const std::string expected = WithGmp([&] { return DecimalToHex(test.decimal); });
    EXPECT_TRUE(DecimalToHex(test.decimal) == expected)
        << test.shape << ", " << test.decimal.size();
    EXPECT_TRUE(DecimalToHex(std::string(test.decimal)) == expected)
        << test.shape << ", " << test.decimal.size() << ", taken over";
  }
}

// `count` random decimal digits and nothing else.
std::string RandomDigits(std::mt19937& random, std::size_t count,
                         const char* alphabet = "0123456789") {
  const std::size_t size = std::strlen(alphabet);
  std::string digits(count, '0');
  for (char& digit : digits) digit = alphabet[random() % size];
  return digits;
}

// FLINT's output (the remainder tree, checked, or GMP's where it cannot
// settle a split) gives GMP's digits for numbers shaped to meet each of its
// hazards: lengths at level boundaries, 10^k and its neighbours (fractions
// that are exactly 0, or all 9s), and runs of 9s and of 0s at the top
// split, where a bound cannot tell which side of a digit the value lies.
TEST(Conversions, FlintOutputIsGmpsForNumbersShapedAgainstIt) {
  if (FlintDecimal() == nullptr) GTEST_SKIP() << "FLINT cannot run here";
  std::mt19937 random(8);
  struct Case {
    std::string shape;
    std::string decimal;
  };
  std::vector<Case> cases;
  const auto digits = [&](std::size_t count) { return RandomDigits(random, count); };
  // 2048 limbs is where the tree takes over; 288 digits make a leaf.
  for (const std::size_t length : {39457U, 39460U, 40000U, 65536U, 73729U, 147458U, 600000U}) {
    cases.push_back({"random", "8" + digits(length - 1)});
  }
  for (const std::size_t length : {40000U, 123457U}) {
    cases.push_back({"10^k", "1" + std::string(length, '0')});
    cases.push_back({"10^k - 1", std::string(length, '9')});
    cases.push_back({"10^k + 1", "1" + std::string(length - 1, '0') + "1"});
    cases.push_back({"trailing zeros", digits(length / 2) + std::string(length / 2, '0')});
  }
  // The top split of D digits lies at D - ceil(D / 2) from the end.
  for (const char run : {'9', '0'}) {
    for (const std::size_t length : {80000U, 80001U}) {
      const std::size_t low = length - (length + 1) / 2;
      const std::string at_split =
          "5" + digits(length - low - 1 - 30) + std::string(60, run) + digits(low - 30);
      cases.push_back({std::string("a run of ") + run + " at the top split", at_split});
    }
  }
  for (const Case& test : cases) {
    Integer number;
    ASSERT_EQ(mpz_set_str(number.Get(), test.decimal.c_str(), 10), 0);
    std::string expected(mpz_sizeinbase(number.Get(), 10) + 2, '\0');
    mpz_get_str(expected.data(), 10, number.Get());
    std::string written(expected.size(), '\0');
    FlintDecimal()->write(number.Get(), written.data());
    EXPECT_TRUE(std::strcmp(written.c_str(), expected.c_str()) == 0)
        << test.shape << ", " << test.decimal.size() << " digits";
  }
  EXPECT_EQ(FlintBlocksMapped(), 0U);
}

// The tree settles random numbers and those whose low digits are 0s by
// itself, without GMP's: only runs of 9s or 0s within a number send it back.
TEST(Conversions, FlintOutputIsRedoneOnlyWhereASplitIsUnsettled) {
  if (FlintDecimal() == nullptr) GTEST_SKIP() << "FLINT cannot run here";
  std::mt19937 random(9);
  const auto write = [](const std::string& decimal) {
    Integer number;
    mpz_set_str(number.Get(), decimal.c_str(), 10);
    std::string out(mpz_sizeinbase(number.Get(), 10) + 2, '\0');
    FlintDecimal()->write(number.Get(), out.data());
  };
  const std::size_t before = DecimalRedone();
  write("7" + RandomDigits(random, 99999));
  write("1" + std::string(100000, '0'));
  write(RandomDigits(random, 50000, "123456789") + std::string(50000, '0'));
  EXPECT_EQ(DecimalRedone(), before);
  write(std::string(100000, '9'));
  EXPECT_EQ(DecimalRedone(), before + 1);
}

// A digit gone wrong after the tree (as a fault would make it) is caught by
// the check modulo two primes, and GMP's digits are written instead.
TEST(Conversions, CheckOfTheDigitsCatchesOneWrongDigit) {
  if (FlintDecimal() == nullptr) GTEST_SKIP() << "FLINT cannot run here";
  std::mt19937 random(10);
  Integer number;
  const std::string decimal = "3" + RandomDigits(random, 199999);
  mpz_set_str(number.Get(), decimal.c_str(), 10);
  std::string out(decimal.size() + 2, '\0');
  const std::size_t before = DecimalRedone();
  SpoilNextDecimal();
  FlintDecimal()->write(number.Get(), out.data());
  EXPECT_EQ(DecimalRedone(), before + 1);
  EXPECT_TRUE(std::strcmp(out.c_str(), decimal.c_str()) == 0);
}

// A reading gone wrong (one packed limb spoiled) fails its check: the
// number is never used. Decrypt then reads the file again by GMP's, and
// restores the bytes as they were.
class ReadingCheck : public test::ScratchFolder {};

TEST_F(ReadingCheck, CatchesOneWrongDigitAndDecryptReadsAgain) {
  if (FlintDecimal() == nullptr) GTEST_SKIP() << "FLINT cannot run here";
  std::mt19937 random(14);
  const std::string decimal = "9" + RandomDigits(random, 99999);
  const DecimalConversions& chosen = Decimal();
  UseDecimal(*FlintDecimal());
  const std::size_t before = DecimalRedone();
  SpoilNextDecimal();
  EXPECT_THROW(DecimalToHex(std::string(decimal)), DigitsFailedTheirCheck);
  EXPECT_EQ(DecimalRedone(), before + 1);
  const std::string bytes = kit::RandomBytes(random, 60000);
  WriteFile("a.txt.lx", bytes);
  {
    const ConsoleCapture capture;
    EncryptPath("a.txt.lx");
    SpoilNextDecimal();
    DecryptPath("a.kavix");
  }
  UseDecimal(chosen);
  EXPECT_EQ(DecimalRedone(), before + 2);
  EXPECT_TRUE(ReadFileOr("a.kavix.txt.lx") == bytes);
}

#ifdef _WIN32
// plugin.dll keeps big blocks within a call: every block it hands out,
// fresh or kept, at whatever alignment is asked and from wherever the C
// runtime's blocks start, stays within its own room (the heap stays sound).
TEST(Conversions, BlocksKeptWithinACallStayWithinTheirRoom) {
  std::mt19937 random(15);
  {
    const BlockReuse reuse;
    for (const std::size_t length : {30000U, 200000U, 90000U}) {
      const std::string decimal = "4" + RandomDigits(random, length);
      EXPECT_EQ(HexToDecimal(DecimalToHex(decimal)), decimal) << length;
    }
    EXPECT_EQ(_heapchk(), _HEAPOK);
  }
  EXPECT_EQ(_heapchk(), _HEAPOK);
}

// As a call ends, up to 32 MB of its big blocks stay for the calls to come,
// until the library gives them back.
TEST(Conversions, BlocksKeptForLaterCallsAreBoundedAndGivenBack) {
  std::mt19937 random(16);
  ReleaseKeptBlocks();
  for (const std::size_t length : {200000U, 2500000U}) {
    {
      const BlockReuse reuse;
      const std::string decimal = "7" + RandomDigits(random, length);
      EXPECT_EQ(HexToDecimal(DecimalToHex(decimal)), decimal) << length;
    }
    EXPECT_GT(KeptBlockBytes(), 0U) << length;
    EXPECT_LE(KeptBlockBytes(), std::size_t{32} << 20) << length;
  }
  ReleaseKeptBlocks();
  EXPECT_EQ(KeptBlockBytes(), 0U);
  EXPECT_EQ(_heapchk(), _HEAPOK);
}
#endif

TEST(Conversions, DecimalToHexInvertsHexToDecimal) {
  std::mt19937 random(3);
  for (int round = 0; round < 300; ++round) {
    std::string hex = RandomText(random, "0123456789abcdef", random() % 500);
    // Noise has to go before the round trip can be compared with its input. Capital letters go
    // too, as they would come back in lower case. The search is in a std::string, so a zero byte
    // matches nothing and is removed as well.
    hex.erase(std::remove_if(hex.begin(), hex.end(),
                             [](char c) {
                               return std::string("0123456789abcdef").find(c) == std::string::npos;
                             }),
              hex.end());
    const std::size_t first = hex.find_first_not_of('0');
    // Empty text and text of zeros alone both come back as "0"; "00a0" comes back as "a0".
    const std::string bare = first == std::string::npos ? "0" : hex.substr(first);
    EXPECT_EQ(DecimalToHex(HexToDecimal(std::string(hex))), bare) << hex;
  }
}

// The description std::stoi gives its invalid-argument failure on this platform.
std::string StoiDescription() {
  try {
    // "zz" holds no hex digit, so this throws. The wording of what() is left to each standard
    // library, so the test asks for it instead of spelling it out.
    static_cast<void>(std::stoi("zz", nullptr, 16));
  } catch (const std::invalid_argument& failure) {
    return failure.what();
  }
  return "";
}

TEST(HexToBytes, Cases) {
  struct Case {
    std::string text;
    std::vector<std::uint8_t> bytes;
    std::string err;
  };
  const std::string length_line = Expected::kHexLength + "\n";
  const std::string conversion_line = Expected::kHexFailed + StoiDescription() + "\n";
  // Each pair is expected to read as std::stoi reads it: "-1" is minus one, cut to the byte ff; "
  // a" skips the space; "a-" stops at the minus. Odd length and empty text get the length line. In
  // "12zz" the second pair fails, and the 0x12 already read is not returned either.
  const std::vector<Case> cases = {
      {"0aff", {0x0a, 0xff}, ""},  {"48656c6c6f", {0x48, 0x65, 0x6c, 0x6c, 0x6f}, ""},
      {"FF", {0xff}, ""},          {"Ff", {0xff}, ""},
      {"-1", {0xff}, ""},          {" a", {0x0a}, ""},
      {"+a", {0x0a}, ""},          {"a-", {0x0a}, ""},
      {"abc", {}, length_line},    {"", {}, length_line},
      {"0", {}, length_line},      {"12zz", {}, conversion_line},
      {"g1", {}, conversion_line}, {"  ", {}, conversion_line},
      {"--", {}, conversion_line},
  };
  for (const auto& c : cases) {
    ConsoleCapture console;
    const Bytes bytes = HexToBytes(c.text);
    // Stopped before the checks, so that what a failing one prints is not captured with the output
    // under test.
    console.Stop();
    EXPECT_EQ(bytes, c.bytes) << '"' << c.text << '"';
    EXPECT_EQ(console.Err(), c.err) << '"' << c.text << '"';
    EXPECT_EQ(console.Out(), "");
  }
}

TEST(HexToBytes, EveryByteInEitherCase) {
  std::mt19937 random(9);
  // Starts at 1, because empty text is an error with a message of its own.
  for (std::size_t n = 1; n < 200; ++n) {
    std::vector<std::uint8_t> bytes(n);
    std::string hex;
    for (auto& b : bytes) {
      b = static_cast<std::uint8_t>(random());
      // Two digits and the terminating zero.
      char pair[3];
      // The case is drawn for each pair, so one text mixes both. The 02 keeps a byte below 0x10 at
      // two digits.
      std::snprintf(pair, sizeof pair, random() % 2 ? "%02x" : "%02X", b);
      hex += pair;
    }
    EXPECT_EQ(HexToBytes(hex), bytes) << hex;
  }
}

TEST(IsLowerHex, OneStrayByteAnywhere) {
  // The bytes next to each range, and the other case.
  const std::string strays = {'/', ':', '`', 'g', 'A', 'F', '\0', '\x80', '\xff'};
  std::mt19937 random(10);
  for (std::size_t n = 0; n < 200; ++n) {
    std::string text(n, '0');
    for (char& c : text) c = "0123456789abcdef"[random() % 16];
    // The text passes before it is spoilt, so a refusal below is due to the stray byte alone. With
    // n at 0 this also expects empty text to pass.
    ASSERT_TRUE(IsLowerHex(text)) << text;
    // Each position is tried at every length, so that a byte overlooked at the end of a text or
    // between larger steps would show.
    for (std::size_t at = 0; at < n; ++at) {
      std::string spoilt = text;
      spoilt[at] = strays[random() % strays.size()];
      ASSERT_FALSE(IsLowerHex(spoilt)) << n << " " << at;
    }
  }
}

// TEST_F names the suite after its fixture class, hence a class of its own with nothing added.
class ReadFileAsHexTest : public test::ScratchFolder {};

TEST_F(ReadFileAsHexTest, SpellsEveryByte) {
  // "\r\n" and "\x1a" show that the file is read as binary: text mode on Windows would join the
  // first to one byte and take the second for the end. The length is given for the first case
  // because its zero byte would end the literal.
  const std::vector<TextCase> cases = {
      {std::string("\x00\xff", 2), "00ff"},
      {"abc", "616263"},
      {"\r\n", "0d0a"},
      {"\x1a", "1a"},
      {"\x80", "80"},
      {"", ""},
  };
  for (const auto& c : cases) {
    WriteFile("input", c.input);
    ConsoleCapture console;
    EXPECT_EQ(ReadFileAsHex("input"), c.expected);
    console.Stop();
    // An empty file gives "" without a message, which is all that sets it apart from a file that
    // cannot be opened.
    EXPECT_EQ(console.Out() + console.Err(), "");
  }
}

TEST_F(ReadFileAsHexTest, ReportsWhatCannotBeOpened) {
  std::filesystem::create_directory("folder");
  for (const std::string path : {"nofile.bin", "", "folder"}) {
    ConsoleCapture console;
    EXPECT_EQ(ReadFileAsHex(path), "");
    console.Stop();
    EXPECT_EQ(console.Err(), Expected::NotFound(path));
    EXPECT_EQ(console.Out(), "");
  }
}

TEST_F(ReadFileAsHexTest, LargeFileMatchesByteByByte) {
  std::mt19937 random(4);
  const std::string content = kit::RandomBytes(random, 300000);
  WriteFile("big", content);
  const std::string hex = ReadFileAsHex("big");
  // Has to hold before the loop, where substr would throw on a start past the end.
  ASSERT_EQ(hex.size(), 2 * content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    char pair[3];
    // Without the cast a byte such as 0x80 could be passed as a negative number and be spelled
    // ffffff80.
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(content[i]));
    ASSERT_EQ(hex.substr(2 * i, 2), pair) << "byte " << i;
  }
}

}  // namespace
}  // namespace kavix
