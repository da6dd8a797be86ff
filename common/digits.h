// Character tests of the "C" locale, spelt out so that a host's setlocale
// cannot change which bytes count as digits.
#pragma once

#include <array>
#include <string_view>

#include "common/simd.h"

namespace kavix {

constexpr bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

constexpr char ToLowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// For each byte: its value as a hex digit of either case, or kNotHex.
inline constexpr unsigned char kNotHex = 0xFF;
inline constexpr std::array<unsigned char, 256> kHexValues = [] {
  std::array<unsigned char, 256> values{};
  for (int b = 0; b < 256; ++b) {
    const char c = ToLowerAscii(static_cast<char>(b));
    values[static_cast<std::size_t>(b)] = IsDecimalDigit(c) ? static_cast<unsigned char>(c - '0')
                                          : (c >= 'a' && c <= 'f')
                                              ? static_cast<unsigned char>(c - 'a' + 10)
                                              : kNotHex;
  }
  return values;
}();

constexpr unsigned HexDigitValue(char c) { return kHexValues[static_cast<unsigned char>(c)]; }

constexpr bool IsHexDigit(char c) { return HexDigitValue(c) != kNotHex; }

// Where the digits of a .kavix file's hex form begin: after its "0x" or "0X",
// which may follow bytes that no digit reading keeps anyway (a byte-order
// mark, white space, line ends: anything but a hex digit); npos for the
// decimal form. Read otherwise, such a file's hex letters would be dropped
// and its decimal digits taken for another number.
std::size_t HexFormStart(std::string_view content) noexcept;

// True when every byte of `text` is 0-9 or a-f: what Encrypt writes. Checks
// 64 bytes between branches where it can; a byte-by-byte test mispredicts on
// every other digit.
bool IsLowerHex(std::string_view text) noexcept;

#if KAVIX_SSE2
enum class HexCase { kLowerOnly, kEither };

// The hex digit test for 16 bytes at once, the counterpart of kHexValues:
// `is_hex` gets all ones where a byte is a digit of `which` case, and the
// result holds each such byte's value (0 to 15), zero elsewhere.
inline __m128i HexDigitValues(__m128i c, HexCase which, __m128i& is_hex) {
  const __m128i is_digit = simd::InRange(c, '0', '9');
  // Setting bit 5 lowers "A"-"F" and sends no other byte into "a"-"f".
  const __m128i letter = which == HexCase::kEither ? _mm_or_si128(c, _mm_set1_epi8(0x20)) : c;
  const __m128i is_letter = simd::InRange(letter, 'a', 'f');
  is_hex = _mm_or_si128(is_digit, is_letter);
  return _mm_or_si128(_mm_and_si128(is_digit, _mm_sub_epi8(c, _mm_set1_epi8('0'))),
                      _mm_and_si128(is_letter, _mm_sub_epi8(letter, _mm_set1_epi8('a' - 10))));
}
#endif

}  // namespace kavix
