// Character tests of the "C" locale, spelt out so that a host's setlocale
// cannot change which bytes count as digits.
#pragma once

namespace kavix {

constexpr bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool IsHexDigit(char c) {
  return IsDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr char ToLowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// 0-15 for a hex digit of either case.
constexpr int HexDigitValue(char c) {
  if (IsDecimalDigit(c)) return c - '0';
  return ToLowerAscii(c) - 'a' + 10;
}

}  // namespace kavix
