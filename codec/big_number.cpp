#include "codec/big_number.h"

#include <cstring>

namespace kavix {

BigNumber::BigNumber(const std::string& digits, int base) {
  // Cannot fail: the caller hands over digits of `base` only.
  mpz_init_set_str(value_, digits.c_str(), base);
}

std::string BigNumber::Digits(int base) const {
  // mpz_sizeinbase may be one too large; room for that and the terminator.
  std::string digits(mpz_sizeinbase(value_, base) + 1, '\0');
  mpz_get_str(digits.data(), base, value_);
  digits.resize(std::strlen(digits.c_str()));
  return digits;
}

}  // namespace kavix
