#include "codec/reciprocal.h"

#include <algorithm>
#include <array>
#include <vector>

#include "codec/flint_limbs.h"
#include "codec/flint_memory.h"

namespace kavix {

namespace {

// Up to this precision the reciprocal is a quotient of GMP's.
constexpr std::size_t kBasecaseLimbs = 40;

// floor(B^(m' + p) / v'), v' the top m' = min(m, p + 2) limbs of v: within
// one above the truth (a shorter divisor only raises it) and one below.
void Basecase(mp_limb_t* r, const mp_limb_t* v, std::size_t m, std::size_t p) {
  const std::size_t top = std::min(m, p + 2);
  const std::size_t size = top + p + 1;
  FlintLimbs power = NewFlintLimbs(size);
  std::fill_n(power.get(), size, mp_limb_t{0});
  power[size - 1] = 1;
  FlintLimbs rest = NewFlintLimbs(top);
  // The quotient of size - top + 1 = p + 2 limbs.
  mpn_tdiv_qr(r, rest.get(), 0, power.get(), static_cast<mp_size_t>(size), v + (m - top),
              static_cast<mp_size_t>(top));
}

// Limbs [at, at + count) of x 2^shift, x of xn limbs.
void ShiftedLimbs(mp_limb_t* out, std::size_t at, std::size_t count, const mp_limb_t* x,
                  std::size_t xn, std::size_t shift) {
  const std::size_t whole = shift / 64;
  const auto bits = static_cast<unsigned>(shift % 64);
  const auto limb = [&](std::size_t j) -> mp_limb_t {
    return j >= whole && j - whole < xn ? x[j - whole] : 0;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t j = at + i;
    const mp_limb_t low = j > 0 ? limb(j - 1) : 0;
    out[i] = bits == 0 ? limb(j) : (limb(j) << bits) | (low >> (64 - bits));
  }
}

// rest = (limbs [at, at + n) of x 2^shift) - rest, modulo B^n, the shifted
// limbs made a piece at a time: the quotient's remainder product, at a
// 10 MB Encrypt's peak, then needs no block for them beside its own.
void SubtractFromShifted(mp_limb_t* rest, std::size_t n, std::size_t at, const mp_limb_t* x,
                         std::size_t xn, std::size_t shift) {
  constexpr std::size_t kPiece = 512;
  std::array<mp_limb_t, kPiece> piece{};
  mp_limb_t borrow = 0;
  for (std::size_t i = 0; i < n; i += kPiece) {
    const std::size_t count = std::min(kPiece, n - i);
    ShiftedLimbs(piece.data(), at + i, count, x, xn, shift);
    const auto size = static_cast<mp_size_t>(count);
    // At most one of the two borrows: where piece - rest wraps, it is not 0.
    const mp_limb_t wrapped = mpn_sub_n(rest + i, piece.data(), rest + i, size);
    borrow = wrapped + mpn_sub_1(rest + i, rest + i, size, borrow);
  }
}

// The magnitude of a two's complement number of n limbs, in place; whether
// it was negative.
bool Magnitude(mp_limb_t* limbs, std::size_t n) {
  const bool negative = (limbs[n - 1] >> 63) != 0;
  if (negative) mpn_neg(limbs, limbs, static_cast<mp_size_t>(n));
  return negative;
}

// From r of precision h (h + 2 limbs) to precision p <= 2h - 2:
//   R = r B^(p-h) + r E / B^(m + 2h - p),  E = B^(m+h) - v r,
// which is x (2 - v x) for x = r / B^(m+h). |E| < 3 v, so v r mod B^(m+1)
// is -E; only its limbs from m - s on count, and only the limbs of v that
// reach them.
void Step(mp_limb_t* out, const mp_limb_t* r, std::size_t h, const mp_limb_t* v, std::size_t m,
          std::size_t p, products::Workspace& work) {
  const std::size_t rn = h + 2;
  const std::size_t s = std::min(p - h + 2, m);
  const std::size_t lo = m - s;
  const std::size_t start = lo > rn + 1 ? lo - rn - 1 : 0;
  const std::size_t width = s + 1;
  FlintLimbs w = NewFlintLimbs(width);
  products::Window(w.get(), lo - start, m + 1 - start, v + start, m - start, r, rn, work);
  // w is -E / B^(m-s), in two's complement.
  const bool negative = Magnitude(w.get(), width);
  std::size_t wn = width;
  while (wn > 0 && w[wn - 1] == 0) --wn;
  // out = r B^(p-h), then the correction r |w| / B^e added or taken away.
  const std::size_t size = p + 2;
  std::fill_n(out, size, mp_limb_t{0});
  std::copy_n(r, std::min(rn, size - (p - h)), out + (p - h));
  if (wn == 0) return;
  const std::size_t e = 2 * h - p + s;
  if (rn + wn <= e) return;
  // Only the product's limbs from e on: one less at most.
  const std::size_t tn = std::min(rn + wn - e, size);
  FlintLimbs correction = NewFlintLimbs(tn);
  products::Window(correction.get(), e, e + tn, r, rn, w.get(), wn, work);
  if (negative) {
    mpn_add(out, out, static_cast<mp_size_t>(size), correction.get(), static_cast<mp_size_t>(tn));
  } else {
    mpn_sub(out, out, static_cast<mp_size_t>(size), correction.get(), static_cast<mp_size_t>(tn));
  }
}

}  // namespace

void Reciprocal(mp_limb_t* r, const mp_limb_t* v, std::size_t m, std::size_t precision,
                products::Workspace& work) {
  std::vector<std::size_t> ladder{precision};
  while (ladder.back() > kBasecaseLimbs) ladder.push_back(ladder.back() / 2 + 2);
  FlintLimbs current = NewFlintLimbs(ladder.back() + 2);
  Basecase(current.get(), v, m, ladder.back());
  for (std::size_t i = ladder.size() - 1; i-- > 0;) {
    FlintLimbs next = NewFlintLimbs(ladder[i] + 2);
    Step(next.get(), current.get(), ladder[i + 1], v, m, ladder[i], work);
    current = std::move(next);
  }
  std::copy_n(current.get(), precision + 2, r);
}

// With N = x 2^shift, H about half of `limbs` and r = B^(m+H) / v:
//   q0 = N r / B^(m + limbs), the quotient's upper H limbs (within 6),
//   Rs = N - v q0 B^(limbs-H), whose upper limbs cancel: |Rs| < 6 v B^(limbs-H),
//   quotient = q0 B^(limbs-H) + Rs r / B^(m+H),
// Rs taken from limb m - 2 on, which costs the quotient less than a unit.
bool Quotient(mp_limb_t* out, std::size_t limbs, const mp_limb_t* x, std::size_t xn,
              std::size_t shift, const mp_limb_t* v, std::size_t m, products::Workspace& work,
              const std::function<void()>& done_with_v) {
  const std::size_t high = limbs / 2 + 2;
  const std::size_t low = limbs - high;
  const std::size_t nn = xn + shift / 64 + 1;
  if (m < low + 2 || nn + high + 2 <= m + limbs) return false;
  const std::size_t rn = high + 2;
  FlintLimbs r = NewFlintLimbs(rn);
  {
    // The reciprocal, of half the precision, takes a good deal less memory
    // than the products after it (55 MB of a 10 MB Encrypt's 71 at most):
    // its blocks are taken in whole huge pages, 7 % of its time, and its
    // working area goes before them.
    const WholeHugePages huge(true);
    Reciprocal(r.get(), v, m, high, work);
    work.Release();
  }
  // q0 from the numerator's limbs that reach limb m + limbs of N r.
  const std::size_t top = m + limbs;
  const std::size_t from = top > rn + 1 ? top - rn - 1 : 0;
  FlintLimbs numerator = NewFlintLimbs(nn - from);
  ShiftedLimbs(numerator.get(), from, nn - from, x, xn, shift);
  const std::size_t q0n = nn - from + rn - (top - from);
  FlintLimbs q0 = NewFlintLimbs(q0n);
  products::Window(q0.get(), top - from, nn - from + rn, numerator.get(), nn - from, r.get(), rn,
                   work);
  numerator.reset();
  // Rs / B^(m-2), in two's complement of `width` limbs: first v q0 B^low
  // over the same limbs (v q0's from at - low), then N's less it.
  const std::size_t width = low + 3;
  const std::size_t at = m - 2;  // the limb of N where it starts
  FlintLimbs rest = NewFlintLimbs(width);
  const std::size_t lo = at - low;
  const std::size_t start = lo > q0n + 1 ? lo - q0n - 1 : 0;
  products::Window(rest.get(), lo - start, lo - start + width, v + start, m - start, q0.get(), q0n,
                   work);
  SubtractFromShifted(rest.get(), width, at, x, xn, shift);
  if (done_with_v) done_with_v();
  const bool negative = Magnitude(rest.get(), width);
  std::size_t wn = width;
  while (wn > 0 && rest[wn - 1] == 0) --wn;
  // out = q0 B^low, then the lower half Rs r / B^(high + 2) added or taken
  // away, modulo B^limbs: the quotient lies below it, whatever q0 B^low and
  // the sum on the way do.
  std::fill_n(out, low, mp_limb_t{0});
  std::copy_n(q0.get(), std::min(q0n, high), out + low);
  if (q0n < high) std::fill_n(out + low + q0n, high - q0n, mp_limb_t{0});
  q0.reset();
  const std::size_t e = high + 2;
  if (wn > 0 && rn + wn > e) {
    const std::size_t tn = std::min(rn + wn - e, limbs);
    FlintLimbs lower = NewFlintLimbs(tn);
    products::Window(lower.get(), e, e + tn, rest.get(), wn, r.get(), rn, work);
    if (negative) {
      mpn_sub(out, out, static_cast<mp_size_t>(limbs), lower.get(), static_cast<mp_size_t>(tn));
    } else {
      mpn_add(out, out, static_cast<mp_size_t>(limbs), lower.get(), static_cast<mp_size_t>(tn));
    }
  }
  return true;
}

}  // namespace kavix
