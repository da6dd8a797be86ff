// The decoding direction: each transform undoes one step of encode.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavix {

using Bytes = std::vector<std::uint8_t>;

// The decimal digits of `text` (every other character skipped) read as one
// number, written as lowercase hex without leading zeros; "0" when no digit is left.
// For tests and benchmarks that keep their text: Decrypt hands its over (below).
std::string DecimalToHex(const std::string& text);
// The same, taking `text` over: its digits are read where they lie and it is
// given back before the hex digits are made.
std::string DecimalToHex(std::string&& text);

// Undoes one Interleave pass, for every length. The definition that
// Unscramble, which Decrypt calls, does three of in one, is tested against.
std::string Deinterleave(const std::string& text);

// Three Deinterleave passes: undoes Scramble. A view, so that digits behind a
// prefix are read where they stand.
std::string Unscramble(std::string_view text);
// The same into `out`, which holds text.size() bytes.
void UnscrambleInto(std::string_view text, char* out);

// Two hex digits per byte, the high digit first. Empty text, odd length or a
// pair that does not convert writes one line on standard error and gives an
// empty sequence.
Bytes HexToBytes(std::string_view text);

}  // namespace kavix
