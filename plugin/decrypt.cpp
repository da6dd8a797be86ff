#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "codec/decode.h"
#include "common/console.h"
#include "common/digits.h"
#include "common/file.h"
#include "plugin/operations.h"
#include "plugin/replacing_file.h"

namespace kavix {

namespace {

constexpr std::string_view kRestoredSuffix = ".txt.lx";

// The whole file, read in text mode; throws when it cannot be opened.
std::string ReadInput(const std::string& path) {
  const FilePtr file = OpenForReading(path, FileMode::kText);
  if (!file) throw std::runtime_error(std::string(console::kCannotOpenInput) + path);
  return ReadAll(file.get());
}

// "0x" or "0X" as the very first two bytes marks scrambled hex digits.
bool HasHexPrefix(const std::string& content) {
  return content.size() >= 2 && content[0] == '0' && (content[1] == 'x' || content[1] == 'X');
}

// Keeps the hex digits of text[from..], lowered, and drops every other byte,
// in place: the text may be many megabytes.
void KeepHexDigits(std::string& text, std::size_t from) {
  // What Encrypt writes is clean already: only the prefix, if any, goes.
  const auto clean = [](char c) { return IsDecimalDigit(c) || (c >= 'a' && c <= 'f'); };
  if (std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), clean)) {
    text.erase(0, from);
    return;
  }
  std::size_t kept = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    text[kept] = ToLowerAscii(c);
    kept += IsHexDigit(c) ? 1 : 0;
  }
  text.resize(kept);
}

void WriteRestoredFile(const Bytes& bytes, const std::string& target) {
  ReplacingFile file(target, FileMode::kBinary);
  if (!file.IsOpen()) {
    console::WriteLine(std::cerr, console::kCannotOpenFile, target);
    return;
  }
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!file.Write(data) || !file.Commit()) {
    console::WriteLine(std::cerr, console::kCannotWriteFile, target);
  }
}

}  // namespace

void DecryptPath(const std::string& path) {
  std::string digits = ReadInput(path);
  const std::string restored = path + std::string(kRestoredSuffix);
  // Flushed along with the result line below.
  console::WriteUnflushed(std::cout, console::kPluginLoaded, VersionBanner);

  const bool prefixed = HasHexPrefix(digits);
  KeepHexDigits(digits, prefixed ? 2 : 0);
  if (!prefixed) digits = DecimalToHex(digits);
  digits = Unscramble(digits);  // the three Deinterleave passes in one
  console::WriteLine(std::cout, console::kDecryptResult, digits);

  const Bytes bytes = HexToBytes(digits);
  if (!bytes.empty()) WriteRestoredFile(bytes, restored);
}

}  // namespace kavix
