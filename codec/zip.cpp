#include "codec/zip.h"

#include "common/buffer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kavix {

namespace {

#if defined(__SSE2__)
constexpr std::size_t kBlock = 16;

__m128i Load(const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }
void Store(char* at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v); }

// The 16 bytes in reverse order: dwords, then the words in each, then the bytes in each.
__m128i Reverse(__m128i v) {
  v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
  v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}
#endif

}  // namespace

void ZipFrontWithBack(const char* in, std::size_t n, char* out) {
  const std::size_t half = n / 2;
  std::size_t k = 0;
#if defined(__SSE2__)
  for (; k + kBlock <= half; k += kBlock) {
    const __m128i front = Load(in + k);
    const __m128i back = Reverse(Load(in + n - k - kBlock));
    Store(out + 2 * k, _mm_unpacklo_epi8(front, back));
    Store(out + 2 * k + kBlock, _mm_unpackhi_epi8(front, back));
  }
#endif
  for (; k < half; ++k) {
    out[2 * k] = in[k];
    out[2 * k + 1] = in[n - 1 - k];
  }
  if (n % 2 != 0) out[n - 1] = in[half];
}

void UnzipFrontAndBack(const char* in, std::size_t n, char* out) {
  const std::size_t half = n / 2;
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128i low_bytes = _mm_set1_epi16(0x00FF);
  for (; k + kBlock <= half; k += kBlock) {
    const __m128i first = Load(in + 2 * k);
    const __m128i second = Load(in + 2 * k + kBlock);
    const __m128i even =
        _mm_packus_epi16(_mm_and_si128(first, low_bytes), _mm_and_si128(second, low_bytes));
    const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(first, 8), _mm_srli_epi16(second, 8));
    Store(out + k, even);
    Store(out + n - k - kBlock, Reverse(odd));
  }
#endif
  for (; k < half; ++k) {
    out[k] = in[2 * k];
    out[n - 1 - k] = in[2 * k + 1];
  }
  if (n % 2 != 0) out[half] = in[n - 1];
}

std::string ThreePasses(std::string text, ZipPass pass) {
  auto other = MakeBuffer<std::string>(text.size());
  pass(text.data(), text.size(), other.data());
  pass(other.data(), text.size(), text.data());
  pass(text.data(), text.size(), other.data());
  return other;
}

}  // namespace kavix
