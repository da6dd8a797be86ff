#include <iostream>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "codec/decimal.h"
#include "codec/decode.h"
#include "codec/memory_needs.h"
#include "common/console.h"
#include "common/digits.h"
#include "common/file.h"
#include "common/memory.h"
#include "common/output_name.h"
#include "plugin/operations.h"
#include "plugin/replacing_file.h"

namespace kavix {

namespace {

// The whole input, read as text mode reads it in one sequence from its start
// (Windows' runtime stops at a 0x1A only then); throws when it cannot be
// opened or read to its end, or is too large for the memory that its work
// would need.
std::string ReadInput(const std::string& path) {
  const FilePtr file = OpenForReading(path, FileMode::kBinary);
  InputLimit limit(memory_needs::kDecrypt);
  std::optional<std::string> content = file ? ReadAllAsText(file.get(), limit) : std::nullopt;
  if (!content) throw std::runtime_error(std::string(console::kCannotOpenInput) + path);
  return std::move(*content);
}

// The hex digits from `start` on, lowered, every other byte dropped. Clean
// digits, what Encrypt writes, are used where they stand; only noisy ones are
// gathered, in place: the text may be many megabytes.
std::string_view HexDigitsFrom(std::string& content, std::size_t start) {
  const std::string_view digits = std::string_view(content).substr(start);
  if (IsLowerHex(digits)) return digits;
  std::size_t kept = 0;
  for (const char c : digits) {
    content[kept] = ToLowerAscii(c);
    kept += IsHexDigit(c) ? 1 : 0;
  }
  return std::string_view(content).substr(0, kept);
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
  std::string content = ReadInput(path);
  const std::string restored = RestoredName(path);
  // Flushed along with the result line below.
  console::WriteUnflushed(std::cout, console::kPluginLoaded, console::kVersionBanner);

  // Unscramble: the three Deinterleave passes in one.
  console::LongLine hex;
  const auto unscramble = [&hex](std::string_view scrambled) {
    hex = console::LongLine(console::kDecryptResult, scrambled.size());
    UnscrambleInto(scrambled, hex.Text());
  };
  if (const std::size_t start = HexFormStart(content); start != std::string_view::npos) {
    unscramble(HexDigitsFrom(content, start));
  } else {
    std::string scrambled;
    try {
      scrambled = DecimalToHex(std::move(content));
    } catch (const DigitsFailedTheirCheck&) {
      // The fast reading went wrong, as a fault would make it; its digits
      // were read where they lay, so the file is read again, by GMP's.
      const GmpOnThisThread gmp;
      scrambled = DecimalToHex(ReadInput(path));
    }
    unscramble(scrambled);
  }
  hex.Write(std::cout);

  const Bytes bytes = HexToBytes(hex.View());
  if (!bytes.empty()) WriteRestoredFile(bytes, restored);
}

}  // namespace kavix
