// An owning GMP integer, and the conversions between digit strings that the
// codec needs. GMP's conversions are subquadratic; the digits they produce are
// the ones schoolbook long multiplication and division would give.
#pragma once

#include <gmp.h>

#include <string>

namespace kavix {

class BigNumber {
 public:
  // `digits`: one or more digits of `base`, nothing else (leading zeros allowed).
  BigNumber(const std::string& digits, int base);
  ~BigNumber() { mpz_clear(value_); }
  BigNumber(const BigNumber&) = delete;
  BigNumber& operator=(const BigNumber&) = delete;

  // The number in `base`, lowercase, without leading zeros ("0" for zero).
  [[nodiscard]] std::string Digits(int base) const;

 private:
  mpz_t value_;
};

// Keeps the characters of `text` for which keep(c) holds, in order.
template <typename Predicate>
std::string KeepIf(const std::string& text, Predicate keep) {
  std::string kept;
  kept.reserve(text.size());
  for (const char c : text) {
    if (keep(c)) kept.push_back(c);
  }
  return kept;
}

// Converts the digits of `text` that `is_digit` accepts from one base to another.
template <typename Predicate>
std::string ConvertBase(const std::string& text, Predicate is_digit, int from, int to) {
  const std::string digits = KeepIf(text, is_digit);
  if (digits.empty()) return "0";
  return BigNumber(digits, from).Digits(to);
}

}  // namespace kavix
