// Products on FLINT's small-prime FFT (fft_small), which FLINT 3.1 installs
// but does not document: its context of primes and twiddle tables, its
// packers of limbs into coefficients modulo each prime (reached through the
// context's profiles), its truncated transforms and its pointwise product.
// The plan, the scale, the packer of one prime and the Chinese remaindering
// back to limbs are ours, so that an operand's transform can be kept and
// only a window of the product computed. Compiled for x86-64-v3, as FLINT
// is: this file uses no template or inline function that a file built for
// any x86-64 could share (only its own types and C functions), so that no
// code built here is ever chosen for another caller.
#include "codec/products.h"

#include <immintrin.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/flint_memory.h"

// FLINT's headers want GMP's first.
#include <flint/fft_small.h>
#include <flint/flint.h>
#include <flint/mpn_extras.h>
#include <flint/nmod.h>

// GMP's middle product, which libgmp exports but does not declare:
// {r, an - bn + 3} = the sum of a_i b_j B^(i + j - bn + 1) over the i + j
// from bn - 1 to an - 1 (an >= bn >= 1). A shared libgmp binds it weakly,
// so that one without it still loads, and full products are made instead.
#if defined(__ELF__)
#define KAVIX_WEAK __attribute__((weak))
#else
#define KAVIX_WEAK
#endif
// NOLINTNEXTLINE(bugprone-reserved-identifier,readability-identifier-naming): GMP's name
extern "C" void __gmpn_mulmid(mp_ptr r, mp_srcptr a, mp_size_t an, mp_srcptr b,
                              mp_size_t bn) KAVIX_WEAK;
#undef KAVIX_WEAK

