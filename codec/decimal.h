// The decimal conversions behind one interface: GMP's, and ours on FLINT's
// products. One is chosen once per process, by what the processor can run
// and by KAVIX_CONVERSIONS (=gmp keeps to GMP's: for tests, and for machines
// short of memory). Either way the digits are the same.
#pragma once

#include <gmp.h>

#include <exception>
#include <string>

namespace kavix {

struct DecimalConversions {
  const char* name;
  // The decimal digits of `value` (not negative) into `out`, which holds
  // mpz_sizeinbase(value, 10) + 2 bytes, NUL-terminated. `value` is used up
  // (left with any value): GMP's conversion would otherwise copy it.
  void (*write)(mpz_ptr value, char* out);
  // `value` = `digits`, decimal digits and nothing else, which it takes over
  // and gives back as soon as they are read.
  void (*read)(mpz_ptr value, std::string&& digits);
};

// What the codec converts with.
const DecimalConversions& Decimal();

// The back ends, for the tests and benchmarks that set them side by side.
const DecimalConversions& GmpDecimal();
// Null where the library was built without FLINT, or the processor lacks
// x86-64-v3, for which FLINT is built.
const DecimalConversions* FlintDecimal();

// Outputs of FLINT's conversions that were made again by GMP's (where the
// tree could not settle a split, or the digits failed their check against
// the number), and readings whose number failed that check. For tests.
std::size_t DecimalRedone();
// Makes the next conversion of FLINT's on this thread go wrong by one
// digit before its check, as a fault would: for the test of the check.
void SpoilNextDecimal();

// Thrown by a reading whose number failed its check against the digits: they
// are gone by then (they are read where they lie), and whoever has them
// again reads them with GMP's (GmpOnThisThread).
struct DigitsFailedTheirCheck : std::exception {
  [[nodiscard]] const char* what() const noexcept override {
    return "a decimal reading failed its check";
  }
};

// GMP's conversions for this thread while it lasts, whatever the process
// converts with.
class GmpOnThisThread {
 public:
  GmpOnThisThread();
  ~GmpOnThisThread();
  GmpOnThisThread(const GmpOnThisThread&) = delete;
  GmpOnThisThread& operator=(const GmpOnThisThread&) = delete;

 private:
  const DecimalConversions* before_;
};

// Converts with `conversions` from now on: for tests.
void UseDecimal(const DecimalConversions& conversions);

}  // namespace kavix
