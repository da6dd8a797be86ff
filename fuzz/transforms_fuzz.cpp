// The codec transforms on arbitrary bytes: no crash, no undefined behaviour,
// and the properties that tie each to its inverse.
#include <cstdint>
#include <string>

#include "codec/decode.h"
#include "codec/encode.h"
#include "common/digits.h"
#include "fuzz/scratch.h"
#include "tests/oracle.h"

using kavix::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  Require(kavix::Deinterleave(kavix::Interleave(text)) == text);
  const std::string scrambled = kavix::Scramble(text);
  Require(scrambled == kavix::Interleave(kavix::Interleave(kavix::Interleave(text))));
  Require(kavix::Unscramble(scrambled) == text);

  // Back from decimal: the hex digits, lowered, without leading zeros.
  std::string digits;
  for (const char c : text) {
    if (kavix::IsHexDigit(c)) digits.push_back(kavix::ToLowerAscii(c));
  }
  const std::size_t first = digits.find_first_not_of('0');
  const std::string bare = first == std::string::npos ? "0" : digits.substr(first);
  Require(kavix::DecimalToHex(kavix::HexToDecimal(text)) == bare);

  // Half as many bytes as characters, or none (with a line on standard error);
  // for plain hex, the reference's bytes.
  const kavix::Bytes bytes = kavix::HexToBytes(text);
  Require(bytes.empty() || bytes.size() == text.size() / 2);
  if (digits.size() == text.size()) {
    Require(kavix::oracle::HexToBytes(text).value_or("") ==
            std::string(bytes.begin(), bytes.end()));
  }
  return 0;
}