namespace kavix::products {

// Throws std::bad_alloc: defined where the code is built for any x86-64.
[[noreturn]] void OutOfMemory();

namespace {

constexpr std::size_t kBlock = BLK_SZ;

// Whether libgmp has its middle product: a static one always does.
#if defined(__ELF__)
bool HaveMiddleProduct() { return &__gmpn_mulmid != nullptr; }
#else
constexpr bool HaveMiddleProduct() { return true; }
#endif

std::size_t Min(std::size_t a, std::size_t b) { return a < b ? a : b; }
std::size_t Max(std::size_t a, std::size_t b) { return a > b ? a : b; }
std::size_t CeilDiv(std::size_t a, std::size_t b) { return (a + b - 1) / b; }
std::size_t RoundUp(std::size_t a, std::size_t b) { return CeilDiv(a, b) * b; }
unsigned CeilLog2(std::size_t a) {
  unsigned depth = 0;
  while ((std::size_t{1} << depth) < a) ++depth;
  return depth;
}

mpn_ctx_struct* Context() { return get_default_mpn_ctx(); }

// The limbs of the Chinese remaindering for `primes` primes: the product of
// the primes and each cofactor, which hold a few times their product.
std::size_t CrtLimbs(unsigned primes) { return Context()->crts[primes - 1].coeff_len; }

// The coefficients of an operand of `limbs` limbs.
std::size_t Coefficients(std::size_t limbs, unsigned bits) { return CeilDiv(64 * limbs, bits); }

// The lowest coefficient whose part of the product reaches limb `lo`: those
// below it add up to less than one unit of that limb, so leaving them out
// takes at most one carry away.
std::size_t FirstCoefficient(std::size_t lo, unsigned bits, std::size_t crt_limbs) {
  const std::size_t reach = 64 * (crt_limbs + 1);
  return 64 * lo > reach ? (64 * lo - reach) / bits : 0;
}

// The time of a plan, in the units of one transform's butterfly: three
// transforms (the kept operand's counted too, as its plan is the same) of
// `points` of 2^depth, FLINT's measure of truncation, and the remaindering
// of the coefficients asked for, whose products modulo the primes grow as
// the square of their number (measured from 4 to 8 primes).
double Cost(unsigned primes, unsigned depth, std::size_t points, std::size_t coefficients) {
  const double ratio = static_cast<double>(points) / static_cast<double>(std::size_t{1} << depth);
  const double transforms =
      3.0 * (1.0 - 0.25 * ratio) * primes * depth * static_cast<double>(points);
  const double crt = 1.5 * primes * primes * static_cast<double>(coefficients);
  return transforms + crt;
}

// 1 / (the product of the primes below l) modulo prime l.
std::uint64_t BelowInverse(unsigned l);

// The pointwise factor of prime `l`: the inverse of 2^depth (the inverse
// transform's scale) over the product of the primes below l, which the
// remaindering's digit of that prime wants.
std::uint64_t Scale(const Plan& plan, unsigned l) {
  const nmod_t& mod = Context()->ffts[l].mod;
  return nmod_mul(BelowInverse(l), nmod_inv(nmod_pow_ui(2, plan.depth, mod), mod), mod);
}

double* NewDoubles(std::size_t count) {
  auto* data = static_cast<double*>(flint_aligned_alloc(4096, count * sizeof(double)));
  if (data == nullptr) OutOfMemory();
  return data;
}

// `limbs` limbs (up to the plan's `planned`) as coefficients modulo each
// prime, into `data`, by FLINT's packer of all the plan's primes at once.
void Pack(const Plan& plan, double* data, const mp_limb_t* limbs, std::size_t count,
          std::size_t planned) {
  mpn_ctx_struct* context = Context();
  const profile_entry_struct& profile = context->profiles[plan.profile];
  const unsigned bits = plan.bits;
  const std::size_t trunc = RoundUp(Coefficients(planned, bits), kBlock);
  const std::size_t rounding = bits % 8 == 0 ? 4 : bits % 4 == 0 ? 8 : 16;
  std::size_t stop_easy = 64 * count > 33 ? Min(trunc, (64 * count - 33) / bits) : 0;
  stop_easy &= ~(rounding - 1);
  const std::size_t stop_hard = Min(trunc, (64 * count + bits - 1) / bits);
  profile.to_ffts(context->ffts, data, plan.stride, limbs, count, trunc,
                  context->vec_two_pow_tab[CeilDiv(plan.primes, VEC_SZ) - 1], 0, stop_easy,
                  stop_easy, stop_hard);
}

// Prime l's row of packed coefficients, transformed in place.
void Transformed(const Plan& plan, unsigned l, double* row, std::size_t planned) {
  sd_fft_lctx_t local;
  sd_fft_lctx_init(local, Context()->ffts + l, plan.depth);
  sd_fft_lctx_fft_trunc(local, row, plan.depth, RoundUp(Coefficients(planned, plan.bits), kBlock),
                        plan.points);
}

// `limbs` limbs (up to the plan's `planned`) as coefficients modulo each
// prime, transformed, into `data`.
void Forward(const Plan& plan, double* data, const mp_limb_t* limbs, std::size_t count,
             std::size_t planned) {
  Pack(plan, data, limbs, count, planned);
  for (unsigned l = 0; l < plan.primes; ++l) Transformed(plan, l, data + l * plan.stride, planned);
}

// Prime l's row of a's transform times b's (a's own where b is null: a
// square), pointwise and scaled, transformed back, in a's.
void BackwardPrime(const Plan& plan, unsigned l, double* a, const double* b) {
  sd_fft_lctx_t local;
  sd_fft_lctx_init(local, Context()->ffts + l, plan.depth);
  if (b == nullptr) {
    sd_fft_lctx_point_sqr(local, a, Scale(plan, l), plan.depth);
  } else {
    sd_fft_lctx_point_mul(local, a, b, Scale(plan, l), plan.depth);
  }
  sd_fft_lctx_ifft_trunc(local, a, plan.depth, plan.points);
}

// The same for every prime's row.
void Backward(const Plan& plan, double* a, const double* b) {
  for (unsigned l = 0; l < plan.primes; ++l) {
    BackwardPrime(plan, l, a + l * plan.stride, b == nullptr ? nullptr : b + l * plan.stride);
  }
}

// The limbs that hold a number below the product of k of FLINT's primes,
// each below 2^50.
constexpr unsigned LimbsOfPrimes(unsigned k) { return (50 * k + 63) / 64; }

// A constant modulo prime p within [-p/2, p/2], as the products modulo p
// want it, in every lane.
__m256d Balanced(std::uint64_t value, std::uint64_t p) {
  return _mm256_set1_pd(value > p / 2 ? -static_cast<double>(p - value)
                                      : static_cast<double>(value));
}

// What the remaindering needs of FLINT's primes, made once for the process:
// they are fixed, whatever its context holds at the time. With P_j the
// product of the primes below j, a coefficient is the number d_0 + d_1 P_1
// + d_2 P_2 + ..., each digit d_i within [0, p_i) (Garner's mixed radix);
// prime i's residue, scaled by the inverse of P_i in its pointwise
// product, is d_i less the sum of d_j P_j / P_i over j < i.
struct Primes {
  std::uint64_t n[MPN_CTX_NCRTS];
  __m256d p[MPN_CTX_NCRTS], pinv[MPN_CTX_NCRTS];
  std::uint64_t below_inverse[MPN_CTX_NCRTS];   // 1 / P_i modulo p_i
  __m256d digit[MPN_CTX_NCRTS][MPN_CTX_NCRTS];  // [i][j]: -P_j / P_i modulo p_i
};

const Primes& TheirConstants() {
  static const Primes primes = [] {
    Primes made{};
    const mpn_ctx_struct* context = Context();
    for (unsigned i = 0; i < MPN_CTX_NCRTS; ++i) {
      const nmod_t& mod = context->ffts[i].mod;
      made.n[i] = mod.n;
      made.p[i] = _mm256_set1_pd(context->ffts[i].p);
      made.pinv[i] = _mm256_set1_pd(context->ffts[i].pinv);
      std::uint64_t below = 1;  // P_j modulo p_i
      std::uint64_t powers[MPN_CTX_NCRTS];
      for (unsigned j = 0; j < i; ++j) {
        powers[j] = below;
        below = nmod_mul(below, context->ffts[j].mod.n % mod.n, mod);
      }
      made.below_inverse[i] = nmod_inv(below, mod);
      for (unsigned j = 0; j < i; ++j) {
        made.digit[i][j] =
            Balanced(nmod_neg(nmod_mul(powers[j], made.below_inverse[i], mod), mod), mod.n);
      }
    }
    return made;
  }();
  return primes;
}

std::uint64_t BelowInverse(unsigned l) { return TheirConstants().below_inverse[l]; }

// a within (-p, p) (FLINT's reduction), from any a below 2^53.
inline __m256d Centred(__m256d a, __m256d p, __m256d pinv) {
  constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
  return _mm256_fnmadd_pd(_mm256_round_pd(_mm256_mul_pd(a, pinv), kNearest), p, a);
}

// a b modulo p within (-9/8 p, 9/8 p), for |a b| below 2 p^2: FLINT's
// product modulo its primes, in which the fused multiply-subtract gives
// the rounded product's error exactly.
inline __m256d MulMod(__m256d a, __m256d b, __m256d p, __m256d pinv) {
  constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
  const __m256d high = _mm256_mul_pd(a, b);
  const __m256d q = _mm256_round_pd(_mm256_mul_pd(high, pinv), kNearest);
  const __m256d low = _mm256_fmsub_pd(a, b, high);
  return _mm256_add_pd(_mm256_fnmadd_pd(q, p, high), low);
}

// The digits of the coefficients [from, to) of one block, given each
// prime's residues in rows[l]: as doubles in `value`, for the primes that
// follow, and as integers in `digits`. Prime after prime over the block,
// so that each step waits on digits made well before.
template <unsigned NP>
void MixedRadix(const Primes& primes, const double* const (&rows)[NP], std::size_t from,
                std::size_t to, double (&value)[NP][kBlock], std::uint64_t (&digits)[NP][kBlock]) {
  // A value within [0, 2^52) into its integer: the low bits of its sum with
  // 2^52.
  const __m256d two52 = _mm256_set1_pd(0x1p52);
  const __m256i bits52 = _mm256_castpd_si256(two52);
  const __m256d zero = _mm256_setzero_pd();
  from &= ~std::size_t{3};
#pragma GCC unroll 1
  for (unsigned i = 0; i < NP; ++i) {
    const __m256d p = primes.p[i];
    const __m256d pinv = primes.pinv[i];
    __m256d factor[NP];
    for (unsigned j = 0; j < i; ++j) factor[j] = primes.digit[i][j];
    for (std::size_t c = from; c < to; c += 4) {
      __m256d t = Centred(_mm256_loadu_pd(rows[i] + c), p, pinv);
      // At most four products, each within (-9/8 p, 9/8 p), before the sum
      // is brought back within (-p, p): doubles hold it exactly.
#pragma GCC unroll 8
      for (unsigned j = 0; j < i; ++j) {
        t = _mm256_add_pd(t, MulMod(_mm256_load_pd(value[j] + c), factor[j], p, pinv));
        if (j % 4 == 3) t = Centred(t, p, pinv);
      }
      t = Centred(t, p, pinv);
      t = _mm256_add_pd(t, _mm256_and_pd(_mm256_cmp_pd(t, zero, _CMP_LT_OQ), p));
      _mm256_store_pd(value[i] + c, t);
      _mm256_store_si256(reinterpret_cast<__m256i*>(digits[i] + c),
                         _mm256_xor_si256(_mm256_castpd_si256(_mm256_add_pd(t, two52)), bits52));
    }
  }
}

// The steps below are written in the processor's instructions: GCC keeps
// neither 128-bit sums nor the carry flag of its add-with-carry intrinsic
// in registers from one limb to the next, and spilling them took twice the
// time of the whole remaindering.
#define KAVIX_FIRST "mulx %[v0], %[v0], %[ha]\n\tadd %[d], %[v0]\n\t"
#define KAVIX_NEXT(i, held, made) \
  "mulx %[v" #i "], %[v" #i "], %[" #made "]\n\tadc %[" #held "], %[v" #i "]\n\t"

// v[0, K) = the low limbs of v[0, K) p + d; its top limb returned.
template <unsigned K>
// NOLINTNEXTLINE(readability-non-const-parameter): the instructions write v
__attribute__((always_inline)) inline mp_limb_t MulAddLimb(mp_limb_t* v, mp_limb_t p, mp_limb_t d) {
  mp_limb_t top = 0;
  mp_limb_t spare = 0;
  if constexpr (K == 1) {
    __asm__(KAVIX_FIRST "adc $0, %[ha]"
            : [v0] "+r"(v[0]), [ha] "=&r"(top)
            : [d] "r"(d), "d"(p)
            : "cc");
  } else if constexpr (K == 2) {
    __asm__(KAVIX_FIRST KAVIX_NEXT(1, ha, hb) "adc $0, %[hb]"
            : [v0] "+r"(v[0]), [v1] "+r"(v[1]), [ha] "=&r"(spare), [hb] "=&r"(top)
            : [d] "r"(d), "d"(p)
            : "cc");
  } else if constexpr (K == 3) {
    __asm__(KAVIX_FIRST KAVIX_NEXT(1, ha, hb) KAVIX_NEXT(2, hb, ha) "adc $0, %[ha]"
            : [v0] "+r"(v[0]), [v1] "+r"(v[1]), [v2] "+r"(v[2]), [ha] "=&r"(top), [hb] "=&r"(spare)
            : [d] "r"(d), "d"(p)
            : "cc");
  } else if constexpr (K == 4) {
    __asm__(KAVIX_FIRST KAVIX_NEXT(1, ha, hb) KAVIX_NEXT(2, hb, ha)
                KAVIX_NEXT(3, ha, hb) "adc $0, %[hb]"
            : [v0] "+r"(v[0]), [v1] "+r"(v[1]), [v2] "+r"(v[2]), [v3] "+r"(v[3]), [ha] "=&r"(spare),
              [hb] "=&r"(top)
            : [d] "r"(d), "d"(p)
            : "cc");
  } else if constexpr (K == 5) {
    __asm__(KAVIX_FIRST KAVIX_NEXT(1, ha, hb) KAVIX_NEXT(2, hb, ha) KAVIX_NEXT(3, ha, hb)
                KAVIX_NEXT(4, hb, ha) "adc $0, %[ha]"
            : [v0] "+r"(v[0]), [v1] "+r"(v[1]), [v2] "+r"(v[2]), [v3] "+r"(v[3]), [v4] "+r"(v[4]),
              [ha] "=&r"(top), [hb] "=&r"(spare)
            : [d] "r"(d), "d"(p)
            : "cc");
  } else {
    static_assert(K == 6);
    __asm__(KAVIX_FIRST KAVIX_NEXT(1, ha, hb) KAVIX_NEXT(2, hb, ha) KAVIX_NEXT(3, ha, hb)
                KAVIX_NEXT(4, hb, ha) KAVIX_NEXT(5, ha, hb) "adc $0, %[hb]"
            : [v0] "+r"(v[0]), [v1] "+r"(v[1]), [v2] "+r"(v[2]), [v3] "+r"(v[3]), [v4] "+r"(v[4]),
              [v5] "+r"(v[5]), [ha] "=&r"(spare), [hb] "=&r"(top)
            : [d] "r"(d), "d"(p)
            : "cc");
  }
  return top;
}
#undef KAVIX_FIRST
#undef KAVIX_NEXT

// a[0, W) += s[0, W), the carry out dropped.
#define KAVIX_ADC(i) "adc %[s" #i "], %[a" #i "]\n\t"
template <unsigned W>
// NOLINTNEXTLINE(readability-non-const-parameter): the instructions write a
__attribute__((always_inline)) inline void AddLimbs(mp_limb_t* a, const mp_limb_t* s) {
  if constexpr (W == 5) {
    __asm__("add %[s0], %[a0]\n\t" KAVIX_ADC(1) KAVIX_ADC(2) KAVIX_ADC(3) KAVIX_ADC(4)
            : [a0] "+r"(a[0]), [a1] "+r"(a[1]), [a2] "+r"(a[2]), [a3] "+r"(a[3]), [a4] "+r"(a[4])
            : [s0] "rm"(s[0]), [s1] "rm"(s[1]), [s2] "rm"(s[2]), [s3] "rm"(s[3]), [s4] "rm"(s[4])
            : "cc");
  } else if constexpr (W == 6) {
    __asm__("add %[s0], %[a0]\n\t" KAVIX_ADC(1) KAVIX_ADC(2) KAVIX_ADC(3) KAVIX_ADC(4) KAVIX_ADC(5)
            : [a0] "+r"(a[0]), [a1] "+r"(a[1]), [a2] "+r"(a[2]), [a3] "+r"(a[3]), [a4] "+r"(a[4]),
              [a5] "+r"(a[5])
            : [s0] "rm"(s[0]), [s1] "rm"(s[1]), [s2] "rm"(s[2]), [s3] "rm"(s[3]), [s4] "rm"(s[4]),
              [s5] "rm"(s[5])
            : "cc");
  } else if constexpr (W == 7) {
    __asm__("add %[s0], %[a0]\n\t" KAVIX_ADC(1) KAVIX_ADC(2) KAVIX_ADC(3) KAVIX_ADC(4) KAVIX_ADC(5)
                KAVIX_ADC(6)
            : [a0] "+r"(a[0]), [a1] "+r"(a[1]), [a2] "+r"(a[2]), [a3] "+r"(a[3]), [a4] "+r"(a[4]),
              [a5] "+r"(a[5]), [a6] "+r"(a[6])
            : [s0] "rm"(s[0]), [s1] "rm"(s[1]), [s2] "rm"(s[2]), [s3] "rm"(s[3]), [s4] "rm"(s[4]),
              [s5] "rm"(s[5]), [s6] "rm"(s[6])
            : "cc");
  } else {
    static_assert(W == 8);
    __asm__("add %[s0], %[a0]\n\t" KAVIX_ADC(1) KAVIX_ADC(2) KAVIX_ADC(3) KAVIX_ADC(4) KAVIX_ADC(5)
                KAVIX_ADC(6) KAVIX_ADC(7)
            : [a0] "+r"(a[0]), [a1] "+r"(a[1]), [a2] "+r"(a[2]), [a3] "+r"(a[3]), [a4] "+r"(a[4]),
              [a5] "+r"(a[5]), [a6] "+r"(a[6]), [a7] "+r"(a[7])
            : [s0] "rm"(s[0]), [s1] "rm"(s[1]), [s2] "rm"(s[2]), [s3] "rm"(s[3]), [s4] "rm"(s[4]),
              [s5] "rm"(s[5]), [s6] "rm"(s[6]), [s7] "rm"(s[7])
            : "cc");
  }
}
#undef KAVIX_ADC

// v = d_I + p_I v, where v is below the product of the primes above I and
// has the limbs that product needs: step I of the number from the innermost
// digit out, d_0 + p_0 (d_1 + p_1 (... + p_(NP-2) d_(NP-1))).
template <unsigned NP, unsigned I>
__attribute__((always_inline)) inline void Horner(mp_limb_t* v, const std::uint64_t* n,
                                                  const std::uint64_t (&digits)[NP][kBlock],
                                                  std::size_t j) {
  constexpr unsigned kBefore = LimbsOfPrimes(NP - 1 - I);
  constexpr unsigned kAfter = LimbsOfPrimes(NP - I);
  const mp_limb_t top = MulAddLimb<kBefore>(v, n[I], digits[I][j]);
  // Below the product of the primes: nothing is left where no limb is added.
  if constexpr (kAfter > kBefore) v[kBefore] = top;
  if constexpr (I > 0) Horner<NP, I - 1>(v, n, digits, j);
}

// The window [lo, hi) of a sum of numbers at increasing limbs, each number
// added where it starts into the W limbs from there, held in registers:
// the limbs below it are final once it is there, as no later number reaches
// them, and go out then. The sum from any limb on is less than 2^(64 W).
template <unsigned W>
class Accumulator {
 public:
  Accumulator(mp_limb_t* out, std::size_t lo, std::size_t hi, std::size_t at)
      : out_(out), lo_(lo), hi_(hi), at_(at) {}

