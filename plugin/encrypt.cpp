#include <algorithm>
#include <initializer_list>
#include <iostream>
#include <string_view>

#include "codec/encode.h"
#include "common/console.h"
#include "common/output_name.h"
#include "plugin/operations.h"
#include "plugin/replacing_file.h"

namespace kavix {

namespace {

constexpr std::string_view kHexPrefix = "0x";

// WriteTextFile for a text in pieces, so that a prefix does not cost a copy
// of the many megabytes after it.
bool WriteTextPieces(std::initializer_list<std::string_view> pieces, const std::string& target) {
  ReplacingFile file(target, FileMode::kText);
  if (!file.IsOpen()) {
    console::WriteLine(std::cerr, console::kCannotOpenForWriting, target);
    return false;
  }
  const auto write = [&file](std::string_view piece) { return file.Write(piece); };
  if (!std::all_of(pieces.begin(), pieces.end(), write) || !file.Commit()) {
    console::WriteLine(std::cerr, console::kWriteFailed, target);
    return false;
  }
  console::WriteLine(std::cout, console::kWriteSucceeded, target);
  return true;
}

}  // namespace

bool WriteTextFile(const std::string& text, const std::string& target) {
  return WriteTextPieces({text}, target);
}

void EncryptPath(const std::string& path) {
  std::string scrambled;
  {
    const std::string hex = ReadFileAsHex(path);
    if (hex.empty()) return;
    scrambled = Scramble(hex);  // the three Interleave passes in one
  }
  console::WriteLine(std::cout, console::kEncryptResult, scrambled);
  // The scrambled text is stored only where it starts with a zero; otherwise
  // its memory goes before the decimal digits are made. A number keeps no
  // leading zero digits, so scrambled text that starts with one is stored as
  // hex, which Decrypt restores digit for digit.
  const std::string target = EncryptedName(path);
  if (scrambled.front() == '0') {
    {
      const std::string decimal = HexToDecimal(scrambled);
      console::WriteLine(std::cout, console::kDecResult, decimal);
    }  // done with; room for the stored text
    WriteTextPieces({kHexPrefix, scrambled}, target);
    return;
  }
  const std::string decimal = HexToDecimal(std::move(scrambled));
  console::WriteLine(std::cout, console::kDecResult, decimal);
  WriteTextFile(decimal, target);
}

}  // namespace kavix
