// Whether the SSE2 kernels are built: decided here and nowhere else. SSE2 is
// part of every x86-64 processor; GCC and Clang say so with __SSE2__, MSVC
// with _M_X64. KAVIX_NO_SIMD (the `scalar` preset) leaves only the plain
// kernels, so that they run, and are tested, at full length.
#pragma once

#if !defined(KAVIX_NO_SIMD) && (defined(__SSE2__) || defined(_M_X64))
#define KAVIX_SSE2 1
#include <emmintrin.h>
#else
#define KAVIX_SSE2 0
#endif

#if KAVIX_SSE2
namespace kavix::simd {

// For each byte: all ones where first <= c <= last, as unsigned bytes.
inline __m128i InRange(__m128i c, char first, char last) {
  const __m128i offset = _mm_sub_epi8(c, _mm_set1_epi8(first));
  const __m128i top = _mm_set1_epi8(static_cast<char>(last - first));
  return _mm_cmpeq_epi8(_mm_min_epu8(offset, top), offset);
}

}  // namespace kavix::simd
#endif
