// GMP's own conversions of a file's number, both ways, in this process: the
// floor that the plugin's Encrypt + Decrypt pair is measured against, built
// for Windows too (32-bit hosts' GMP under wine, bench/windows-x86-vs-gmp).
//   kavix_gmp_floor_timer FILE [RUNS]    prints the fastest pair of
//                                        conversions, in seconds
#include <gmp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/kit.h"

namespace {

// The file's bytes as hex digits, the text that Encrypt reads as a number.
std::string HexOf(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (const char byte : bytes) {
    const auto value = static_cast<unsigned char>(byte);
    hex.push_back(kDigits[value >> 4]);
    hex.push_back(kDigits[value & 0xF]);
  }
  return hex;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: kavix_gmp_floor_timer FILE [RUNS]\n", stderr);
    return 2;
  }
  const std::optional<std::string> bytes = kavix::kit::ReadFile(std::string(argv[1]));
  if (!bytes || bytes->empty()) {
    std::fputs("kavix_gmp_floor_timer: cannot read the file\n", stderr);
    return 1;
  }
  const std::string hex = HexOf(*bytes);
  const int runs = argc == 3 ? std::atoi(argv[2]) : 5;
  double fastest = 1e300;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    mpz_t number;
    mpz_init(number);
    mpz_set_str(number, hex.c_str(), 16);
    std::vector<char> decimal(mpz_sizeinbase(number, 10) + 2);
    mpz_get_str(decimal.data(), 10, number);  // Encrypt's conversion
    mpz_set_str(number, decimal.data(), 10);
    std::vector<char> back(mpz_sizeinbase(number, 16) + 2);
    mpz_get_str(back.data(), 16, number);  // Decrypt's
    mpz_clear(number);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    fastest = elapsed.count() < fastest ? elapsed.count() : fastest;
  }
  std::printf("%.4f\n", fastest);
  return 0;
}
