#include "codec/decode.h"

#include <exception>
#include <iostream>

#include "codec/big_number.h"
#include "common/console.h"
#include "common/digits.h"

namespace kavix {

std::string DecimalToHex(const std::string& text) {
  return ConvertBase(text, IsDecimalDigit, 10, 16);
}

std::string Deinterleave(const std::string& text) {
  const std::size_t n = text.size();
  const std::size_t half = n / 2;
  std::string out(n, '\0');
  for (std::size_t k = 0; k < half; ++k) {
    out[k] = text[2 * k];
    out[n - 1 - k] = text[2 * k + 1];
  }
  if (n % 2 != 0) out[half] = text[n - 1];
  return out;
}

Bytes HexToBytes(const std::string& text) {
  if (text.empty() || text.size() % 2 != 0) {
    console::WriteLine(std::cerr, console::kHexLengthOdd);
    return {};
  }
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const char high = text[i];
    const char low = text[i + 1];
    if (IsHexDigit(high) && IsHexDigit(low)) {
      bytes.push_back(static_cast<std::uint8_t>(16 * HexDigitValue(high) + HexDigitValue(low)));
      continue;
    }
    // Anything else is read the way std::stoi reads it in base 16 (white
    // space, a sign, trailing junk), and fails with its description.
    const std::string pair = text.substr(i, 2);
    try {
      bytes.push_back(static_cast<std::uint8_t>(std::stoi(pair, nullptr, 16) & 0xFF));
    } catch (const std::exception& failure) {
      console::WriteLine(std::cerr, console::kHexConversionFailed, failure.what());
      return {};
    }
  }
  return bytes;
}

}  // namespace kavix
