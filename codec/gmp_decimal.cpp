// GMP's decimal conversions: subquadratic, and the reference for the others.
#include <string>

#include "codec/decimal.h"

namespace kavix {

namespace {

void Write(mpz_srcptr value, char* out) { mpz_get_str(out, 10, value); }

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
