// GMP's three operations that a 1 MB call leans on, timed alone: a product of
// two 1 MB numbers, the conversion of a 1 MB number to decimal and back. Built
// natively against the system's libgmp and with mingw against each candidate
// build for plugin.dll, to run under wine beside it (bench/gmp-builds).
//
// Prints GMP's version and the best of five runs of each, in milliseconds;
// on Windows then the same with each run inside a BlockReuse scope, as a
// call of plugin.dll makes them, on the blocks the run before kept ("-"
// elsewhere, where the plugin reuses nothing).
//   gmp_speed [BYTES]
#include <gmp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#ifdef _WIN32
#include "codec/gmp_memory.h"
#endif

namespace {

using Times = std::array<double, 3>;  // product, to decimal, from decimal

double Milliseconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
      .count();
}

Times Run(std::size_t bytes, bool reuse) {
  gmp_randstate_t random;
  gmp_randinit_default(random);
  gmp_randseed_ui(random, 1);
  mpz_t a;
  mpz_t b;
  mpz_t product;
  mpz_t back;
  mpz_inits(a, b, product, back, nullptr);
  mpz_urandomb(a, random, 8 * bytes);
  mpz_urandomb(b, random, 8 * bytes);
  Times best{1e300, 1e300, 1e300};
  for (int run = 0; run < 5; ++run) {
#ifdef _WIN32
    // Without reuse each run starts from none of the plugin's kept blocks,
    // as a first call does; with it, from those the run before kept.
    std::optional<kavix::BlockReuse> scope;
    if (reuse) {
      scope.emplace();
    } else {
      kavix::ReleaseKeptBlocks();
    }
#else
    static_cast<void>(reuse);
#endif
    auto start = std::chrono::steady_clock::now();
    mpz_mul(product, a, b);
    const double multiplied = Milliseconds(start);
    start = std::chrono::steady_clock::now();
    char* decimal = mpz_get_str(nullptr, 10, a);
    const double to_decimal = Milliseconds(start);
    start = std::chrono::steady_clock::now();
    mpz_set_str(back, decimal, 10);
    const double from_decimal = Milliseconds(start);
    if (mpz_cmp(a, back) != 0) std::abort();
    void (*release)(void*, std::size_t) = nullptr;
    mp_get_memory_functions(nullptr, nullptr, &release);
    release(decimal, std::strlen(decimal) + 1);
    best = {std::min(best[0], multiplied), std::min(best[1], to_decimal),
            std::min(best[2], from_decimal)};
  }
  mpz_clears(a, b, product, back, nullptr);
  gmp_randclear(random);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t bytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : std::size_t{1} << 20;
  const Times plain = Run(bytes, false);
  std::printf("%s %.1f %.1f %.1f", gmp_version, plain[0], plain[1], plain[2]);
#ifdef _WIN32
  const Times reused = Run(bytes, true);
  std::printf(" %.1f %.1f %.1f\n", reused[0], reused[1], reused[2]);
#else
  std::printf(" - - -\n");
#endif
  return 0;
}
