// A reciprocal by Newton's iteration on our products: each step doubles
// the precision with one middle product (the error of the last
// approximation, whose upper limbs cancel) and one half-size product.
// Built with FLINT only, whose builds are 64-bit.
#pragma once

#include <gmp.h>

#include <cstddef>
#include <functional>

#include "codec/products.h"

namespace kavix {

// r[0, precision + 2) = floor(2^(64 (m + precision)) / v), or within 3 of
// it either way, for v of m limbs whose top one is not 0.
void Reciprocal(mp_limb_t* r, const mp_limb_t* v, std::size_t m, std::size_t precision,
                products::Workspace& work);

// out[0, limbs) = floor(x 2^shift / v), or within 3 of it either way, for
// x of xn limbs and v of m limbs (its top one not 0) whose quotient lies
// below 2^(64 limbs) - 3: a reciprocal of half the precision, the upper
// half of the quotient from it, then the lower half from the remainder, a
// middle product. False, and nothing done, where v has fewer than half the
// quotient's limbs (and a few more), which this way does not serve. Once v
// is read for the last time, `done_with_v` is called (where given), so that
// its memory can go before the last product.
bool Quotient(mp_limb_t* out, std::size_t limbs, const mp_limb_t* x, std::size_t xn,
              std::size_t shift, const mp_limb_t* v, std::size_t m, products::Workspace& work,
              const std::function<void()>& done_with_v = {});

}  // namespace kavix