  // `value` shifted left by `shift` bits (below 64) at limb `limb`, from
  // the current limb on.
  __attribute__((always_inline)) void Add(std::size_t limb, const mp_limb_t (&value)[W - 1],
                                          unsigned shift) {
    switch (limb - at_) {
      case 0:
        break;
      case 1:
        Advance<1>();
        break;
      case 2:
        Advance<2>();
        break;
      case 3:
        Advance<3>();
        break;
      default:
        while (at_ < limb) Advance<1>();
    }
    mp_limb_t shifted[W];
    shifted[0] = value[0] << shift;
#pragma GCC unroll 8
    for (unsigned i = 1; i < W - 1; ++i) shifted[i] = Join(value[i], value[i - 1], shift);
    shifted[W - 1] = Join(0, value[W - 2], shift);
    AddLimbs<W>(sum_, shifted);
  }

  // The rest of the window.
  void Finish() {
    for (unsigned i = 0; i < W; ++i) Out(at_ + i, sum_[i]);
    for (std::size_t limb = Max(lo_, at_ + W); limb < hi_; ++limb) out_[limb - lo_] = 0;
  }

 private:
  // The high limb of (high, low) shifted left by `shift`.
  static mp_limb_t Join(mp_limb_t high, mp_limb_t low, unsigned shift) {
    return (high << shift) | (low >> 1 >> (63 - shift));
  }

