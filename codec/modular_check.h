// A check of a decimal conversion that does not rest on how it was made:
// the digits and the number are compared modulo two primes of 61 bits
// (2^61 - 1 and 2^61 - 31), at about one pass over each. A wrong digit
// goes unseen only if the error is a multiple of both, which no fault
// that changes a few digits or limbs can make. Built with FLINT's
// conversions, which 64-bit targets alone have.
#pragma once

#include <gmp.h>

#include <cstddef>
#include <cstdint>

namespace kavix {

struct Residues {
  std::uint64_t first;
  std::uint64_t second;
  bool operator==(const Residues& other) const {
    return first == other.first && second == other.second;
  }
};

Residues ResiduesOfLimbs(const mp_limb_t* limbs, std::size_t count);
// `digits`: decimal digits and nothing else, the most significant first.
Residues ResiduesOfDigits(const char* digits, std::size_t count);

}  // namespace kavix
