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

// 128-bit arithmetic, which GCC and Clang have on 64-bit targets.
// NOLINTNEXTLINE(modernize-use-using): __extension__ takes no alias declaration
__extension__ typedef unsigned __int128 Wide;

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
// of the coefficients asked for.
double Cost(unsigned primes, unsigned depth, std::size_t points, std::size_t coefficients) {
  const double ratio = static_cast<double>(points) / static_cast<double>(std::size_t{1} << depth);
  const double transforms =
      3.0 * (1.0 - 0.25 * ratio) * primes * depth * static_cast<double>(points);
  const double crt = 3.2 * primes * static_cast<double>(CrtLimbs(primes) * coefficients);
  return transforms + crt;
}

// The pointwise factor of prime `l`: the inverse of 2^depth (the inverse
// transform's scale) times the prime's cofactor, so that the remaindering
// needs no multiplication of its own by the cofactor's inverse.
std::uint64_t Scale(const Plan& plan, unsigned l) {
  const mpn_ctx_struct* context = Context();
  const nmod_t& mod = context->ffts[l].mod;
  // Reduced already: FLINT keeps the cofactor modulo its prime.
  const std::uint64_t cofactor = *crt_data_co_prime_red(context->crts + plan.primes - 1, l);
  return nmod_inv(nmod_mul(cofactor, nmod_pow_ui(2, plan.depth, mod), mod), mod);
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

// The add-with-carry and subtract-with-borrow instructions, which GCC makes
// of 128-bit sums only in part.
inline unsigned char AddCarry(unsigned char carry, mp_limb_t a, mp_limb_t b, mp_limb_t& sum) {
  unsigned long long out = 0;  // NOLINT(google-runtime-int): the intrinsic's type
  carry = _addcarry_u64(carry, a, b, &out);
  sum = out;
  return carry;
}

inline unsigned char SubBorrow(unsigned char borrow, mp_limb_t a, mp_limb_t b,
                               mp_limb_t& difference) {
  unsigned long long out = 0;  // NOLINT(google-runtime-int): the intrinsic's type
  borrow = _subborrow_u64(borrow, a, b, &out);
  difference = out;
  return borrow;
}

// Inlined into the remaindering: as a call for each coefficient, with its
// shifted value on the stack, it was 3 % of a 10 MB Decrypt.
// Adds `value` (N limbs) shifted left by `shift` bits (below 64) at `z`,
// carrying on up to `end`; what would pass `end` is dropped.
template <unsigned N>
__attribute__((always_inline)) inline void AddShifted(mp_limb_t* z, const mp_limb_t* end,
                                                      const mp_limb_t* value, unsigned shift) {
  mp_limb_t shifted[N + 1];
  if (shift == 0) {
    for (unsigned i = 0; i < N; ++i) shifted[i] = value[i];
    shifted[N] = 0;
  } else {
    shifted[0] = value[0] << shift;
    for (unsigned i = 1; i < N; ++i)
      shifted[i] = (value[i] << shift) | (value[i - 1] >> (64 - shift));
    shifted[N] = value[N - 1] >> (64 - shift);
  }
  unsigned char carry = 0;
  if (end - z > N) {
    for (unsigned i = 0; i <= N; ++i) carry = AddCarry(carry, z[i], shifted[i], z[i]);
    z += N + 1;
  } else {
    for (unsigned i = 0; z < end; ++i, ++z) carry = AddCarry(carry, *z, shifted[i], *z);
  }
  for (; carry != 0 && z < end; ++z) carry = (++*z == 0) ? 1 : 0;
}

template <unsigned N>
bool Below(const mp_limb_t* a, const mp_limb_t* b) {
  for (unsigned i = N; i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

// r = the sum of cofactors times residues, in pairs of limbs that take
// every product without a carry (FLINT's layout): the even ones in r, the
// odd ones in t, joined at the end. A cofactor has M limbs, the sum N.
template <unsigned N, unsigned M>
void MulAdd(mp_limb_t* r, mp_limb_t* t, const mp_limb_t* cofactor, mp_limb_t y) {
  // N and M are equal for some prime counts only.
  constexpr unsigned kShorter = N < M ? N : M;  // NOLINT(bugprone-branch-clone)
#pragma GCC unroll 8
  for (unsigned k = 0; k < N; k += 2) {
    if (k + 1 < N) {
      Wide sum = (static_cast<Wide>(r[k + 1]) << 64) | r[k];
      sum += static_cast<Wide>(cofactor[k]) * y;
      r[k] = static_cast<mp_limb_t>(sum);
      r[k + 1] = static_cast<mp_limb_t>(sum >> 64);
    } else if (k < M) {
      r[k] += cofactor[k] * y;
    }
    if (k + 2 < N) {
      Wide sum = (static_cast<Wide>(t[k + 2]) << 64) | t[k + 1];
      sum += static_cast<Wide>(cofactor[k + 1]) * y;
      t[k + 1] = static_cast<mp_limb_t>(sum);
      t[k + 2] = static_cast<mp_limb_t>(sum >> 64);
    } else if (k + 1 < kShorter) {
      t[k + 1] += cofactor[k + 1] * y;
    }
  }
}

// r -= s over N limbs; the borrow out.
template <unsigned N>
bool Subtract(mp_limb_t* r, const mp_limb_t* s) {
  unsigned char borrow = 0;
  for (unsigned i = 0; i < N; ++i) borrow = SubBorrow(borrow, r[i], s[i], r[i]);
  return borrow != 0;
}

// Where the remaindered coefficients are added: the window's limbs [lo, hi)
// in `out`, and those from `base` below lo in `low`, whose sum carries into
// the window.
struct Sum {
  mp_limb_t* out;
  std::size_t lo, hi;
  mp_limb_t* low;
  std::size_t base, low_size;
};

// The coefficients [first, last) of the transform's result in `data`, each
// remaindered from its residues and added into the sum. The quotient of the sum by the
// product of the primes is the sum of the residues over their primes: in
// floating point it is exact but where its fraction is near 0 or 1, and
// only there is the remainder found by comparing.
template <unsigned NP, unsigned N, unsigned M>
void Remainder(const Plan& plan, double* data, const mp_limb_t* kept, std::size_t first,
               std::size_t last, const Sum& sum) {
  mpn_ctx_struct* context = Context();
  const crt_data_struct* crt = context->crts + NP - 1;
  const mp_limb_t* product = crt_data_prod_primes(crt);
  const mp_limb_t* cofactors[NP];
  double inverses[NP];
  for (unsigned l = 0; l < NP; ++l) {
    cofactors[l] = crt_data_co_prime(crt, l);
    inverses[l] = 1.0 / static_cast<double>(context->ffts[l].mod.n);
  }
  // The product's multiples that a sum can hold.
  mp_limb_t multiples[NP][N];
  for (unsigned q = 0; q < NP; ++q) {
    for (unsigned i = 0; i < N; ++i) multiples[q][i] = 0;
    mpn_mul_1(multiples[q], product, N, q);
  }
  mp_limb_t converted[kBlock * NP];
  for (std::size_t block = first / kBlock; block * kBlock < last; ++block) {
    const mp_limb_t* residues = converted;
    if (kept != nullptr) {
      residues = kept + (block - first / kBlock) * NP * kBlock;
    } else {
      _convert_block(converted, context->ffts, data, plan.stride, NP, block);
    }
    const std::size_t from = Max(first, block * kBlock);
    const std::size_t to = Min(last, (block + 1) * kBlock);
    for (std::size_t k = from; k < to; ++k) {
      const std::size_t j = k - block * kBlock;
      mp_limb_t r[N + 1] = {};
      mp_limb_t t[N + 1] = {};
      double estimate = 0;
#pragma GCC unroll 8
      for (unsigned l = 0; l < NP; ++l) {
        const mp_limb_t x = residues[l * kBlock + j];
        MulAdd<N, M>(r, t, cofactors[l], x);
        estimate += static_cast<double>(x) * inverses[l];
      }
      unsigned char carry = 0;
      for (unsigned i = 1; i < N; ++i) carry = AddCarry(carry, r[i], t[i], r[i]);
      auto quotient = static_cast<unsigned>(estimate);
      const double fraction = estimate - quotient;
      if (fraction > 0x1p-20 && fraction < 1 - 0x1p-20) {
        Subtract<N>(r, multiples[quotient]);
      } else {
        quotient = quotient > 0 ? quotient - 1 : 0;
        Subtract<N>(r, multiples[quotient]);
        while (!Below<N>(r, product)) Subtract<N>(r, product);
      }
      const std::size_t bit = k * plan.bits;
      const std::size_t limb = bit / 64;
      const auto shift = static_cast<unsigned>(bit % 64);
      if (limb >= sum.lo) {
        AddShifted<N>(sum.out + (limb - sum.lo), sum.out + (sum.hi - sum.lo), r, shift);
      } else {
        AddShifted<N>(sum.low + (limb - sum.base), sum.low + sum.low_size, r, shift);
      }
    }
  }
}

// `kept`: the residues of each block from the first one, prime after prime
// (those of one prime at a time); where it is null, they are converted from
// the transform's result in `data`.
void RemainderAll(const Plan& plan, double* data, const mp_limb_t* kept, std::size_t first,
                  std::size_t last, const Sum& sum) {
  switch (plan.primes) {
    case 4:
      return Remainder<4, 4, 3>(plan, data, kept, first, last, sum);
    case 5:
      return Remainder<5, 4, 4>(plan, data, kept, first, last, sum);
    case 6:
      return Remainder<6, 5, 4>(plan, data, kept, first, last, sum);
    case 7:
      return Remainder<7, 6, 5>(plan, data, kept, first, last, sum);
    default:
      return Remainder<8, 7, 6>(plan, data, kept, first, last, sum);
  }
}

// One past the highest coefficient whose part of the product starts below
// limb hi: those above it add only to limbs past the window.
std::size_t LastCoefficient(const Plan& plan) {
  return Min(CeilDiv(64 * plan.hi, plan.bits), plan.points);
}

// The window of the plan from the transformed product in `data`, or from
// its residues kept prime by prime.
void Gather(const Plan& plan, mp_limb_t* out, double* data, const mp_limb_t* kept) {
  const std::size_t last = LastCoefficient(plan);
  const std::size_t base = plan.first * plan.bits / 64;
  // The limbs below the window are a few: the coefficients that reach it
  // from below, and their carries.
  mp_limb_t low[64] = {};
  const std::size_t low_size = plan.lo - base + CrtLimbs(plan.primes) + 2;
  if (low_size > 64) std::abort();
  const Sum sum{out, plan.lo, plan.hi, low, base, low_size};
  std::memset(out, 0, (plan.hi - plan.lo) * sizeof(mp_limb_t));
  if (plan.first < last) RemainderAll(plan, data, kept, plan.first, last, sum);
  if (plan.lo > base) {
    const std::size_t above = low_size - (plan.lo - base);
    const std::size_t size = plan.hi - plan.lo;
    const std::size_t count = Min(above, size);
    const mp_limb_t carry =
        mpn_add_n(out, out, low + (plan.lo - base), static_cast<mp_size_t>(count));
    for (std::size_t i = count; carry != 0 && i < size; ++i) {
      if (++out[i] != 0) break;
    }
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
  mpn_ctx_struct* context = Context();
  const bool square = a == b && an == bn;
  const std::size_t last = LastCoefficient(plan);
  const std::size_t blocks = last > plan.first ? CeilDiv(last, kBlock) - plan.first / kBlock : 0;
  const std::size_t residues = blocks * plan.primes * kBlock;
  const bool whole = (plan.primes - 1) * plan.stride <= residues;
  const std::size_t rows = whole ? plan.primes + (square ? 0 : 1) : square ? 1 : 2;
  static_assert(sizeof(mp_limb_t) == sizeof(double));
  double* data = work.Fit(rows * plan.stride + (whole ? 0 : residues));
  auto* kept = reinterpret_cast<mp_limb_t*>(data + rows * plan.stride);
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
      _convert_block(kept + (i * plan.primes + l) * kBlock, context->ffts + l, ra, 0, 1,
                     plan.first / kBlock + i);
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
