#include <algorithm>
#include <initializer_list>
#include <iostream>
#include <string_view>

#include "codec/big_number.h"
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

namespace {

// The decimal line of the number that the hex digits `hex` spell; `done`
// is called once the number is made, before its digits are.
template <typename Done>
console::LongLine DecimalLine(std::string_view hex, Done done) {
  BigNumber number(hex);
  done();
  console::LongLine line(console::kDecResult, number.DigitsRoom(10));
  line.Keep(std::move(number).WriteDigits(10, line.Text()));
  return line;
}

}  // namespace

void EncryptPath(const std::string& path) {
  console::LongLine scrambled;
  {
    const std::string hex = ReadFileAsHex(path);
    if (hex.empty()) return;
    scrambled = console::LongLine(console::kEncryptResult, hex.size());
    ScrambleInto(hex, scrambled.Text());  // the three Interleave passes in one
  }
  scrambled.Write(std::cout);
  // The scrambled text is stored only where it starts with a zero; otherwise
  // its memory goes before the decimal digits are made. A number keeps no
  // leading zero digits, so scrambled text that starts with one is stored as
  // hex, which Decrypt restores digit for digit.
  const std::string target = EncryptedName(path);
  if (scrambled.View().front() == '0') {
    DecimalLine(scrambled.View(), [] {}).Write(std::cout);  // gone at once: room for the text
    WriteTextPieces({kHexPrefix, scrambled.View()}, target);
    return;
  }
  console::LongLine decimal = DecimalLine(scrambled.View(), [&scrambled] { scrambled.Clear(); });
  decimal.Write(std::cout);
  WriteTextPieces({decimal.View()}, target);
}

}  // namespace kavix
