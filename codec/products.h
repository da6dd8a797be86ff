// Products of large numbers on FLINT's small-prime FFT, with the plan, the
// pointwise scale and the Chinese remaindering of our own: full products,
// an operand transformed once for many products, and the middle of a
// product, which costs about what a product of half the size does. This is
// the one place that knows FLINT's internals, which differ between
// releases; tests hold every plan against GMP's products. Built only with
// FLINT, and run only on processors with x86-64-v3, which FLINT is built for.
#pragma once

#include <gmp.h>

#include <cstddef>

namespace kavix::products {

// How the transforms of a product are laid out: the number of primes, the
// bits of each coefficient, the transform's depth (2^depth points) and the
// points it computes, which is all 2^depth where the product is taken
// cyclically (what lies above them wraps round onto coefficients that are
// not asked for).
struct Plan {
  unsigned profile = 0;  // FLINT's packer for these primes and bits
  unsigned primes = 0;
  unsigned bits = 0;
  unsigned depth = 0;
  std::size_t an = 0;      // the limbs of the operand transformed at each product
  std::size_t bn = 0;      // the limbs of the operand that may be kept
  std::size_t points = 0;  // points computed, a multiple of the block size
  std::size_t stride = 0;  // doubles between two primes' transforms
  std::size_t first = 0;   // the lowest coefficient that counts
  std::size_t lo = 0;      // the window asked for: limbs [lo, hi) of a*b
  std::size_t hi = 0;
};

// Limbs [lo, hi) of a * b, where a has up to `an` limbs and b `bn`
// (both at least one, an + bn below 2^40): a full product where lo is 0
// and hi an + bn, a middle one otherwise.
Plan PlanWindow(std::size_t an, std::size_t bn, std::size_t lo, std::size_t hi);

// The same on one of FLINT's profiles (a number of primes and bits of a
// coefficient), of Profiles(); no primes where it cannot hold the sizes.
// For tests, which hold every profile against GMP.
Plan PlanWindowOn(unsigned profile, std::size_t an, std::size_t bn, std::size_t lo, std::size_t hi);
unsigned Profiles();

// The smallest operand sizes where a product on these transforms is faster
// than GMP's: below them, callers use mpn_mul.
inline constexpr std::size_t kFromLimbs = 1500;

// Whether an operand's transform for the plan is small enough to keep for
// many products. Past that, a product is made one prime at a time, which
// needs the residues of its window and two rows of one prime rather than
// every prime's rows of both operands.
bool Keepable(const Plan& plan);

// An operand's transform, for one plan, kept for many products.
class Transform {
 public:
  // b's transform, b of plan.bn limbs or fewer.
  Transform(const Plan& plan, const mp_limb_t* b, std::size_t bn);
  ~Transform();
  Transform(Transform&& other) noexcept;
  Transform& operator=(Transform&&) = delete;
  Transform(const Transform&) = delete;
  Transform& operator=(const Transform&) = delete;

  [[nodiscard]] const Plan& Planned() const { return plan_; }
  [[nodiscard]] const double* Data() const { return data_; }

 private:
  Plan plan_;
  double* data_;
};

// A working area that products reuse, so that each large one does not fault
// in fresh pages; it grows to the largest product made with it.
class Workspace {
 public:
  Workspace() = default;
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  double* Fit(std::size_t doubles);
  void Release();

 private:
  double* data_ = nullptr;
  std::size_t size_ = 0;
};

// out[0, hi - lo) = limbs [lo, hi) of a * b, where b is transformed for a
// plan of a window that holds this one (plan.lo <= lo, hi <= plan.hi) and
// a has plan.an limbs or fewer. Where lo is above 0, the result may be one
// less than the exact one (a carry from below lo that is not computed),
// never more: W <= exact <= W + 1, modulo 2^(64 (hi - lo)).
void Window(mp_limb_t* out, std::size_t lo, std::size_t hi, const mp_limb_t* a, std::size_t an,
            const Transform& b, Workspace& work);

// The same for a product made once: b is transformed for it alone, and
// below kFromLimbs the window is SmallWindow's.
void Window(mp_limb_t* out, std::size_t lo, std::size_t hi, const mp_limb_t* a, std::size_t an,
            const mp_limb_t* b, std::size_t bn, Workspace& work);

// The window [lo, hi) of a * b by GMP's products (a middle product where
// the window is a good deal shorter than a), as Window: W <= exact <= W + 1.
// `scratch` holds SmallWindowScratch(an, bn) limbs. For operands below
// kFromLimbs, where GMP's products are the faster.
void SmallWindow(mp_limb_t* out, std::size_t lo, std::size_t hi, const mp_limb_t* a, std::size_t an,
                 const mp_limb_t* b, std::size_t bn, mp_limb_t* scratch);
inline std::size_t SmallWindowScratch(std::size_t an, std::size_t bn) {
  return 2 * an + 3 * bn + 8;
}

// out[0, an + bn) = a * b, exactly; either may be longer, out apart from both.
void Multiply(mp_limb_t* out, const mp_limb_t* a, std::size_t an, const mp_limb_t* b,
              std::size_t bn, Workspace& work);

}  // namespace kavix::products
