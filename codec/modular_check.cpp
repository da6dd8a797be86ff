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

template <std::uint64_t Offset>
std::uint64_t Horner(const char* digits, std::size_t count) {
  constexpr Wide kSixteen = 10000000000000000ULL;
  const std::size_t head = count % 16;
  std::uint64_t r = Reduce<Offset>(SomeDigits(digits, head));
  for (std::size_t at = head; at < count; at += 16) {
    const std::uint64_t chunk =
        EightDigits(digits + at) * 100000000ULL + EightDigits(digits + at + 8);
    r = Reduce<Offset>(static_cast<Wide>(r) * kSixteen + chunk);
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

Residues ResiduesOfDigits(const char* digits, std::size_t count) {
  return {Horner<kFirstOffset>(digits, count), Horner<kSecondOffset>(digits, count)};
}

}  // namespace kavix
