// Our products on FLINT's transforms against GMP's, at every plan FLINT's
// profiles give (each number of primes and bits of a coefficient, cyclic
// and truncated), with random and all-ones operands and windows at the
// edges: a layout that another FLINT release changed would show here.
#include <gmp.h>

#include <gtest/gtest.h>
#include <cstdlib>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "codec/flint_memory.h"
#include "codec/products.h"
#include "codec/reciprocal.h"
#include "common/cpu.h"

// FLINT's headers want GMP's first.
#include <flint/flint.h>

namespace kavix::products {
namespace {

using Limbs = std::vector<mp_limb_t>;

Limbs Operand(std::mt19937_64& random, std::size_t size, bool ones) {
  Limbs limbs(size);
  for (mp_limb_t& limb : limbs) limb = ones ? ~mp_limb_t{0} : random();
  return limbs;
}

Limbs Exact(const Limbs& a, const Limbs& b) {
  Limbs out(a.size() + b.size());
  if (a.size() >= b.size()) {
    mpn_mul(out.data(), a.data(), static_cast<mp_size_t>(a.size()), b.data(),
            static_cast<mp_size_t>(b.size()));
  } else {
    mpn_mul(out.data(), b.data(), static_cast<mp_size_t>(b.size()), a.data(),
            static_cast<mp_size_t>(a.size()));
  }
  return out;
}

// Limbs [lo, hi) of an an-limb a times a bn-limb b.
struct WindowCase {
  std::size_t an, bn, lo, hi;
};

// Whether `window` is limbs [lo, hi) of `exact`, or one less where lo is
// above 0 (a carry from below that a window does not compute).
bool ExactOrOneLess(Limbs window, const Limbs& exact, std::size_t lo, std::size_t hi) {
  const Limbs expected(exact.begin() + static_cast<std::ptrdiff_t>(lo),
                       exact.begin() + static_cast<std::ptrdiff_t>(hi));
  if (window == expected) return true;
  if (lo == 0) return false;
  mpn_add_1(window.data(), window.data(), static_cast<mp_size_t>(window.size()), 1);
  return window == expected;
}

// Sizes of the smaller operand on both sides of each profile's bound, where
// the plan changes its primes or bits, and the depths between.
constexpr std::array<std::size_t, 18> kSizes = {300,   534,    535,    1500,   2337,   2338,
                                                5000,  9826,   9827,   34662,  34663,  42390,
                                                42391, 132790, 132791, 300000, 582218, 582219};

// Full products on every profile that can hold the sizes, truncated, and
// through the plan that PlanWindow chooses.
TEST(Products, FullProductsAreGmpsOnEveryProfile) {
  if (!ProcessorHasX86V3()) GTEST_SKIP() << "FLINT's transforms cannot run here";
  std::mt19937_64 random(11);
  Workspace work;
  std::set<unsigned> profiles;
  for (const std::size_t bn : kSizes) {
    for (const bool ones : {false, true}) {
      const std::size_t an = bn + bn / 3 + 1;
      const Limbs a = Operand(random, an, ones);
      const Limbs b = Operand(random, bn, ones);
      const Limbs exact = Exact(a, b);
      Limbs out(an + bn);
      Multiply(out.data(), a.data(), an, b.data(), bn, work);
      EXPECT_TRUE(out == exact) << an << " x " << bn << (ones ? ", all ones" : "");
      // The largest sizes on the profile they first fit, the smaller on all.
      for (unsigned profile = 0; profile < Profiles(); ++profile) {
        const Plan plan = PlanWindowOn(profile, an, bn, 0, an + bn);
        if (plan.primes == 0 || (bn > 50000 && profiles.count(profile) != 0)) continue;
        profiles.insert(profile);
        const Transform transform(plan, b.data(), bn);
        Window(out.data(), 0, an + bn, a.data(), an, transform, work);
        EXPECT_TRUE(out == exact) << an << " x " << bn << " on profile " << profile
                                  << (ones ? ", all ones" : "");
      }
    }
  }
  EXPECT_EQ(profiles.size(), Profiles());
}

// A window from a kept transform is the exact one or one less, never more;
// from lo = 0 it is exact. Several operands of different lengths share one
// transform, as the levels of a conversion do.
TEST(Products, WindowsOfAKeptTransformAreExactOrOneLess) {
  if (!ProcessorHasX86V3()) GTEST_SKIP() << "FLINT's transforms cannot run here";
  std::mt19937_64 random(12);
  Workspace work;
  const std::vector<WindowCase> cases = {{3000, 1500, 1501, 3000},
                                         {3000, 1500, 0, 4500},
                                         {3000, 1500, 1, 2},
                                         {3000, 1500, 4499, 4500},
                                         {10001, 5000, 5001, 10001},
                                         {40000, 20007, 20008, 40000},
                                         {250000, 125000, 125001, 250000},
                                         {200000, 90000, 90001, 200000},
                                         {1200000, 500000, 500001, 1200000}};
  for (const WindowCase& c : cases) {
    for (const bool ones : {false, true}) {
      const Limbs b = Operand(random, c.bn, ones);
      const Plan plan = PlanWindow(c.an, c.bn, c.lo, c.hi);
      ASSERT_NE(plan.primes, 0U);
      const Transform transform(plan, b.data(), b.size());
      for (const std::size_t an : {c.an, c.an - c.an / 7}) {
        const Limbs a = Operand(random, an, ones);
        const std::size_t hi = std::min(c.hi, an + c.bn);
        if (hi <= c.lo) continue;
        Limbs window(hi - c.lo);
        Window(window.data(), c.lo, hi, a.data(), an, transform, work);
        EXPECT_TRUE(ExactOrOneLess(window, Exact(a, b), c.lo, hi))
            << c.an << " x " << c.bn << " [" << c.lo << ", " << hi << "), a of " << an
            << (ones ? ", all ones" : "");
      }
    }
  }
}

// Windows by GMP's products, its middle product among them, at the sizes of
// the small levels: exact or one less, wherever the window lies in the
// product, whichever operand is the longer.
TEST(Products, SmallWindowsAreExactOrOneLess) {
  std::mt19937_64 random(15);
  const std::vector<WindowCase> cases = {
      {40, 20, 21, 40},     {40, 20, 0, 60},      {40, 20, 1, 3},       {40, 20, 59, 60},
      {41, 20, 19, 41},     {300, 150, 151, 300}, {300, 150, 100, 300}, {301, 149, 152, 450},
      {150, 300, 151, 300}, {1, 1, 0, 2},         {2, 1, 1, 2},         {1400, 700, 701, 1400},
      {300, 150, 0, 40}};
  for (const WindowCase& c : cases) {
    for (const bool ones : {false, true}) {
      const Limbs a = Operand(random, c.an, ones);
      const Limbs b = Operand(random, c.bn, ones);
      Limbs scratch(SmallWindowScratch(c.an, c.bn));
      Limbs window(c.hi - c.lo);
      SmallWindow(window.data(), c.lo, c.hi, a.data(), c.an, b.data(), c.bn, scratch.data());
      EXPECT_TRUE(ExactOrOneLess(window, Exact(a, b), c.lo, c.hi))
          << c.an << " x " << c.bn << " [" << c.lo << ", " << c.hi << ")"
          << (ones ? ", all ones" : "");
    }
  }
}

// Products too large for their transforms to be kept are made one prime at
// a time: one-off windows, full products and squares, against GMP's. The
// windows take plans of 4 to 7 primes, whose coefficients are packed in 2
// to 4 pieces.
TEST(Products, ProductsMadeOnePrimeAtATimeAreGmps) {
  if (!ProcessorHasX86V3()) GTEST_SKIP() << "FLINT's transforms cannot run here";
  std::mt19937_64 random(14);
  Workspace work;
  const std::vector<WindowCase> cases = {
      {600000, 300000, 300001, 600000},   {600000, 300000, 0, 900000},
      {700001, 200003, 899999, 900004},   {450000, 450000, 1, 2},
      {1000000, 500000, 500000, 1000000}, {1400000, 700000, 700000, 1400000}};
  for (const WindowCase& c : cases) {
    for (const bool ones : {false, true}) {
      ASSERT_FALSE(Keepable(PlanWindow(c.an, c.bn, c.lo, c.hi))) << c.an << " x " << c.bn;
      const Limbs a = Operand(random, c.an, ones);
      const Limbs b = Operand(random, c.bn, ones);
      Limbs window(c.hi - c.lo);
      Window(window.data(), c.lo, c.hi, a.data(), c.an, b.data(), c.bn, work);
      EXPECT_TRUE(ExactOrOneLess(window, Exact(a, b), c.lo, c.hi))
          << c.an << " x " << c.bn << " [" << c.lo << ", " << c.hi << ")"
          << (ones ? ", all ones" : "");
    }
  }
  for (const bool ones : {false, true}) {
    const Limbs a = Operand(random, 420000, ones);
    ASSERT_FALSE(Keepable(PlanWindow(a.size(), a.size(), 0, 2 * a.size())));
    Limbs square(2 * a.size());
    Multiply(square.data(), a.data(), a.size(), a.data(), a.size(), work);
    EXPECT_TRUE(square == Exact(a, a)) << (ones ? "all ones" : "random");
  }
}

// A block that FLINT asks to be cleared is all zeros, also where it is one
// that was freed, written all over, and kept for the thread's next blocks,
// and where blocks take whole huge pages.
TEST(Products, ClearedBlocksAreZerosWhenKept) {
  for (const bool whole : {false, true}) {
    const WholeHugePages huge(whole);
    for (const std::size_t size : {std::size_t{600} << 10, std::size_t{1500} << 10,
                                   std::size_t{3} << 20, std::size_t{6} << 20}) {
      auto* dirty = static_cast<unsigned char*>(flint_malloc(size));
      std::memset(dirty, 0xA5, size);
      flint_free(dirty);
      auto* cleared = static_cast<unsigned char*>(flint_calloc(size, 1));
      EXPECT_TRUE(std::all_of(cleared, cleared + size, [](unsigned char c) { return c == 0; }))
          << size << (whole ? " in whole huge pages" : "");
      flint_free(cleared);
    }
    ReleaseFlintBlocks();
    EXPECT_EQ(FlintBlocksMapped(), 0U);
  }
}

// A file of 300 MB makes numbers of 37.5 million limbs: every product it
// needs has a plan on the fast packers.
TEST(Products, TheLargestInputsHaveAPlan) {
  if (!ProcessorHasX86V3()) GTEST_SKIP() << "FLINT's transforms cannot run here";
  for (const std::size_t limbs : {std::size_t{37500000}, std::size_t{75000000}}) {
    const Plan plan = PlanWindow(limbs, limbs / 2, limbs / 2 + 1, limbs);
    EXPECT_NE(plan.primes, 0U) << limbs;
    EXPECT_LE(plan.depth, 27U) << limbs;
  }
}

// Newton's reciprocal and quotient on these products, against GMP's
// division: within 3 of the floor either way, at precisions on both sides
// of the basecase and of the transforms' threshold, for random divisors and
// for powers of 5 (the conversions' divisors), shifted numerators included.
TEST(Products, NewtonsQuotientIsWithinThreeOfGmps) {
  if (!ProcessorHasX86V3()) GTEST_SKIP() << "FLINT's transforms cannot run here";
  std::mt19937_64 random(13);
  Workspace work;
  const auto within = [](mpz_srcptr a, mpz_srcptr b) {
    mpz_t d;
    mpz_init(d);
    mpz_sub(d, a, b);
    const bool close = mpz_cmpabs_ui(d, 3) <= 0;
    mpz_clear(d);
    return close;
  };
  for (const std::size_t limbs : {30U, 41U, 100U, 3000U, 7001U, 40000U, 200000U}) {
    for (const bool five : {false, true}) {
      mpz_t v;
      mpz_t x;
      mpz_t exact;
      mpz_t got;
      mpz_inits(v, x, exact, got, nullptr);
      const std::size_t m = limbs * 7 / 10;
      if (five) {
        mpz_ui_pow_ui(v, 5, static_cast<unsigned long>(m * 64 * 43 / 100));
      } else {
        const Limbs vl = Operand(random, m, false);
        mpz_import(v, vl.size(), -1, sizeof(mp_limb_t), 0, 0, vl.data());
      }
      const std::size_t vn = mpz_size(v);
      // The reciprocal: floor(B^(vn + limbs) / v).
      Limbs r(limbs + 2);
      Reciprocal(r.data(), mpz_limbs_read(v), vn, limbs, work);
      mpz_import(got, r.size(), -1, sizeof(mp_limb_t), 0, 0, r.data());
      mpz_set_ui(exact, 1);
      mpz_mul_2exp(exact, exact, static_cast<mp_bitcnt_t>(64 * (vn + limbs)));
      mpz_fdiv_q(exact, exact, v);
      EXPECT_TRUE(within(got, exact)) << "reciprocal, " << limbs << (five ? ", 5^k" : "");
      // The quotient of a numerator just below v B^limbs, shifted by bits.
      const std::size_t shift = 64 * limbs / 3 + 17;
      mpz_mul_2exp(x, v, static_cast<mp_bitcnt_t>(64 * limbs - shift));
      mpz_sub_ui(x, x, 12345);
      mpz_t numerator;
      mpz_init(numerator);
      mpz_mul_2exp(numerator, x, static_cast<mp_bitcnt_t>(shift));
      mpz_fdiv_q(exact, numerator, v);
      mpz_clear(numerator);
      Limbs q(limbs);
      ASSERT_TRUE(Quotient(q.data(), limbs, mpz_limbs_read(x), mpz_size(x), shift,
                           mpz_limbs_read(v), vn, work));
      mpz_import(got, q.size(), -1, sizeof(mp_limb_t), 0, 0, q.data());
      EXPECT_TRUE(within(got, exact)) << "quotient, " << limbs << (five ? ", 5^k" : "");
      mpz_clears(v, x, exact, got, nullptr);
    }
  }
}

}  // namespace
}  // namespace kavix::products
