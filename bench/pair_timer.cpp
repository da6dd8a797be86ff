// Encrypt then Decrypt of one file through the plugin beside this program,
// several times in one process, with the console lines sent to the null
// device: the call pair's own time, without a process start-up. Built for
// Linux and for Windows alike, so that bench/wine-vs-linux compares plugin.so
// with plugin.dll under wine.
//   kavix_pair_timer FILE.txt.lx [RUNS]    prints the fastest pair and the
//                                         fastest Encrypt, in seconds
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/output_name.h"
#include "host/plugin_library.h"
#include "tests/kit.h"

namespace {

// The fastest pair of `runs` and the fastest Encrypt among them, in seconds.
void TimePairs(const std::string& input, const std::string& encrypted, int runs) {
  const kavix::PluginLibrary plugin(kavix::ProgramFolder() + kavix::PluginLibrary::kFileName);
  double fastest = 1e300;
  double fastest_encrypt = 1e300;
  for (int run = 0; run < runs; ++run) {
    const kavix::kit::Silence silence;
    const auto start = std::chrono::steady_clock::now();
    plugin.Encrypt()(input.c_str(), input.size());
    const auto middle = std::chrono::steady_clock::now();
    plugin.Decrypt()(encrypted.c_str(), encrypted.size());
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const std::chrono::duration<double> encrypt = middle - start;
    fastest = elapsed.count() < fastest ? elapsed.count() : fastest;
    fastest_encrypt = encrypt.count() < fastest_encrypt ? encrypt.count() : fastest_encrypt;
  }
  std::printf("%.4f %.4f\n", fastest, fastest_encrypt);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: kavix_pair_timer FILE [RUNS]\n", stderr);
    return 2;
  }
  const std::string input = argv[1];
  try {
    TimePairs(input, kavix::EncryptedName(input), argc == 3 ? std::atoi(argv[2]) : 5);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kavix_pair_timer: %s\n", error.what());
    return 1;
  }
  return 0;
}
