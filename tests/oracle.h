// Digit-by-digit conversions, the slow and obvious way, to check the fast ones.
#pragma once

#include <string>

namespace kavix::oracle {

// Multiplies a decimal text by 16 and adds each hex digit in turn.
std::string HexToDecimal(const std::string& text);

// Divides a decimal text by 16 by long division until nothing is left.
std::string DecimalToHex(const std::string& text);

}  // namespace kavix::oracle
