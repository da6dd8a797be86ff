#include "common/digits.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kavix {

bool IsLowerHex(std::string_view text) noexcept {
  const char* in = text.data();
  std::size_t i = 0;
#if defined(__SSE2__)
  // c - '0' <= 9 or c - 'a' <= 5, unsigned, for 64 bytes between branches.
  const auto lower_hex = [](__m128i c) {
    const __m128i digit = _mm_sub_epi8(c, _mm_set1_epi8('0'));
    const __m128i letter = _mm_sub_epi8(c, _mm_set1_epi8('a'));
    const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
    const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
    return _mm_or_si128(is_digit, is_letter);
  };
  const auto load = [in](std::size_t at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
  };
  for (; i + 64 <= text.size(); i += 64) {
    const __m128i good =
        _mm_and_si128(_mm_and_si128(lower_hex(load(i)), lower_hex(load(i + 16))),
                      _mm_and_si128(lower_hex(load(i + 32)), lower_hex(load(i + 48))));
    if (_mm_movemask_epi8(good) != 0xFFFF) return false;
  }
#endif
  for (; i < text.size(); ++i) {
    const char c = in[i];
    if (!IsDecimalDigit(c) && !(c >= 'a' && c <= 'f')) return false;
  }
  return true;
}

}  // namespace kavix
