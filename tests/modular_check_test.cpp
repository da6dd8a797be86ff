// The check of a decimal conversion modulo two primes: the digits' residues
// against those of GMP's number for the same digits, at every length around
// the parts that the digits are read in (16 digits a chunk, four parts).
#include <gmp.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec/integer.h"
#include "codec/modular_check.h"

namespace kavix {
namespace {

Residues OfNumber(const std::string& digits) {
  Integer number;
  mpz_set_str(number.Get(), digits.c_str(), 10);
  return ResiduesOfLimbs(mpz_limbs_read(number.Get()), mpz_size(number.Get()));
}

TEST(ModularCheck, DigitsAndTheirNumberHaveTheSameResidues) {
  std::mt19937 random(21);
  std::vector<std::size_t> lengths;
  for (std::size_t length = 1; length <= 300; ++length) lengths.push_back(length);
  for (const std::size_t length : {1023U, 1024U, 1025U, 100000U, 100003U}) {
    lengths.push_back(length);
  }
  for (const std::size_t length : lengths) {
    std::string random_digits(length, '0');
    for (char& digit : random_digits) digit = static_cast<char>('0' + random() % 10);
    for (const std::string& digits : {random_digits, std::string(length, '9')}) {
      EXPECT_TRUE(ResiduesOfDigits(digits.data(), digits.size()) == OfNumber(digits))
          << length << " digits from " << digits.substr(0, 20);
    }
  }
}

TEST(ModularCheck, OneWrongDigitChangesTheResidues) {
  std::mt19937 random(22);
  std::string digits(5000, '0');
  for (char& digit : digits) digit = static_cast<char>('0' + random() % 10);
  const Residues right = ResiduesOfDigits(digits.data(), digits.size());
  for (const std::size_t at :
       {std::size_t{0}, std::size_t{7}, std::size_t{2500}, digits.size() - 1}) {
    std::string wrong = digits;
    wrong[at] = static_cast<char>(wrong[at] == '9' ? '8' : wrong[at] + 1);
    EXPECT_FALSE(ResiduesOfDigits(wrong.data(), wrong.size()) == right) << at;
  }
}

}  // namespace
}  // namespace kavix