  void Out(std::size_t limb, mp_limb_t value) {
    if (limb >= lo_ && limb < hi_) out_[limb - lo_] = value;
  }

  template <unsigned D>
  __attribute__((always_inline)) void Advance() {
#pragma GCC unroll 8
    for (unsigned i = 0; i < D; ++i) Out(at_ + i, sum_[i]);
#pragma GCC unroll 8
    for (unsigned i = 0; i + D < W; ++i) sum_[i] = sum_[i + D];
#pragma GCC unroll 8
    for (unsigned i = W - D; i < W; ++i) sum_[i] = 0;
    at_ += D;
  }

  mp_limb_t* out_;
  std::size_t lo_, hi_;
  std::size_t at_;  // the limb of sum_[0]
  mp_limb_t sum_[W] = {};
};

// The limbs [lo, hi) of the sum of the coefficients [first, last) of the
// transform's result in `data` (or of their residues kept), each at its bit
// offset.
template <unsigned NP, unsigned N>
void Remainder(const Plan& plan, const double* data, const double* kept, std::size_t first,
               std::size_t last,
               mp_limb_t* out) {  // NOLINT(readability-non-const-parameter): the sum writes it
  static_assert(LimbsOfPrimes(NP) <= N);
  const Primes& primes = TheirConstants();
  std::uint64_t n[NP];
  for (unsigned l = 0; l < NP; ++l) n[l] = primes.n[l];
  alignas(32) double value[NP][kBlock];
  alignas(32) std::uint64_t digits[NP][kBlock];
  const std::size_t bits = plan.bits;
  // A coefficient is below the product of the primes, 2^(64 N), and the
  // sum of those that reach a limb is less than twice it.
  Accumulator<N + 1> sum(out, plan.lo, plan.hi, first * bits / 64);
  for (std::size_t block = first / kBlock; block * kBlock < last; ++block) {
    const double* rows[NP];
    for (unsigned l = 0; l < NP; ++l) {
      rows[l] = kept != nullptr
                    ? kept + ((block - first / kBlock) * NP + l) * kBlock
                    : sd_fft_ctx_blk_index(const_cast<double*>(data) + l * plan.stride, block);
    }
    const std::size_t from = Max(first, block * kBlock) - block * kBlock;
    const std::size_t to = Min(last, (block + 1) * kBlock) - block * kBlock;
    MixedRadix<NP>(primes, rows, from, to, value, digits);
    for (std::size_t j = from; j < to; ++j) {
      mp_limb_t v[N] = {};
      v[0] = digits[NP - 1][j];
      Horner<NP, NP - 2>(v, n, digits, j);
      const std::size_t bit = (block * kBlock + j) * bits;
      sum.Add(bit / 64, v, static_cast<unsigned>(bit % 64));
    }
  }
  sum.Finish();
}

// `kept`: the residues of each block from the first one, prime after prime
// (those of one prime at a time); where it is null, they are read from the
// transform's result in `data`.
void RemainderAll(const Plan& plan, const double* data, const double* kept, std::size_t first,
                  std::size_t last, mp_limb_t* out) {
  switch (plan.primes) {
    case 4:
      return Remainder<4, 4>(plan, data, kept, first, last, out);
    case 5:
      return Remainder<5, 4>(plan, data, kept, first, last, out);
    case 6:
      return Remainder<6, 5>(plan, data, kept, first, last, out);
    case 7:
      return Remainder<7, 6>(plan, data, kept, first, last, out);
    default:
      return Remainder<8, 7>(plan, data, kept, first, last, out);
  }
}

// One past the highest coefficient whose part of the product starts below
// limb hi: those above it add only to limbs past the window.
std::size_t LastCoefficient(const Plan& plan) {
  return Min(CeilDiv(64 * plan.hi, plan.bits), plan.points);
}

// The window of the plan from the transformed product in `data`, or from
// its residues kept prime by prime.
void Gather(const Plan& plan, mp_limb_t* out, const double* data, const double* kept) {
  const std::size_t last = LastCoefficient(plan);
  if (plan.first < last) {
    RemainderAll(plan, data, kept, plan.first, last, out);
  } else {
    std::memset(out, 0, (plan.hi - plan.lo) * sizeof(mp_limb_t));
  }
}

// The window of the plan from a's and b's transforms, the result in `a`'s.
void Collect(const Plan& plan, mp_limb_t* out, double* a, const double* b) {
  Backward(plan, a, b);
  Gather(plan, out, a, nullptr);
}

// From this size of a product's transforms (of all its primes, both
// operands) on, it is made one prime at a time: the operands' two rows of
// that prime, and the residues of the window's coefficients only, rather
// than every prime's rows of both. At 1.25M limbs a window of half of them
// takes 22 MB rather than 59; our packer of one prime (PackPrime) costs
// about what FLINT's packer of all does for each prime.
constexpr std::size_t kByPrimesFromBytes = std::size_t{16} << 20;

bool ByPrimes(const Plan& plan) {
  return std::size_t{2} * plan.primes * plan.stride * sizeof(double) >= kByPrimesFromBytes;
}

// FLINT keeps each prime's tables of roots of unity for the deepest
// transform it made, half a row of that depth for each prime: 28 MB for 7
// primes at 2^20 points. Products made one prime at a time give them back
// past this depth once they are done with the prime, so that one prime's
// deep tables are held at a time; making them again costs about 2 % of the
// product.
constexpr unsigned kTablesKeptToDepth = 16;

void ShrinkTables(unsigned l) {
  sd_fft_ctx_struct& prime = Context()->ffts[l];
  while (prime.w2tab_depth > kTablesKeptToDepth) {
    --prime.w2tab_depth;
    flint_aligned_free(prime.w2tab[prime.w2tab_depth]);
    prime.w2tab[prime.w2tab_depth] = nullptr;
  }
}

// Bits [at, at + width) of the `count` limbs, width at most 48; zeros past
// their end.
std::uint64_t BitsAt(const mp_limb_t* limbs, std::size_t count, std::size_t at, unsigned width) {
  const std::size_t i = at / 64;
  const auto shift = static_cast<unsigned>(at % 64);
  if (i >= count) return 0;
  std::uint64_t value = limbs[i] >> shift;
  if (shift != 0 && i + 1 < count) value |= limbs[i + 1] << (64 - shift);
  return value & ((std::uint64_t{1} << width) - 1);
}

constexpr unsigned kPiece = 48;

// What packing one prime's coefficients needs to know.
struct PrimePacking {
  unsigned bits;
  __m256d p, pinv;
  __m256d powers[4];  // 2^(48 t) modulo p, within [-p/2, p/2]
  __m256i masks[4];   // the bits of piece t
};

// Four coefficients' piece values (below 2^48) into doubles, each but the
// lowest times its power of two modulo p, summed and reduced into [-p/2, p/2].
template <unsigned Pieces>
__m256d Reduced(const PrimePacking& packing, const __m256i (&values)[Pieces]) {
  // A value below 2^52 into a double: its bits under those of 2^52, less 2^52.
  const __m256i magic = _mm256_set1_epi64x(0x4330000000000000);
  const __m256d two52 = _mm256_set1_pd(0x1p52);
  constexpr int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
  __m256d sum = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(values[0], magic)), two52);
  for (unsigned t = 1; t < Pieces; ++t) {
    const __m256d piece =
        _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(values[t], magic)), two52);
    // piece * 2^(48 t) modulo p, within (-p, p): FLINT's product modulo p.
    const __m256d high = _mm256_mul_pd(piece, packing.powers[t]);
    const __m256d low = _mm256_fmsub_pd(piece, packing.powers[t], high);
    const __m256d q = _mm256_round_pd(_mm256_mul_pd(high, packing.pinv), kNearest);
    sum = _mm256_add_pd(sum, _mm256_add_pd(_mm256_fnmadd_pd(q, packing.p, high), low));
  }
  const __m256d q = _mm256_round_pd(_mm256_mul_pd(sum, packing.pinv), kNearest);
  return _mm256_fnmadd_pd(q, packing.p, sum);
}

