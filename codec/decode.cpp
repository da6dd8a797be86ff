#include "codec/decode.h"

#include <exception>
#include <iostream>

#include "codec/big_number.h"
#include "codec/zip.h"
#include "common/buffer.h"
#include "common/console.h"
#include "common/digits.h"

namespace kavix {

std::string DecimalToHex(const std::string& text) {
  return ConvertBase(text, IsDecimalDigit, 10, 16);
}

std::string DecimalToHex(std::string&& text) {
  return ConvertBase(std::move(text), IsDecimalDigit, 10, 16);
}

std::string Deinterleave(const std::string& text) { return Reorder(text, UnzipFrontAndBack); }

std::string Unscramble(std::string_view text) { return Reorder(text, UnzipThrice); }

void UnscrambleInto(std::string_view text, char* out) {
  UnzipThrice(text.data(), text.size(), out);
}

namespace {

// The plain kernel: pairs [from, count) of `in` into `out`. Returns the
// digit values or'ed together, in which kNotHex leaves its high bits.
unsigned ConvertPairRange(const char* in, std::size_t from, std::size_t count, std::uint8_t* out) {
  unsigned seen = 0;
  for (std::size_t k = from; k < count; ++k) {
    const unsigned high = HexDigitValue(in[2 * k]);
    const unsigned low = HexDigitValue(in[2 * k + 1]);
    seen |= high | low;
    out[k] = static_cast<std::uint8_t>((high << 4) | low);
  }
  return seen;
}

// Fills bytes with the value of each pair of hex digits; false when some
// pair is anything else.
bool ConvertCleanPairs(std::string_view text, Bytes& bytes) {
  const std::size_t count = text.size() / 2;
  bytes = MakeBuffer<Bytes>(count);
  const char* in = text.data();
  std::uint8_t* out = bytes.data();
  std::size_t k = 0;
  unsigned seen = 0;
#if KAVIX_SSE2
  // 16 bytes from 32 digits: each digit's value, checked, then high and low joined.
  __m128i bad = _mm_setzero_si128();
  const auto values = [in, &bad](std::size_t at) {
    __m128i is_hex;
    const __m128i value = HexDigitValues(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at)),
                                         HexCase::kEither, is_hex);
    bad = _mm_or_si128(bad, _mm_andnot_si128(is_hex, _mm_set1_epi8(-1)));
    return value;
  };
  const auto join = [](__m128i v) {  // 16-bit lanes: high digit's value, then low digit's
    return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0x00FF)), 4),
                        _mm_srli_epi16(v, 8));
  };
  for (; k + 16 <= count; k += 16) {
    const __m128i first = values(2 * k);
    const __m128i second = values(2 * k + 16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                     _mm_packus_epi16(join(first), join(second)));
  }
  if (_mm_movemask_epi8(bad) != 0) seen = kNotHex;
#endif
  seen |= ConvertPairRange(in, k, count, out);
  return (seen & 0xF0U) == 0;
}

// Each pair read the way std::stoi reads it in base 16 (white space, a sign,
// trailing junk), failing with its description. Only a caller of HexToBytes
// itself reaches it: Decrypt hands over hex digits alone.
bool ConvertAnyPairs(std::string_view text, Bytes& bytes) {
  bytes.clear();
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const std::string pair(text.substr(i, 2));
    try {
      bytes.push_back(static_cast<std::uint8_t>(std::stoi(pair, nullptr, 16) & 0xFF));
    } catch (const std::exception& failure) {
      console::WriteLine(std::cerr, console::kHexConversionFailed, failure.what());
      return false;
    }
  }
  return true;
}

}  // namespace

Bytes HexToBytes(std::string_view text) {
  if (text.empty() || text.size() % 2 != 0) {
    console::WriteLine(std::cerr, console::kHexLengthOdd);
    return {};
  }
  Bytes bytes;
  if (ConvertCleanPairs(text, bytes) || ConvertAnyPairs(text, bytes)) return bytes;
  return {};
}

}  // namespace kavix
