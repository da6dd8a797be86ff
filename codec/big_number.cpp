#include "codec/big_number.h"

#include <cstring>
#include <memory>

#include "codec/flint_decimal.h"
#include "common/buffer.h"
#include "common/digits.h"

namespace kavix {

BigNumber::BigNumber(const std::string& digits, int base) { Set(digits, base); }

BigNumber::BigNumber(std::string&& digits, int base) {
  std::string taken = std::move(digits);  // given back when this returns
  if (base != 10) {
    Set(taken, base);
  } else if (FlintReadsDecimal(taken.size())) {
    FlintSetDecimal(value_.Get(), std::move(taken));
  } else {
    SetDecimalInPlace(taken);
  }
}

void BigNumber::Set(const std::string& digits, int base) {
  if (base == 16) {
    SetHex(digits);
  } else if (base == 10 && FlintReadsDecimal(digits.size())) {
    FlintSetDecimal(value_.Get(), digits);
  } else {
    // Cannot fail: the caller hands over digits of `base` only.
    mpz_set_str(value_.Get(), digits.c_str(), base);
  }
}

void BigNumber::SetDecimalInPlace(std::string& digits) {
  for (char& c : digits) c = static_cast<char>(c - '0');
  // Room for the largest number of that many digits and one limb more, as
  // mpn_set_str asks: log2(10) / 64 bits per digit, rounded up.
  const auto limbs =
      static_cast<std::size_t>(static_cast<double>(digits.size()) * 0.0519051265) + 2;
  mp_limb_t* out = mpz_limbs_write(value_.Get(), static_cast<mp_size_t>(limbs));
  auto used = static_cast<std::size_t>(
      mpn_set_str(out, reinterpret_cast<const unsigned char*>(digits.data()), digits.size(), 10));
  std::string().swap(digits);
  // Leading zero digits leave high zero limbs.
  while (used > 0 && out[used - 1] == 0) --used;
  mpz_limbs_finish(value_.Get(), static_cast<mp_size_t>(used));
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

std::string BigNumber::Digits(int base) const {
  // mpz_sizeinbase may be one too large; room for that, a sign that FLINT
  // makes room for, and the terminator. The room is left untouched until the
  // digits are written: GMP's scratch memory has mostly gone by then, so the
  // pages of the digits never add to it; the copy into the string comes after.
  const std::size_t room = mpz_sizeinbase(value_.Get(), base) + 2;
  const std::unique_ptr<char[]> digits(new char[room]);
  AdviseHugePages(digits.get(), room);
  if (base == 10 && FlintWritesDecimal(mpz_size(value_.Get()))) {
    FlintGetDecimal(value_.Get(), digits.get());
  } else {
    mpz_get_str(digits.get(), base, value_.Get());
  }
  return {digits.get(), std::strlen(digits.get())};
}

}  // namespace kavix