// Coefficients [0, trunc) of `count` limbs, four at a time; below `easy`,
// every piece is read by one 8-byte load within the limbs.
template <unsigned Pieces>
void PackPieces(const PrimePacking& packing, double* row, std::size_t trunc, std::size_t easy,
                const mp_limb_t* limbs, std::size_t count) {
  const unsigned bits = packing.bits;
  const auto* bytes = reinterpret_cast<const unsigned char*>(limbs);
  // Four loads and shifts into a vector: the processor's gather is several
  // times slower on some processors.
  const auto lanes = [](const std::uint64_t(&lane)[4]) {
    return _mm256_set_epi64x(static_cast<long long>(lane[3]),   // NOLINT(google-runtime-int)
                             static_cast<long long>(lane[2]),   // NOLINT(google-runtime-int)
                             static_cast<long long>(lane[1]),   // NOLINT(google-runtime-int)
                             static_cast<long long>(lane[0]));  // NOLINT(google-runtime-int)
  };
  std::size_t c = 0;
  for (; c + 4 <= easy; c += 4) {
    __m256i values[Pieces];
    for (unsigned t = 0; t < Pieces; ++t) {
      std::uint64_t lane[4];
      for (unsigned k = 0; k < 4; ++k) {
        const std::size_t at = (c + k) * bits + std::size_t{kPiece} * t;
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + at / 8, sizeof word);
        lane[k] = word >> (at % 8);
      }
      values[t] = _mm256_and_si256(lanes(lane), packing.masks[t]);
    }
    _mm256_storeu_pd(sd_fft_ctx_blk_index(row, c / kBlock) + c % kBlock,
                     Reduced<Pieces>(packing, values));
  }
  for (; c < trunc; c += 4) {
    __m256i values[Pieces];
    for (unsigned t = 0; t < Pieces; ++t) {
      const auto width = static_cast<unsigned>(Min(kPiece, bits - kPiece * t));
      std::uint64_t lane[4];
      for (unsigned k = 0; k < 4; ++k)
        lane[k] = BitsAt(limbs, count, (c + k) * bits + std::size_t{kPiece} * t, width);
      values[t] = lanes(lane);
    }
    _mm256_storeu_pd(sd_fft_ctx_blk_index(row, c / kBlock) + c % kBlock,
                     Reduced<Pieces>(packing, values));
  }
}

