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
  // Digits are gathered lowest first and reversed at the end. For "4" and digit 1, t is 65: '5' is
  // stored, carry 6 follows as '6', and the result is "65".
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
  // Each round yields one hex digit, lowest first: "65" leaves quotient "4" and remainder 1, then
  // "4" leaves nothing and remainder 4, giving "41". The body runs at least once, so text without
  // digits gives "0".
  do {
    std::string quotient;
    int remainder = 0;
    for (const char d : number) {
      const int v = remainder * 10 + (d - '0');
      // Leading zeros are left out of the quotient, which lets it become empty and end the loop.
      if (!quotient.empty() || v / 16 != 0) quotient.push_back(static_cast<char>('0' + v / 16));
      remainder = v % 16;
    }
    hex.push_back("0123456789abcdef"[remainder]);
    number = quotient;
  } while (!number.empty());
  std::reverse(hex.begin(), hex.end());
  return hex;
}

std::string Deinterleave(const std::string& text) {
  // One pass turns "662136" into "623616"; two more give "631662" and "616263".
  std::string out(text.size(), '\0');
  std::size_t front = 0;
  std::size_t back = text.size();
  for (std::size_t j = 0; j < text.size(); ++j) {
    if (j % 2 == 0) {
      out[front++] = text[j];
    } else {
      out[--back] = text[j];
    }
  }
  return out;
}

std::optional<std::string> HexToBytes(const std::string& text) {
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(16 * high + low));
  }
  return bytes;
}

std::string Interleave(const std::string& text) {
  std::string out;
  for (std::size_t front = 0, back = text.size(); front < back; ++front) {
    out.push_back(text[front]);
    // With an odd length the middle character is reached from the front last, and this test keeps
    // it from being taken twice.
    if (front + 1 < back) out.push_back(text[--back]);
  }
  return out;
}

std::string BytesToHex(const std::string& bytes) {
  std::string hex;
  for (const char b : bytes) {
    const auto value = static_cast<unsigned char>(b);
    hex.push_back("0123456789abcdef"[value >> 4]);
    hex.push_back("0123456789abcdef"[value & 0xF]);
  }
  return hex;
}

std::string DecryptResult(const std::string& content) {
  // The hex form's "0x" may follow bytes that are no hex digit (a byte-order
  // mark, white space), which neither form keeps.
  std::size_t first = 0;
  while (first < content.size() && HexValue(content[first]) < 0) ++first;
  const bool prefixed = content.size() - first >= 2 && content[first] == '0' &&
                        (content[first + 1] == 'x' || content[first + 1] == 'X');
  std::string hex;
  if (prefixed) {
    for (std::size_t i = first + 2; i < content.size(); ++i) {
      const int digit = HexValue(content[i]);
      if (digit >= 0) hex.push_back("0123456789abcdef"[digit]);
    }
  } else {
    hex = DecimalToHex(content);
  }
  return Deinterleave(Deinterleave(Deinterleave(hex)));
}

std::optional<std::string> Restore(const std::string& content) {
  return HexToBytes(DecryptResult(content));
}

}  // namespace kavix::oracle
