// The decimal conversions by FLINT, whose small-prime FFT makes them several
// times faster than GMP's on large numbers. FLINT is built for x86-64-v3, so
// they are taken only where the processor has it, where the library was built
// with FLINT, and where the environment does not ask for GMP's
// (KAVIX_CONVERSIONS=gmp: for tests, and for machines short of memory).
// Either way the digits are the same.
#pragma once

#include <gmp.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kavix {

// Whether FLINT writes the decimal digits of a number of `limbs` limbs: also
// only while the memory it needs, about twice GMP's, can be had.
bool FlintWritesDecimal(std::size_t limbs);

// Whether FLINT reads a number of `digits` decimal digits: also only while
// the memory it needs can be had.
bool FlintReadsDecimal(std::size_t digits);

// The decimal digits of `value` (not negative) into `out`, which holds
// mpz_sizeinbase(value, 10) + 2 bytes, NUL-terminated. Only where
// FlintWritesDecimal said so.
void FlintGetDecimal(mpz_srcptr value, char* out);

// `value` = `digits`, decimal digits and nothing else. Only where
// FlintReadsDecimal said so.
void FlintSetDecimal(mpz_ptr value, std::string_view digits);
// The same, giving the digits' memory back as soon as they are read, before
// the conversion's own memory is taken.
void FlintSetDecimal(mpz_ptr value, std::string&& digits);

}  // namespace kavix
