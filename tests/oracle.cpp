#include "tests/oracle.h"

#include <algorithm>

namespace kavix::oracle {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// value * 16 + digit, on decimal text.
std::string MultiplyAdd(const std::string& value, int digit) {
  std::string out;
  int carry = digit;
  for (auto it = value.rbegin(); it != value.rend(); ++it) {
    const int t = carry + 16 * (*it - '0');
    out.push_back(static_cast<char>('0' + t % 10));
    carry = t / 10;
  }
  for (; carry > 0; carry /= 10) out.push_back(static_cast<char>('0' + carry % 10));
  while (out.size() > 1 && out.back() == '0') out.pop_back();
  std::reverse(out.begin(), out.end());
  return out.empty() ? "0" : out;
}

}  // namespace

std::string HexToDecimal(const std::string& text) {
  std::string value = "0";
  for (const char c : text) {
    const int digit = HexValue(c);
    if (digit >= 0) value = MultiplyAdd(value, digit);
  }
  return value;
}

std::string DecimalToHex(const std::string& text) {
  std::string number;
  for (const char c : text) {
    if (c >= '0' && c <= '9') number.push_back(c);
  }
  std::string hex;
  do {
    std::string quotient;
    int remainder = 0;
    for (const char d : number) {
      const int v = remainder * 10 + (d - '0');
      if (!quotient.empty() || v / 16 != 0) quotient.push_back(static_cast<char>('0' + v / 16));
      remainder = v % 16;
    }
    hex.push_back("0123456789abcdef"[remainder]);
    number = quotient;
  } while (!number.empty());
  std::reverse(hex.begin(), hex.end());
  return hex;
}

}  // namespace kavix::oracle