// Prime l's row of coefficients of `count` limbs (up to the plan's
// `planned`), as FLINT's transforms take them: each coefficient in pieces of
// 48 bits, which doubles hold exactly, four coefficients at a time. FLINT's
// own packer of one prime goes 32 bits at a time, a coefficient at a time.
void PackPrime(const Plan& plan, unsigned l, double* row, const mp_limb_t* limbs, std::size_t count,
               std::size_t planned) {
  const sd_fft_ctx_struct& prime = Context()->ffts[l];
  const unsigned bits = plan.bits;
  const std::size_t trunc = RoundUp(Coefficients(planned, bits), kBlock);
  const auto pieces = static_cast<unsigned>(CeilDiv(bits, kPiece));
  PrimePacking packing{};
  packing.bits = bits;
  packing.p = _mm256_set1_pd(prime.p);
  packing.pinv = _mm256_set1_pd(prime.pinv);
  const std::uint64_t n = prime.mod.n;
  for (unsigned t = 0; t < pieces && t < 4; ++t) {
    const std::uint64_t power = nmod_pow_ui(2, std::uint64_t{kPiece} * t, prime.mod);
    packing.powers[t] = _mm256_set1_pd(power > n / 2 ? -static_cast<double>(n - power)
                                                     : static_cast<double>(power));
    const auto width = static_cast<unsigned>(Min(kPiece, bits - kPiece * t));
    packing.masks[t] = _mm256_set1_epi64x(static_cast<long long>(  // NOLINT(google-runtime-int)
        (std::uint64_t{1} << width) - 1));
  }
  // The highest byte a coefficient's pieces read is below its start's byte
  // plus (bits - 1 - width of the last) / 8 + 8.
  const std::size_t reach = std::size_t{kPiece} * (pieces - 1) + 64;
  const std::size_t easy = 64 * count > reach ? Min(trunc, (64 * count - reach) / bits) : 0;
  switch (pieces) {
    case 2:
      return PackPieces<2>(packing, row, trunc, easy, limbs, count);
    case 3:
      return PackPieces<3>(packing, row, trunc, easy, limbs, count);
    case 4:
      return PackPieces<4>(packing, row, trunc, easy, limbs, count);
    default:
      std::abort();
  }
}

