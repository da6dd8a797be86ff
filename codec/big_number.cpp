#include "codec/big_number.h"

#include <cstring>
#include <memory>

#include "codec/decimal.h"
#include "common/buffer.h"
#include "common/digits.h"

namespace kavix {

BigNumber::BigNumber(const std::string& digits, int base) {
  if (base == 10) {
    Decimal().read(value_.Get(), std::string(digits));
  } else {
    Set(digits, base);
  }
}

BigNumber::BigNumber(std::string&& digits, int base) {
  if (base == 10) {
    Decimal().read(value_.Get(), std::move(digits));
  } else {
    const std::string taken = std::move(digits);  // given back when this returns
    Set(taken, base);
  }
}

void BigNumber::Set(const std::string& digits, int base) {
  if (base == 16) {
    SetHex(digits);
  } else {
    // Cannot fail: the caller hands over digits of `base` only.
    mpz_set_str(value_.Get(), digits.c_str(), base);
  }
}

void BigNumber::SetHex(const std::string& digits) {
  constexpr std::size_t kDigitsPerLimb = 2 * sizeof(mp_limb_t);
  const std::size_t limbs = (digits.size() + kDigitsPerLimb - 1) / kDigitsPerLimb;
  mp_limb_t* out = mpz_limbs_write(value_.Get(), static_cast<mp_size_t>(limbs));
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
  mpz_limbs_finish(value_.Get(), static_cast<mp_size_t>(used));
}

std::string BigNumber::Digits(int base) && {
  // mpz_sizeinbase may be one too large; room for that, a sign that FLINT
  // makes room for, and the terminator. The room is left untouched until the
  // digits are written: GMP's scratch memory has mostly gone by then, so the
  // pages of the digits never add to it; the copy into the string comes after.
  const std::size_t room = mpz_sizeinbase(value_.Get(), base) + 2;
  std::unique_ptr<char[]> digits(new char[room]);
  AdviseHugePages(digits.get(), room);
  if (base == 10) {
    Decimal().write(value_.Get(), digits.get());
  } else {
    mpz_get_str(digits.get(), base, value_.Get());
  }
  const std::size_t size = std::strlen(digits.get());
  return StringOf(std::move(digits), size);
}

}  // namespace kavix
