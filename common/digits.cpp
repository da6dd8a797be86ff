/*
 * Finds where hex digits start after a 0x prefix, and tests text for lower-case hex in 64-byte
 * blocks with SSE2, leaving the tail to a plain loop.
 */
#include "common/digits.h"

namespace kavix {

namespace {

// The plain kernel: bytes [from, n) of `in`.
bool IsLowerHexPlain(const char* in, std::size_t from, std::size_t n) {
  for (std::size_t i = from; i < n; ++i) {
    const char c = in[i];
    if (!IsDecimalDigit(c) && !(c >= 'a' && c <= 'f')) return false;
  }
  return true;
}

}  // namespace

std::size_t HexFormStart(std::string_view content) noexcept {
  std::size_t at = 0;
  while (at < content.size() && !IsHexDigit(content[at])) ++at;
  // The first hex digit decides: "\n0x1f" gives 3, "10x5" gives npos. `at` never passes the size,
  // so the subtraction cannot wrap.
  const bool prefix = content.size() - at >= 2 && content[at] == '0' &&
                      (content[at + 1] == 'x' || content[at + 1] == 'X');
  return prefix ? at + 2 : std::string_view::npos;
}

bool IsLowerHex(std::string_view text) noexcept {
  const char* in = text.data();
  std::size_t i = 0;
#if KAVIX_SSE2
  const auto lower_hex = [in](std::size_t at) {
    __m128i is_hex;
    HexDigitValues(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at)), HexCase::kLowerOnly,
                   is_hex);
    return is_hex;
  };
  for (; i + 64 <= text.size(); i += 64) {
    const __m128i good = _mm_and_si128(_mm_and_si128(lower_hex(i), lower_hex(i + 16)),
                                       _mm_and_si128(lower_hex(i + 32), lower_hex(i + 48)));
    // One bit per byte position, set only if all four vectors are good there.
    if (_mm_movemask_epi8(good) != 0xFFFF) return false;
  }
#endif
  // Of 150 bytes, the last 22 come here; empty text is true.
  return IsLowerHexPlain(in, i, text.size());
}

}  // namespace kavix
