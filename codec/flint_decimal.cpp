#include "codec/flint_decimal.h"

#include <cstdlib>
#include <cstring>

#include "common/cpu.h"
#include "common/memory.h"

#if KAVIX_HAVE_FLINT
// FLINT's headers want GMP's first.
#include <flint/fmpz.h>
#endif

namespace kavix {

namespace {

// Below these sizes GMP's conversions are as fast or faster, and FLINT's
// set-up for a call would cost more than it saves.
constexpr std::size_t kFlintFromLimbs = 2048;
constexpr std::size_t kFlintFromDigits = 40000;

// FLINT's decimal output needs about 12 bytes beside each byte of the number,
// against GMP's 6; with the call's own texts, 20 in all (measured).
constexpr std::size_t kFlintOutputPerByte = 20;

// FLINT's decimal input needs about 4 bytes beside each digit, against GMP's
// 3; with the digits themselves and the number, 6.
constexpr std::size_t kFlintInputPerDigit = 6;

bool FlintAllowed() {
#if KAVIX_HAVE_FLINT
  const char* asked = std::getenv("KAVIX_CONVERSIONS");
  if (asked != nullptr && std::strcmp(asked, "gmp") == 0) return false;
  return ProcessorHasX86V3();
#else
  return false;
#endif
}

}  // namespace

bool FlintToDecimal(std::size_t limbs) {
  const std::uint64_t bytes = std::uint64_t{limbs} * sizeof(mp_limb_t);
  return limbs >= kFlintFromLimbs && FlintAllowed() && bytes <= MemoryLimit() / kFlintOutputPerByte;
}

bool FlintFromDecimal(std::size_t digits) {
  return digits >= kFlintFromDigits && FlintAllowed() &&
         std::uint64_t{digits} <= MemoryLimit() / kFlintInputPerDigit;
}

#if KAVIX_HAVE_FLINT

void FlintGetDecimal(mpz_srcptr value, char* out) {
  // FLINT reads GMP's limbs where they lie.
  fmpz_t number;
  fmpz_init_set_readonly(number, value);
  fmpz_get_str(out, 10, number);
  fmpz_clear_readonly(number);
  // FLINT keeps tables of powers for the thread's next conversion; the call
  // leaves nothing behind, so they go now.
  flint_cleanup();
}

void FlintSetDecimal(mpz_ptr value, const char* digits) {
  fmpz_t number;
  fmpz_init(number);
  // Cannot fail: the caller hands over decimal digits only.
  fmpz_set_str(number, digits, 10);
  fmpz_get_mpz(value, number);
  fmpz_clear(number);
  flint_cleanup();
}

#else

void FlintGetDecimal(mpz_srcptr /*value*/, char* /*out*/) { std::abort(); }
void FlintSetDecimal(mpz_ptr /*value*/, const char* /*digits*/) { std::abort(); }

#endif

}  // namespace kavix