// `count` limbs (up to the plan's `planned`) as coefficients modulo prime
// `l`, transformed, into `row`.
void ForwardPrime(const Plan& plan, unsigned l, double* row, const mp_limb_t* limbs,
                  std::size_t count, std::size_t planned) {
  const std::size_t trunc = RoundUp(Coefficients(planned, plan.bits), kBlock);
  PackPrime(plan, l, row, limbs, count, planned);
  sd_fft_lctx_t local;
  sd_fft_lctx_init(local, Context()->ffts + l, plan.depth);
  sd_fft_lctx_fft_trunc(local, row, plan.depth, trunc, plan.points);
}

// The window of the plan, prime by prime; b is a where the product is a
// square. Either each prime's rows of both operands are made in turn and
// the window's residues kept, or, where that takes no more memory (windows
// about as long as the transform: full products, upper halves), a's rows
// of every prime are made at once by the faster packer of all, and each
// takes its product's result in place.
void WindowByPrimes(const Plan& plan, mp_limb_t* out, const mp_limb_t* a, std::size_t an,
                    const mp_limb_t* b, std::size_t bn, Workspace& work) {
  const bool square = a == b && an == bn;
  const std::size_t last = LastCoefficient(plan);
  const std::size_t blocks = last > plan.first ? CeilDiv(last, kBlock) - plan.first / kBlock : 0;
  const std::size_t residues = blocks * plan.primes * kBlock;
  const bool whole = (plan.primes - 1) * plan.stride <= residues;
  const std::size_t rows = whole ? plan.primes + (square ? 0 : 1) : square ? 1 : 2;
  double* data = work.Fit(rows * plan.stride + (whole ? 0 : residues));
  double* kept = data + rows * plan.stride;
  if (whole) {
    Pack(plan, data, a, an, plan.an);
    for (unsigned l = 0; l < plan.primes; ++l) {
      Transformed(plan, l, data + l * plan.stride, plan.an);
      ShrinkTables(l);
    }
  }
  double* rb = square ? nullptr : data + (rows - 1) * plan.stride;
  for (unsigned l = 0; l < plan.primes; ++l) {
    double* ra = whole ? data + l * plan.stride : data;
    if (!whole) ForwardPrime(plan, l, ra, a, an, plan.an);
    if (!square) ForwardPrime(plan, l, rb, b, bn, plan.bn);
    BackwardPrime(plan, l, ra, rb);
    for (std::size_t i = 0; !whole && i < blocks; ++i) {
      std::memcpy(kept + (i * plan.primes + l) * kBlock,
                  sd_fft_ctx_blk_index(ra, plan.first / kBlock + i), kBlock * sizeof(double));
    }
    ShrinkTables(l);
  }
  // The deep tables given back stay kept for the next blocks until then.
  ReleaseFlintBlocks();
  if (whole) {
    Gather(plan, out, data, nullptr);
  } else {
    Gather(plan, out, nullptr, kept);
  }
}

}  // namespace

unsigned Profiles() { return static_cast<unsigned>(Context()->profiles_size); }

Plan PlanWindowOn(unsigned profile, std::size_t an, std::size_t bn, std::size_t lo,
                  std::size_t hi) {
  const profile_entry_struct& entry = Context()->profiles[profile];
  Plan plan;
  if (Min(an, bn) > entry.bn_bound) return plan;
  plan.profile = profile;
  plan.primes = static_cast<unsigned>(entry.np);
  plan.bits = static_cast<unsigned>(entry.bits);
  plan.an = an;
  plan.bn = bn;
  plan.lo = lo;
  plan.hi = hi;
  const std::size_t alen = Coefficients(an, plan.bits);
  const std::size_t blen = Coefficients(bn, plan.bits);
  const std::size_t zlen = alen + blen - 1;
  plan.first = FirstCoefficient(lo, plan.bits, CrtLimbs(plan.primes));
  const std::size_t last = Min(zlen, CeilDiv(64 * hi, plan.bits));
  // Truncated: every coefficient of the product is computed.
  plan.points = RoundUp(zlen, kBlock);
  plan.depth = static_cast<unsigned>(Max(LG_BLK_SZ, CeilLog2(plan.points)));
  // Cyclic: what lies past the transform's length wraps onto coefficients
  // below `first`, which are not asked for.
  const std::size_t cyclic =
      RoundUp(Max(Max(alen, blen), Max(last, zlen > plan.first ? zlen - plan.first : 0)), kBlock);
  const auto cyclic_depth = static_cast<unsigned>(Max(LG_BLK_SZ, CeilLog2(cyclic)));
  if ((std::size_t{1} << cyclic_depth) < plan.points) {
    plan.points = std::size_t{1} << cyclic_depth;
    plan.depth = cyclic_depth;
  }
  plan.stride = RoundUp(sd_fft_ctx_data_size(plan.depth), 128);
  return plan;
}

Plan PlanWindow(std::size_t an, std::size_t bn, std::size_t lo, std::size_t hi) {
  const mpn_ctx_struct* context = Context();
  Plan best;
  double best_cost = 0;
  for (unsigned i = 0; i < context->profiles_size; ++i) {
    // The most bits a coefficient may have with these primes.
    const unsigned next = i + 1;
    if (next < context->profiles_size && context->profiles[next].np == context->profiles[i].np &&
        Min(an, bn) <= context->profiles[next].bn_bound) {
      continue;
    }
    const Plan plan = PlanWindowOn(i, an, bn, lo, hi);
    if (plan.primes == 0) continue;
    const std::size_t last = LastCoefficient(plan);
    const double cost =
        Cost(plan.primes, plan.depth, plan.points, last > plan.first ? last - plan.first : 0);
    if (best.primes == 0 || cost < best_cost) {
      best = plan;
      best_cost = cost;
    }
  }
  return best;
}

