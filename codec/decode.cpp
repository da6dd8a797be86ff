#include "codec/decode.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <exception>
#include <iostream>

#include "codec/big_number.h"
#include "codec/zip.h"
#include "common/buffer.h"
#include "common/console.h"
#include "common/digits.h"

namespace kavix {

std::string DecimalToHex(const std::string& text) {
  return ConvertBase(
      text, [](char c) { return IsDecimalDigit(c); }, 10, 16);
}

std::string Deinterleave(const std::string& text) { return Reorder(text, UnzipFrontAndBack); }

std::string Unscramble(std::string_view text) { return Reorder(text, UnzipThrice); }

namespace {

// Fills bytes with the value of each pair of hex digits; false when some
// pair is anything else.
bool ConvertPlainPairs(const std::string& text, Bytes& bytes) {
  const std::size_t count = text.size() / 2;
  bytes = MakeBuffer<Bytes>(count);
  const char* in = text.data();
  std::uint8_t* out = bytes.data();
  std::size_t k = 0;
#if defined(__SSE2__)
  // 16 bytes from 32 digits: each digit's value, checked, then high and low joined.
  const auto values = [](__m128i c, __m128i& bad) {
    const __m128i digit = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
    const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
    bad = _mm_or_si128(bad, _mm_andnot_si128(_mm_or_si128(is_digit, is_letter), _mm_set1_epi8(-1)));
    return _mm_or_si128(_mm_and_si128(is_digit, digit),
                        _mm_and_si128(is_letter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
  };
  const auto join = [](__m128i v) {  // 16-bit lanes: high digit's value, then low digit's
    return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0x00FF)), 4),
                        _mm_srli_epi16(v, 8));
  };
  __m128i bad = _mm_setzero_si128();
  for (; k + 16 <= count; k += 16) {
    const __m128i first =
        values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * k)), bad);
    const __m128i second =
        values(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * k + 16)), bad);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                     _mm_packus_epi16(join(first), join(second)));
  }
  unsigned seen = _mm_movemask_epi8(bad) != 0 ? kNotHex : 0U;
#else
  unsigned seen = 0;
#endif
  for (; k < count; ++k) {
    const unsigned high = HexDigitValue(in[2 * k]);
    const unsigned low = HexDigitValue(in[2 * k + 1]);
    seen |= high | low;  // kNotHex leaves its high bits here
    out[k] = static_cast<std::uint8_t>((high << 4) | low);
  }
  return (seen & 0xF0U) == 0;
}

// Each pair read the way std::stoi reads it in base 16 (white space, a sign,
// trailing junk), failing with its description.
bool ConvertAnyPairs(const std::string& text, Bytes& bytes) {
  bytes.clear();
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const std::string pair = text.substr(i, 2);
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

Bytes HexToBytes(const std::string& text) {
  if (text.empty() || text.size() % 2 != 0) {
    console::WriteLine(std::cerr, console::kHexLengthOdd);
    return {};
  }
  Bytes bytes;
  if (ConvertPlainPairs(text, bytes) || ConvertAnyPairs(text, bytes)) return bytes;
  return {};
}

}  // namespace kavix
