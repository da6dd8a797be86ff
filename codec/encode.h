// The encoding direction: a file's bytes become hex text, the digits are
// scrambled, and the scrambled digits are read as one number.
#pragma once

#include <string>
#include <string_view>

namespace kavix {

// The file's bytes as lowercase hex text, two digits per byte, read in binary
// mode. When the file cannot be opened it writes one line on standard error
// and returns empty text; an empty file gives empty text and no line.
std::string ReadFileAsHex(const std::string& path);

// The characters taken alternately from the front and from the back:
// result positions 2k and 2k+1 hold text[k] and text[n-1-k]. The definition
// that Scramble, which Encrypt calls, does three of in one, is tested against.
std::string Interleave(const std::string& text);

// Three Interleave passes, each on the result of the one before.
std::string Scramble(const std::string& text);
// The same into `out`, which holds text.size() bytes.
void ScrambleInto(std::string_view text, char* out);

// The hexadecimal digits of `text` (any case; every other character skipped)
// read as one unsigned number, written in decimal without leading zeros;
// "0" when no digit is left.
std::string HexToDecimal(const std::string& text);
// The same, taking `text` over: it is given back before the decimal digits
// are made.
std::string HexToDecimal(std::string&& text);

}  // namespace kavix
