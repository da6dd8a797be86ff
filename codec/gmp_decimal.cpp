// GMP's decimal conversions: subquadratic, and the reference for the others.
#include <cstring>
#include <string>

#include "codec/decimal.h"

namespace kavix {

namespace {

// GMP's mpn layer on the number's own limbs, which it uses up: mpz_get_str
// would convert a copy of them, a byte more for each byte of the number at
// the conversion's peak.
void Write(mpz_ptr value, char* out) {
  const auto size = static_cast<mp_size_t>(mpz_size(value));
  if (size == 0) {
    std::memcpy(out, "0", 2);
    return;
  }
  auto* digits = reinterpret_cast<unsigned char*>(out);
  const auto count =
      static_cast<std::size_t>(mpn_get_str(digits, 10, mpz_limbs_modify(value, size), size));
  mpz_limbs_finish(value, 0);
  // Digit values, possibly after a leading zero.
  std::size_t skip = 0;
  while (skip + 1 < count && digits[skip] == 0) ++skip;
  for (std::size_t i = skip; i < count; ++i) out[i - skip] = static_cast<char>('0' + digits[i]);
  out[count - skip] = '\0';
}

// The digits turned into their values where they lie and read by GMP's mpn
// layer, without the copy that mpz_set_str makes.
void Read(mpz_ptr value, std::string&& digits) {
  std::string taken = std::move(digits);  // given back when this returns
  for (char& c : taken) c = static_cast<char>(c - '0');
  // Room for the largest number of that many digits and one limb more, as
  // mpn_set_str asks: log2(10) bits per digit, over the bits of a limb,
  // rounded up.
  const auto limbs = static_cast<std::size_t>(static_cast<double>(taken.size()) *
                                              (3.32192809489 / GMP_NUMB_BITS)) +
                     2;
  mp_limb_t* out = mpz_limbs_write(value, static_cast<mp_size_t>(limbs));
  auto used = static_cast<std::size_t>(
      mpn_set_str(out, reinterpret_cast<const unsigned char*>(taken.data()), taken.size(), 10));
  std::string().swap(taken);
  // Leading zero digits leave high zero limbs.
  while (used > 0 && out[used - 1] == 0) --used;
  mpz_limbs_finish(value, static_cast<mp_size_t>(used));
}

constexpr DecimalConversions kGmp = {"gmp", Write, Read};

}  // namespace

const DecimalConversions& GmpDecimal() { return kGmp; }

}  // namespace kavix