bool Keepable(const Plan& plan) { return !ByPrimes(plan); }

Transform::Transform(const Plan& plan, const mp_limb_t* b, std::size_t bn)
    : plan_(plan), data_(NewDoubles(plan.primes * plan.stride)) {
  Forward(plan_, data_, b, bn, plan_.bn);
}

Transform::~Transform() { flint_aligned_free(data_); }

Transform::Transform(Transform&& other) noexcept : plan_(other.plan_), data_(other.data_) {
  other.data_ = nullptr;
}

Workspace::~Workspace() { Release(); }

double* Workspace::Fit(std::size_t doubles) {
  if (doubles > size_) {
    Release();
    data_ = NewDoubles(doubles);
    size_ = doubles;
  }
  return data_;
}

void Workspace::Release() {
  flint_aligned_free(data_);
  data_ = nullptr;
  size_ = 0;
}

void SmallWindow(mp_limb_t* out, std::size_t lo, std::size_t hi, const mp_limb_t* a, std::size_t an,
                 const mp_limb_t* b, std::size_t bn, mp_limb_t* scratch) {
  const std::size_t size = hi - lo;
  // The middle product's band has (size + 2) bn terms, the full product an bn.
  if (!HaveMiddleProduct() || 4 * (size + 2) > 3 * an) {
    if (an >= bn) {
      mpn_mul(scratch, a, static_cast<mp_size_t>(an), b, static_cast<mp_size_t>(bn));
    } else {
      mpn_mul(scratch, b, static_cast<mp_size_t>(bn), a, static_cast<mp_size_t>(an));
    }
    std::memcpy(out, scratch + lo, size * sizeof(mp_limb_t));
    return;
  }
  // Every term of the limbs from lo - 2 on is in the band of a's limbs
  // [lo - bn - 1, hi), zeros where they lie past a; the terms below lo - 2
  // add up to less than B^lo, a carry of one at most.
  const std::size_t count = size + bn + 1;
  const mp_limb_t* slice = a + (lo - bn - 1);
  if (lo < bn + 1 || hi > an) {
    mp_limb_t* padded = scratch + size + 4;
    std::memset(padded, 0, count * sizeof(mp_limb_t));
    const std::size_t from = lo > bn + 1 ? lo - bn - 1 : 0;
    const std::size_t to = Min(hi, an);
    if (from < to)
      std::memcpy(padded + (from + bn + 1 - lo), a + from, (to - from) * sizeof(mp_limb_t));
    slice = padded;
  }
  __gmpn_mulmid(scratch, slice, static_cast<mp_size_t>(count), b, static_cast<mp_size_t>(bn));
  std::memcpy(out, scratch + 2, size * sizeof(mp_limb_t));
}

void Window(mp_limb_t* out, std::size_t lo, std::size_t hi, const mp_limb_t* a, std::size_t an,
            const Transform& b, Workspace& work) {
  Plan plan = b.Planned();
  if (lo < plan.lo || hi > plan.hi || an > plan.an) std::abort();
  plan.lo = lo;
  plan.hi = hi;
  plan.first = FirstCoefficient(lo, plan.bits, CrtLimbs(plan.primes));
  double* data = work.Fit(plan.primes * plan.stride);
  Forward(plan, data, a, an, plan.an);
  Collect(plan, out, data, b.Data());
}

void Window(mp_limb_t* out, std::size_t lo, std::size_t hi, const mp_limb_t* a, std::size_t an,
            const mp_limb_t* b, std::size_t bn, Workspace& work) {
  Plan plan;
  if (Min(an, bn) >= kFromLimbs) plan = PlanWindow(an, bn, lo, hi);
  if (plan.primes != 0 && ByPrimes(plan)) {
    WindowByPrimes(plan, out, a, an, b, bn, work);
    return;
  }
  if (plan.primes != 0) {
    const Transform transform(plan, b, bn);
    Window(out, lo, hi, a, an, transform, work);
    return;
  }
  auto* scratch =
      static_cast<mp_limb_t*>(flint_malloc(SmallWindowScratch(an, bn) * sizeof(mp_limb_t)));
  if (scratch == nullptr) OutOfMemory();
  SmallWindow(out, lo, hi, a, an, b, bn, scratch);
  flint_free(scratch);
}

void Multiply(mp_limb_t* out, const mp_limb_t* a, std::size_t an, const mp_limb_t* b,
              std::size_t bn, Workspace& work) {
  if (an < bn) {
    const mp_limb_t* t = a;
    a = b;
    b = t;
    const std::size_t tn = an;
    an = bn;
    bn = tn;
  }
  Plan plan;
  if (bn >= kFromLimbs) plan = PlanWindow(an, bn, 0, an + bn);
  if (plan.primes == 0) {
    flint_mpn_mul(out, a, static_cast<mp_size_t>(an), b, static_cast<mp_size_t>(bn));
    return;
  }
  if (ByPrimes(plan)) {
    WindowByPrimes(plan, out, a, an, b, bn, work);
    return;
  }
  const std::size_t each = plan.primes * plan.stride;
  if (a == b && an == bn) {
    // A square: one transform, squared pointwise.
    double* data = work.Fit(each);
    Forward(plan, data, a, an, an);
    Backward(plan, data, nullptr);
    Gather(plan, out, data, nullptr);
    return;
  }
  double* data = work.Fit(2 * each);
  Forward(plan, data, a, an, an);
  Forward(plan, data + each, b, bn, bn);
  Collect(plan, out, data, data + each);
}

}  // namespace kavix::products
