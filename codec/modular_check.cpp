#include "codec/modular_check.h"

#include <cstring>

namespace kavix {

namespace {

// 128-bit arithmetic, which GCC and Clang have on 64-bit targets.
// NOLINTNEXTLINE(modernize-use-using): __extension__ takes no alias declaration
__extension__ typedef unsigned __int128 Wide;

constexpr std::uint64_t kMask = (std::uint64_t{1} << 61) - 1;
constexpr std::uint64_t kFirstOffset = 1;    // 2^61 - 1
constexpr std::uint64_t kSecondOffset = 31;  // 2^61 - 31

// x mod 2^61 - offset, for x below 2^125: 2^61 is offset there.
template <std::uint64_t Offset>
std::uint64_t Reduce(Wide x) {
  constexpr std::uint64_t prime = (std::uint64_t{1} << 61) - Offset;
  x = (x & kMask) + (x >> 61) * Offset;
  x = (x & kMask) + (x >> 61) * Offset;
  auto r = static_cast<std::uint64_t>(x);
  while (r >= prime) r -= prime;
  return r;
}

// Eight ASCII digits as their value (the most significant first).
std::uint64_t EightDigits(const char* digits) {
  std::uint64_t v = 0;
  std::memcpy(&v, digits, 8);
  v -= 0x3030303030303030ULL;
  // Little-endian: pairs, then quads, then the eight.
  v = (v * 10) + (v >> 8);
  v = (((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
       (((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
      32;
  return v;
}

std::uint64_t SomeDigits(const char* digits, std::size_t count) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < count; ++i) v = v * 10 + static_cast<std::uint64_t>(digits[i] - '0');
  return v;
}

constexpr std::uint64_t kSixteen = 10000000000000000ULL;

// a b + c modulo the prime, for a, b and c below 2^61.
template <std::uint64_t Offset>
std::uint64_t MulAdd(std::uint64_t a, std::uint64_t b, std::uint64_t c = 0) {
  return Reduce<Offset>(static_cast<Wide>(a) * b + c);
}

// 10^(16 chunks) modulo the prime.
template <std::uint64_t Offset>
std::uint64_t TenToChunks(std::size_t chunks) {
  std::uint64_t result = 1;
  std::uint64_t power = kSixteen;
  for (; chunks != 0; chunks >>= 1, power = MulAdd<Offset>(power, power)) {
    if ((chunks & 1) != 0) result = MulAdd<Offset>(result, power);
  }
  return result;
}

std::uint64_t Chunk(const char* digits) {
  return EightDigits(digits) * 100000000ULL + EightDigits(digits + 8);
}

// The value of `digits` modulo the prime, one chain of 16 digits at a time.
template <std::uint64_t Offset>
std::uint64_t Horner(const char* digits, std::size_t count) {
  const std::size_t head = count % 16;
  std::uint64_t r = Reduce<Offset>(SomeDigits(digits, head));
  for (std::size_t at = head; at < count; at += 16) {
    r = MulAdd<Offset>(r, kSixteen, Chunk(digits + at));
  }
  return r;
}

}  // namespace

Residues ResiduesOfLimbs(const mp_limb_t* limbs, std::size_t count) {
  if (count == 0) return {0, 0};
  const auto size = static_cast<mp_size_t>(count);
  return {mpn_mod_1(limbs, size, (std::uint64_t{1} << 61) - kFirstOffset),
          mpn_mod_1(limbs, size, (std::uint64_t{1} << 61) - kSecondOffset)};
}

// Four parts of the digits at once, both primes each, so that eight chains
// of multiplications overlap rather than wait for each other: a third less
// time than a chain for each prime in turn. The parts are then joined by
// powers of 10.
Residues ResiduesOfDigits(const char* digits, std::size_t count) {
  constexpr std::size_t kParts = 4;
  const std::size_t per = count / (16 * kParts);  // chunks in each part
  const std::size_t head = count - 16 * kParts * per;
  Residues result{Horner<kFirstOffset>(digits, head), Horner<kSecondOffset>(digits, head)};
  if (per == 0) return result;
  const char* part = digits + head;
  const std::size_t stride = 16 * per;
  std::uint64_t first[kParts] = {};
  std::uint64_t second[kParts] = {};
  for (std::size_t at = 0; at < stride; at += 16) {
#pragma GCC unroll 4
    for (std::size_t k = 0; k < kParts; ++k) {
      const std::uint64_t chunk = Chunk(part + k * stride + at);
      first[k] = MulAdd<kFirstOffset>(first[k], kSixteen, chunk);
      second[k] = MulAdd<kSecondOffset>(second[k], kSixteen, chunk);
    }
  }
  const std::uint64_t first_shift = TenToChunks<kFirstOffset>(per);
  const std::uint64_t second_shift = TenToChunks<kSecondOffset>(per);
  for (std::size_t k = 0; k < kParts; ++k) {
    result.first = MulAdd<kFirstOffset>(result.first, first_shift, first[k]);
    result.second = MulAdd<kSecondOffset>(result.second, second_shift, second[k]);
  }
  return result;
}

}  // namespace kavix
