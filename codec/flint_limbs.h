// Limbs in FLINT's memory, which maps large blocks of its own
// (flint_memory.h): the working numbers of our conversions on FLINT.
#pragma once

#include <gmp.h>

#include <algorithm>
#include <cstddef>
#include <memory>

// FLINT's headers want GMP's first.
#include <flint/flint.h>

namespace kavix {

struct FlintFree {
  void operator()(mp_limb_t* limbs) const { flint_free(limbs); }
};
using FlintLimbs = std::unique_ptr<mp_limb_t[], FlintFree>;

// `count` limbs, at least one, not cleared. FLINT ends the process where
// memory cannot be had; the admission before each call keeps to what can.
inline FlintLimbs NewFlintLimbs(std::size_t count) {
  return FlintLimbs(
      static_cast<mp_limb_t*>(flint_malloc(std::max<std::size_t>(count, 1) * sizeof(mp_limb_t))));
}

}  // namespace kavix
