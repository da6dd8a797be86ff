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

BigNumber::BigNumber(std::string_view hex) { SetHex(hex); }

void BigNumber::SetHex(std::string_view digits) {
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

std::size_t BigNumber::DigitsRoom(int base) const {
  // mpz_sizeinbase may be one too large; room for that, a sign that FLINT
  // makes room for, and the terminator.
  return mpz_sizeinbase(value_.Get(), base) + 2;
}

std::size_t BigNumber::WriteDigits(int base, char* out) && {
  // The count is mpz_sizeinbase's or one less, and the terminator tells
  // which: no pass over megabytes of digits (wine's strlen goes a byte at a
  // time).
  const std::size_t most = mpz_sizeinbase(value_.Get(), base);
  if (base == 10) {
    Decimal().write(value_.Get(), out);
  } else {
    mpz_get_str(out, base, value_.Get());
  }
  return most > 1 && out[most - 1] == '\0' ? most - 1 : most;
}

std::string BigNumber::Digits(int base) && {
  const std::size_t room = DigitsRoom(base);
  std::unique_ptr<char[]> digits(new char[room]);
  AdviseHugePages(digits.get(), room);
  const std::size_t size = std::move(*this).WriteDigits(base, digits.get());
  return StringOf(std::move(digits), size);
}

}  // namespace kavix
