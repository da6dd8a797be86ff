// The decimal digits of a large number by a scaled remainder tree: the
// number over 10^D as a binary fraction, then, level by level, each node's
// fraction times a power of ten, whose integer part is the node's upper
// digits and whose fraction is the node of its lower ones. Each product is
// the middle of one (products.h), and each level's power is transformed
// once for all its nodes. Every fraction is kept as a lower bound of the
// true one with a known error; a split that the bound cannot settle (its
// lower part within the error of 1, which long runs of 9s or 0s at a split
// make) ends the conversion with false, and the caller converts otherwise.
// Built with FLINT only, and run on x86-64-v3 processors only.
#pragma once

#include <gmp.h>

#include <cstddef>

namespace kavix {

// Where a conversion's time went, in seconds: for the benchmarks.
struct TreeTimes {
  double powers = 0;        // the powers of ten of every level, made twice for the top two
  double first_step = 0;    // the number over 10^D, by Newton's quotient
  double levels = 0;        // the levels whose power's transform is kept
  double small_levels = 0;  // those below, depth first, and the leaves' digits
};

// The decimal digits of `value`, which has at least kTreeFromLimbs limbs,
// into `out` (mpz_sizeinbase(value, 10) + 2 bytes), NUL-terminated; their
// count, or 0 where a split could not be settled, and `out` holds nothing
// to rely on then. Where `times` is given, they are filled in.
std::size_t WriteDecimalByTree(mpz_srcptr value, char* out, TreeTimes* times = nullptr);

inline constexpr unsigned long kTreeFromLimbs = 2048;

}  // namespace kavix
