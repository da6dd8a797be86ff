// Character tests of the "C" locale, spelt out so that a host's setlocale
// cannot change which bytes count as digits.
#pragma once

#include <array>
#include <string_view>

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

// True when every byte of `text` is 0-9 or a-f: what Encrypt writes. Checks
// 16 bytes at a time; a byte-by-byte test mispredicts on every other digit.
bool IsLowerHex(std::string_view text) noexcept;

}  // namespace kavix
