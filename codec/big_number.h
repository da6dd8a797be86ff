// A number (on the owned GMP integer of integer.h), and the conversions
// between digit strings that the codec needs. GMP's conversions are subquadratic; the digits they
// produce are the ones schoolbook long multiplication and division would give.
#pragma once

#include <gmp.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "codec/integer.h"

namespace kavix {

class BigNumber {
 public:
  // `digits`: one or more digits of `base`, nothing else (leading zeros allowed).
  BigNumber(const std::string& digits, int base);
  // The same, taking the digits over: their memory is given back as soon as
  // the number is made.
  BigNumber(std::string&& digits, int base);
  // Hex digits, read where they stand.
  explicit BigNumber(std::string_view hex);
  BigNumber(const BigNumber&) = delete;
  BigNumber& operator=(const BigNumber&) = delete;

  // The number in `base`, lowercase, without leading zeros ("0" for zero).
  // Decimal digits use the number up, which spares a copy of it.
  [[nodiscard]] std::string Digits(int base) &&;
  // The same into `out`, which holds DigitsRoom(base) bytes, NUL-terminated;
  // their count. `out` is left untouched until the digits are written, when
  // the conversion's scratch memory has mostly gone, so that its pages never
  // add to it.
  [[nodiscard]] std::size_t DigitsRoom(int base) const;
  std::size_t WriteDigits(int base, char* out) &&;

 private:
  // The value of `digits` in `base` (not decimal), read where they stand.
  void Set(const std::string& digits, int base);
  // Hex digits map straight onto limbs: no digit buffer, one linear pass.
  void SetHex(std::string_view digits);

  Integer value_;
};

// Converts the digits of `text` that `is_digit` accepts from one base to
// another; every other character is skipped.
template <typename Predicate>
std::string ConvertBase(const std::string& text, Predicate is_digit, int from, int to) {
  // Clean input, the usual case, is converted as it stands, without a copy.
  if (std::all_of(text.begin(), text.end(), is_digit)) {
    return text.empty() ? "0" : BigNumber(text, from).Digits(to);
  }
  std::string digits;
  std::copy_if(text.begin(), text.end(), std::back_inserter(digits), is_digit);
  return digits.empty() ? "0" : BigNumber(std::move(digits), from).Digits(to);
}

// The same, taking `text` over: it is gone before the result's digits are
// made, which is when memory is tightest.
template <typename Predicate>
std::string ConvertBase(std::string&& text, Predicate is_digit, int from, int to) {
  if (!std::all_of(text.begin(), text.end(), is_digit)) {
    text.erase(std::remove_if(text.begin(), text.end(), [&](char c) { return !is_digit(c); }),
               text.end());
  }
  if (text.empty()) return "0";
  return BigNumber(std::move(text), from).Digits(to);
}

}  // namespace kavix
