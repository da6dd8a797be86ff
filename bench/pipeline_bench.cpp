// Encrypt followed by Decrypt through the loaded plugin, beside GMP alone
// converting the same number to decimal and back: the floor that no
// implementation on one thread gets under.
#include <benchmark/benchmark.h>
#include <gmp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "codec/encode.h"
#include "host/plugin_library.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const fs::path& Folder() {
  static const fs::path folder = [] {
    fs::path path = fs::temp_directory_path() / ("kavix-bench-" + std::to_string(getpid()));
    fs::create_directories(path);
    return path;
  }();
  return folder;
}

// A file of `size` random bytes whose first byte is 0x10 or above, so that the
// encrypted file holds the decimal number and both conversions run.
fs::path InputFile(std::size_t size) {
  const fs::path path = Folder() / ("input-" + std::to_string(size) + ".txt.lx");
  if (!fs::exists(path)) {
    std::mt19937_64 random(size);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    bytes[0] = static_cast<char>(0x10 | static_cast<unsigned char>(bytes[0]));
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
  }
  return path;
}

// Seconds per iteration of the floor, for the ratio reported beside the plugin.
std::map<std::size_t, double>& FloorSeconds() {
  static std::map<std::size_t, double> seconds;
  return seconds;
}

struct Mpz {
  Mpz() { mpz_init(value); }
  ~Mpz() { mpz_clear(value); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
  mpz_t value;
};

struct GmpString {
  explicit GmpString(char* owned) : text(owned) {}
  ~GmpString() {
    void (*release)(void*, std::size_t) = nullptr;
    mp_get_memory_functions(nullptr, nullptr, &release);
    release(text, std::strlen(text) + 1);
  }
  GmpString(const GmpString&) = delete;
  GmpString& operator=(const GmpString&) = delete;
  char* text;
};

void Floor(benchmark::State& state, std::size_t size) {
  const std::string scrambled = kavix::Interleave(
      kavix::Interleave(kavix::Interleave(kavix::ReadFileAsHex(InputFile(size)))));
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    Mpz number;
    mpz_set_str(number.value, scrambled.c_str(), 16);
    const GmpString decimal(mpz_get_str(nullptr, 10, number.value));
    mpz_set_str(number.value, decimal.text, 10);
    const GmpString hex(mpz_get_str(nullptr, 16, number.value));
    benchmark::DoNotOptimize(hex.text);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  FloorSeconds()[size] = elapsed.count() / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Sends the plugin's console lines to /dev/null while it lives.
class Silence {
 public:
  Silence() : out_(dup(1)), err_(dup(2)) {
    std::fflush(nullptr);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
  }
  ~Silence() {
    std::fflush(nullptr);
    dup2(out_, 1);
    dup2(err_, 2);
    close(out_);
    close(err_);
  }
  Silence(const Silence&) = delete;
  Silence& operator=(const Silence&) = delete;

 private:
  int out_;
  int err_;
};

void Plugin(benchmark::State& state, std::size_t size) {
  static const kavix::PluginLibrary plugin(KAVIX_PLUGIN_PATH);
  const std::string input = InputFile(size).string();
  const std::string encrypted = input.substr(0, input.size() - 7) + ".kavix";
  const Silence silence;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    plugin.Encrypt()(input.c_str(), input.size());
    plugin.Decrypt()(encrypted.c_str(), encrypted.size());
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const double seconds = elapsed.count() / static_cast<double>(state.iterations());
  state.counters["x_floor"] = seconds / FloorSeconds()[size];
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const std::size_t size : {std::size_t{1} << 10, std::size_t{10} << 10,
                                 std::size_t{100} << 10, std::size_t{1} << 20}) {
    const std::string suffix = "/" + std::to_string(size);
    benchmark::RegisterBenchmark(("GmpFloor" + suffix).c_str(), Floor, size)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
    benchmark::RegisterBenchmark(("EncryptDecrypt" + suffix).c_str(), Plugin, size)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(Folder());
}
