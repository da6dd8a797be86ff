#include "codec/encode.h"

#include <array>
#include <cstddef>
#include <iostream>
#include <optional>
#include <utility>

#include "codec/big_number.h"
#include "codec/memory_needs.h"
#include "codec/zip.h"
#include "common/buffer.h"
#include "common/console.h"
#include "common/digits.h"
#include "common/file.h"
#include "common/memory.h"

namespace kavix {

namespace {

// "00" to "ff": the two lowercase digits of every byte value.
constexpr std::array<char, 512> MakeHexPairs() {
  constexpr char kAlphabet[] = "0123456789abcdef";
  std::array<char, 512> pairs{};
  for (std::size_t b = 0; b < 256; ++b) {
    pairs[2 * b] = kAlphabet[b >> 4];
    pairs[2 * b + 1] = kAlphabet[b & 0xF];
  }
  return pairs;
}
constexpr std::array<char, 512> kHexPairs = MakeHexPairs();

// The plain kernel: bytes [from, n) of `in`.
void SpellHexPlain(const char* in, std::size_t from, std::size_t n, char* out) {
  for (std::size_t i = from; i < n; ++i) {
    const char* pair = &kHexPairs[std::size_t{2} * static_cast<unsigned char>(in[i])];
    out[2 * i] = pair[0];
    out[2 * i + 1] = pair[1];
  }
}

// out[2i], out[2i+1]: the two lowercase digits of in[i].
void SpellHex(const char* in, std::size_t n, char* out) {
  std::size_t i = 0;
#if KAVIX_SSE2
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i letter_gap = _mm_set1_epi8('a' - '0' - 10);
  const auto digits = [&](__m128i nibbles) {
    const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, nine), letter_gap);
    return _mm_add_epi8(_mm_add_epi8(nibbles, zero), letters);
  };
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i high = digits(_mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibble));
    const __m128i low = digits(_mm_and_si128(bytes, low_nibble));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(high, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(high, low));
  }
#endif
  SpellHexPlain(in, i, n, out);
}

}  // namespace

namespace {

// The hex text of everything that `file` holds; nullopt on a read error and
// for a file too large for the memory that its work would need.
std::optional<std::string> SpellFile(std::FILE* file) {
  InputLimit limit(memory_needs::kEncrypt);
  // Refused before the buffer for it is taken.
  const std::optional<FileStamp> before = StampOf(file);
  const auto expected = static_cast<std::size_t>(before ? before->size : 0);
  if (!limit.Admits(expected)) return std::nullopt;
  auto hex = MakeBuffer<std::string>(2 * expected);
  std::size_t used = 0;
  const bool read = ReadBlocks(file, before, limit, [&](const char* data, std::size_t size) {
    if (hex.size() < used + 2 * size) hex.resize(2 * (used + 2 * size));  // it grew
    SpellHex(data, size, hex.data() + used);
    used += 2 * size;
  });
  if (!read) return std::nullopt;
  hex.resize(used);
  return hex;
}

}  // namespace

std::string ReadFileAsHex(const std::string& path) {
  const FilePtr file = OpenForReading(path, FileMode::kBinary);
  std::optional<std::string> hex = file ? SpellFile(file.get()) : std::nullopt;
  // A file that fails part-way is reported as one that cannot be read: the
  // part before the failure is not its content.
  if (!hex) {
    console::WriteLine(std::cerr, console::kFileNotFoundBefore, path, console::kFileNotFoundAfter);
    return {};
  }
  return std::move(*hex);
}

std::string Interleave(const std::string& text) { return Reorder(text, ZipFrontWithBack); }

std::string Scramble(const std::string& text) { return Reorder(text, ZipThrice); }

void ScrambleInto(std::string_view text, char* out) { ZipThrice(text.data(), text.size(), out); }

std::string HexToDecimal(const std::string& text) { return ConvertBase(text, IsHexDigit, 16, 10); }

std::string HexToDecimal(std::string&& text) {
  return ConvertBase(std::move(text), IsHexDigit, 16, 10);
}

}  // namespace kavix
