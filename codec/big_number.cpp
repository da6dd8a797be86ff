#include "codec/big_number.h"

#include <cstring>

#include "codec/flint_decimal.h"
#include "common/buffer.h"
#include "common/digits.h"

namespace kavix {

BigNumber::BigNumber(const std::string& digits, int base) {
  mpz_init(value_);
  if (base == 16) {
    SetHex(digits);
  } else if (base == 10 && FlintFromDecimal(digits.size())) {
    FlintSetDecimal(value_, digits.c_str());
  } else {
    // Cannot fail: the caller hands over digits of `base` only.
    mpz_set_str(value_, digits.c_str(), base);
  }
}

void BigNumber::SetHex(const std::string& digits) {
  constexpr std::size_t kDigitsPerLimb = 2 * sizeof(mp_limb_t);
  const std::size_t limbs = (digits.size() + kDigitsPerLimb - 1) / kDigitsPerLimb;
  mp_limb_t* out = mpz_limbs_write(value_, static_cast<mp_size_t>(limbs));
  // Limb 0 holds the last 16 digits; the first limb may hold fewer.
  std::size_t end = digits.size();
  for (std::size_t limb = 0; limb < limbs; ++limb) {
    const std::size_t begin = end >= kDigitsPerLimb ? end - kDigitsPerLimb : 0;
    mp_limb_t value = 0;
    for (std::size_t i = begin; i < end; ++i) {
      value = (value << 4) | static_cast<mp_limb_t>(HexDigitValue(digits[i]));
    }
    out[limb] = value;
    end = begin;
  }
  std::size_t used = limbs;
  while (used > 0 && out[used - 1] == 0) --used;
  mpz_limbs_finish(value_, static_cast<mp_size_t>(used));
}

std::string BigNumber::Digits(int base) const {
  // mpz_sizeinbase may be one too large; room for that, a sign that FLINT
  // makes room for, and the terminator.
  auto digits = MakeBuffer<std::string>(mpz_sizeinbase(value_, base) + 2);
  if (base == 10 && FlintToDecimal(mpz_size(value_))) {
    FlintGetDecimal(value_, digits.data());
  } else {
    mpz_get_str(digits.data(), base, value_);
  }
  digits.resize(std::strlen(digits.c_str()));
  return digits;
}

}  // namespace kavix
