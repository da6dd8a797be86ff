#include "codec/encode.h"

#include <array>
#include <iostream>

#include "codec/big_number.h"
#include "common/console.h"
#include "common/digits.h"
#include "common/file.h"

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

}  // namespace

std::string ReadFileAsHex(const std::string& path) {
  const FilePtr file = OpenForReading(path, FileMode::kBinary);
  if (!file) {
    console::WriteLine(std::cerr, console::kFileNotFoundBefore, path, console::kFileNotFoundAfter);
    return {};
  }
  std::string hex;
  hex.reserve(2 * SizeHint(file.get()));
  ReadBlocks(file.get(), [&hex](const char* data, std::size_t size) {
    const std::size_t start = hex.size();
    hex.resize(start + 2 * size);
    char* out = hex.data() + start;
    for (std::size_t i = 0; i < size; ++i) {
      const auto* pair = &kHexPairs[std::size_t{2} * static_cast<unsigned char>(data[i])];
      out[2 * i] = pair[0];
      out[2 * i + 1] = pair[1];
    }
  });
  return hex;
}

std::string Interleave(const std::string& text) {
  const std::size_t n = text.size();
  const std::size_t half = n / 2;
  std::string out(n, '\0');
  for (std::size_t k = 0; k < half; ++k) {
    out[2 * k] = text[k];
    out[2 * k + 1] = text[n - 1 - k];
  }
  if (n % 2 != 0) out[n - 1] = text[half];
  return out;
}

std::string HexToDecimal(const std::string& text) { return ConvertBase(text, IsHexDigit, 16, 10); }

}  // namespace kavix
