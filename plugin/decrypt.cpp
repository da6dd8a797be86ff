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
  std::string content;
  content.reserve(SizeHint(file.get()));
  ReadBlocks(file.get(),
             [&content](const char* data, std::size_t size) { content.append(data, size); });
  return content;
}

// "0x" or "0X" as the very first two bytes marks scrambled hex digits.
bool HasHexPrefix(const std::string& content) {
  return content.size() >= 2 && content[0] == '0' && (content[1] == 'x' || content[1] == 'X');
}

// The hex digits of text[from..], lowered; every other byte dropped.
std::string CleanDigits(const std::string& text, std::size_t from) {
  std::string digits;
  digits.reserve(text.size() - from);
  for (std::size_t i = from; i < text.size(); ++i) {
    if (IsHexDigit(text[i])) digits.push_back(ToLowerAscii(text[i]));
  }
  return digits;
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
  const std::string content = ReadInput(path);
  const std::string restored = path + std::string(kRestoredSuffix);
  // Flushed along with the result line below.
  console::WriteUnflushed(std::cout, console::kPluginLoaded, VersionBanner);

  const bool prefixed = HasHexPrefix(content);
  std::string digits = CleanDigits(content, prefixed ? 2 : 0);
  if (!prefixed) digits = DecimalToHex(digits);
  const std::string result = Deinterleave(Deinterleave(Deinterleave(digits)));
  console::WriteLine(std::cout, console::kDecryptResult, result);

  const Bytes bytes = HexToBytes(result);
  if (!bytes.empty()) WriteRestoredFile(bytes, restored);
}

}  // namespace kavix
