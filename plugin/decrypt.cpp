#include <cstdio>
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

struct Input {
  std::string text;
  bool hex = false;  // "0x" or "0X" came first: scrambled hex, not a number
};

// The input read in text mode, less the hex prefix if it has one; throws when
// it cannot be opened.
Input ReadInput(const std::string& path) {
  const FilePtr file = OpenForReading(path, FileMode::kText);
  if (!file) throw std::runtime_error(std::string(console::kCannotOpenInput) + path);
  char head[2] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, file.get());
  const bool hex = got == 2 && head[0] == '0' && (head[1] == 'x' || head[1] == 'X');
  return {ReadAll(file.get(), hex ? std::string_view() : std::string_view(head, got)), hex};
}

// Keeps the hex digits of `text`, lowered, and drops every other byte, in
// place: the text may be many megabytes.
void KeepHexDigits(std::string& text) {
  if (IsLowerHex(text)) return;  // what Encrypt writes is clean already
  std::size_t kept = 0;
  for (const char c : text) {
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
  auto [digits, hex] = ReadInput(path);
  const std::string restored = path + std::string(kRestoredSuffix);
  // Flushed along with the result line below.
  console::WriteUnflushed(std::cout, console::kPluginLoaded, VersionBanner);

  if (hex) {
    KeepHexDigits(digits);
  } else {
    digits = DecimalToHex(digits);
  }
  digits = Unscramble(digits);  // the three Deinterleave passes in one
  console::WriteLine(std::cout, console::kDecryptResult, digits);

  const Bytes bytes = HexToBytes(digits);
  if (!bytes.empty()) WriteRestoredFile(bytes, restored);
}

}  // namespace kavix
