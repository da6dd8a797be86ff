// Digit-by-digit conversions, the slow and obvious way, to check the fast ones.
#pragma once

#include <optional>
#include <string>

namespace kavix::oracle {

// Multiplies a decimal text by 16 and adds each hex digit in turn.
std::string HexToDecimal(const std::string& text);

// Divides a decimal text by 16 by long division until nothing is left.
std::string DecimalToHex(const std::string& text);

// Puts back what one pass of taking front and back in turn moved: even
// positions came from the front, odd ones from the back.
std::string Deinterleave(const std::string& text);

// Two hex digits (either case) per byte; nullopt for empty or odd-length text
// or a pair that is not two digits.
std::optional<std::string> HexToBytes(const std::string& text);

// One pass of taking the characters from the front and the back in turn.
std::string Interleave(const std::string& text);

// Lowercase hex text, two digits per byte.
std::string BytesToHex(const std::string& bytes);

// For a file holding `content` (read as on Linux, where text mode is
// binary): the hex text that decrypting it prints, cleaned or converted
// from decimal and unscrambled, and the bytes that it restores, or nullopt
// when it restores none.
std::string DecryptResult(const std::string& content);
std::optional<std::string> Restore(const std::string& content);

}  // namespace kavix::oracle
