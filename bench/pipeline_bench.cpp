// Encrypt followed by Decrypt through the loaded plugin, beside GMP alone
// converting the same number to decimal and back (the floor that no
// implementation on one thread gets under), and, up to 100 KB, beside the
// digit-by-digit method. Also the linear stages alone, and peak memory.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_data.h"
#include "codec/encode.h"
#include "common/file.h"
#include "common/output_name.h"
#include "host/plugin_library.h"
#include "plugin/operations.h"
#include "plugin/replacing_file.h"
#include "tests/oracle.h"

#if KAVIX_HAVE_FLINT
#include <flint/flint.h>
#include <flint/mpn_extras.h>

#include "codec/decimal.h"
#include "codec/flint_memory.h"
#include "codec/integer.h"
#include "codec/modular_check.h"
#include "codec/remainder_tree.h"
#endif

namespace kavix::bench {
namespace {

namespace fs = std::filesystem;

// Seconds per iteration of the floor, for the ratio reported beside the others.
std::map<std::size_t, double>& FloorSeconds() {
  static std::map<std::size_t, double> seconds;
  return seconds;
}

template <typename Body>
double SecondsPerIteration(benchmark::State& state, Body body) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) body();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / static_cast<double>(state.iterations());
}

// Seconds that `work` takes, once.
template <typename Work>
double Seconds(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count();
}

// Peak resident memory, in MiB, of a fresh process doing `what` once, less
// that of one that only starts up.
double PeakMiB(const std::string& what, std::size_t size) {
  auto run = [size](const std::string& mode) {
    const std::string command =
        ProgramFolder() + "kavix_bench --measure-peak=" + mode + ":" + std::to_string(size);
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    long kib = 0;
    if (pipe == nullptr || std::fscanf(pipe.get(), "%ld", &kib) != 1) return 0.0;
    return static_cast<double>(kib) / 1024.0;
  };
  return run(what) - run("nothing");
}

void Floor(benchmark::State& state, std::size_t size) {
  const std::string& scrambled = ScrambledText(size);
  FloorSeconds()[size] = SecondsPerIteration(
      state, [&] { benchmark::DoNotOptimize(GmpConvert(GmpConvert(scrambled, 16, 10), 10, 16)); });
  SetBytes(state, size);
}

// Each iteration times the floor and the plugin on the same data, so that
// both see the same machine; the ratio is that of the fastest of each. The
// order alternates, so that each is timed after the other and after itself:
// on a virtual machine that hands freed memory back to its host, whichever
// follows the other's long run finds its pages cold (a tenth of a 10 MB pair
// here, in the kernel's zeroing of fresh pages).
void EncryptDecrypt(benchmark::State& state, std::size_t size) {
  const std::string input = InputFile(size).string();
  const std::string encrypted = EncryptedName(input);
  const std::string& scrambled = ScrambledText(size);
  double fastest_floor = 1e300;
  double fastest = 1e300;
  const auto floor = [&] {
    fastest_floor =
        std::min(fastest_floor, Seconds([&] {
                   benchmark::DoNotOptimize(GmpConvert(GmpConvert(scrambled, 16, 10), 10, 16));
                 }));
  };
  {
    const kit::Silence silence;
    bool floor_first = true;
    for (auto _ : state) {
      if (floor_first) floor();
      const double ours = Seconds([&] {
        Call(Plugin().Encrypt(), input);
        Call(Plugin().Decrypt(), encrypted);
      });
      if (!floor_first) floor();
      floor_first = !floor_first;
      state.SetIterationTime(ours);
      fastest = std::min(fastest, ours);
    }
  }
  state.counters["floor_ms"] = 1000 * fastest_floor;
  state.counters["x_floor"] = fastest / fastest_floor;
  // The children only read these.
  EncryptedFile(size);
  ScrambledFile(size);
  const double encrypt = PeakMiB("encrypt", size);
  const double decrypt = PeakMiB("decrypt", size);
  state.counters["encrypt_MiB"] = encrypt;
  state.counters["decrypt_MiB"] = decrypt;
  state.counters["encrypt_x_gmp_memory"] = encrypt / PeakMiB("gmp-to-decimal", size);
  state.counters["decrypt_x_gmp_memory"] = decrypt / PeakMiB("gmp-to-hex", size);
  SetBytes(state, size);
}

// M(n): the fastest of a few of FLINT's products of two numbers as large as
// the one a file of `size` bytes spells (two hex digits a byte, sixteen a
// limb), the unit in which the conversions' costs are told; 0 without FLINT.
double ProductSeconds(std::size_t size) {
#if KAVIX_HAVE_FLINT
  // This process's FLINT is the codec's too, whose memory functions must be
  // in place before FLINT's first block, and its buffers gone afterwards.
  TakeOverFlintMemory();
  const std::size_t limbs = size / 8;
  std::mt19937_64 random(size);
  std::vector<mp_limb_t> a(limbs);
  std::vector<mp_limb_t> b(limbs);
  for (std::size_t i = 0; i < limbs; ++i) {
    a[i] = random();
    b[i] = random();
  }
  std::vector<mp_limb_t> product(2 * limbs);
  double fastest = 1e300;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    flint_mpn_mul_n(product.data(), a.data(), b.data(), static_cast<mp_size_t>(limbs));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    fastest = std::min(fastest, took.count());
  }
  benchmark::DoNotOptimize(product.data());
  flint_cleanup();
  return fastest;
#else
  static_cast<void>(size);
  return 0;
#endif
}

// Encrypt and Decrypt each on its own, beside GMP alone converting the same
// number each way and beside M(n): where each call's time goes.
void Costs(benchmark::State& state, std::size_t size) {
  const std::string input = InputFile(size).string();
  const std::string encrypted = EncryptedName(input);
  const std::string& scrambled = ScrambledText(size);
  const std::string& decimal = DecimalText(size);
  double encrypt = 1e300;
  double decrypt = 1e300;
  double to_decimal = 1e300;
  double to_hex = 1e300;
  {
    const kit::Silence silence;
    // In turns, as in EncryptDecrypt.
    bool gmp_first = true;
    const auto gmp = [&] {
      to_decimal = std::min(
          to_decimal, Seconds([&] { benchmark::DoNotOptimize(GmpConvert(scrambled, 16, 10)); }));
      to_hex =
          std::min(to_hex, Seconds([&] { benchmark::DoNotOptimize(GmpConvert(decimal, 10, 16)); }));
    };
    for (auto _ : state) {
      if (gmp_first) gmp();
      const double encrypt_now = Seconds([&] { Call(Plugin().Encrypt(), input); });
      const double decrypt_now = Seconds([&] { Call(Plugin().Decrypt(), encrypted); });
      if (!gmp_first) gmp();
      gmp_first = !gmp_first;
      state.SetIterationTime(encrypt_now + decrypt_now);
      encrypt = std::min(encrypt, encrypt_now);
      decrypt = std::min(decrypt, decrypt_now);
    }
  }
  state.counters["encrypt_ms"] = 1000 * encrypt;
  state.counters["decrypt_ms"] = 1000 * decrypt;
  state.counters["floor_encrypt_ms"] = 1000 * to_decimal;
  state.counters["floor_decrypt_ms"] = 1000 * to_hex;
  state.counters["product_ms"] = 1000 * ProductSeconds(size);
  SetBytes(state, size);
}

// Where Encrypt's decimal output goes: the remainder tree's parts on the
// number a file of `size` bytes makes, the check of its digits, and the
// fresh pages a whole Encrypt faults in.
void TreeParts(benchmark::State& state, std::size_t size) {
#if KAVIX_HAVE_FLINT
  if (FlintDecimal() == nullptr) {
    state.SkipWithError("FLINT's conversions cannot run here");
    return;
  }
  TakeOverFlintMemory();
  Integer number;
  mpz_set_str(number.Get(), ScrambledText(size).c_str(), 16);
  std::string out(mpz_sizeinbase(number.Get(), 10) + 2, '\0');
  TreeTimes fastest;
  double total = 1e300;
  double check = 1e300;
  for (auto _ : state) {
    TreeTimes times;
    const auto start = std::chrono::steady_clock::now();
    const std::size_t count = WriteDecimalByTree(number.Get(), out.data(), &times);
    const auto written = std::chrono::steady_clock::now();
    const bool same = ResiduesOfDigits(out.data(), count) ==
                      ResiduesOfLimbs(mpz_limbs_read(number.Get()), mpz_size(number.Get()));
    const auto checked = std::chrono::steady_clock::now();
    flint_cleanup();
    ReleaseFlintBlocks();
    if (count == 0 || !same) state.SkipWithError("the tree's digits failed their check");
    const std::chrono::duration<double> took = written - start;
    state.SetIterationTime(took.count());
    if (took.count() < total) {
      total = took.count();
      fastest = times;
    }
    check = std::min(check, std::chrono::duration<double>(checked - written).count());
  }
  rusage before{};
  rusage after{};
  {
    const kit::Silence silence;
    getrusage(RUSAGE_SELF, &before);
    Call(Plugin().Encrypt(), InputFile(size).string());
    getrusage(RUSAGE_SELF, &after);
  }
  state.counters["powers_ms"] = 1000 * fastest.powers;
  state.counters["first_step_ms"] = 1000 * fastest.first_step;
  state.counters["levels_ms"] = 1000 * fastest.levels;
  state.counters["small_levels_ms"] = 1000 * fastest.small_levels;
  state.counters["check_ms"] = 1000 * check;
  state.counters["encrypt_faults"] = static_cast<double>(after.ru_minflt - before.ru_minflt);
  state.counters["product_ms"] = 1000 * ProductSeconds(size);
#else
  state.SkipWithError("built without FLINT");
  static_cast<void>(size);
#endif
}

void DigitByDigit(benchmark::State& state, std::size_t size) {
  const std::string& scrambled = ScrambledText(size);
  const double seconds = SecondsPerIteration(state, [&] {
    benchmark::DoNotOptimize(oracle::DecimalToHex(oracle::HexToDecimal(scrambled)));
  });
  state.counters["x_floor"] = seconds / FloorSeconds()[size];
  SetBytes(state, size);
}

// A folder in a memory file system, where syncing costs nothing, for copies
// of scratch files: tells the disk's share of a benchmark from the rest.
class RamFolder {
 public:
  RamFolder() : path_("/dev/shm/kavix-bench-" + std::to_string(getpid())) {
    fs::create_directories(path_, error_);
  }
  ~RamFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  RamFolder(const RamFolder&) = delete;
  RamFolder& operator=(const RamFolder&) = delete;

  // Points each path at a copy of its file here; false if one cannot be made.
  bool Take(std::initializer_list<fs::path*> files) {
    for (fs::path* file : files) {
      const fs::path copy = path_ / file->filename();
      if (!error_) fs::copy_file(*file, copy, fs::copy_options::overwrite_existing, error_);
      *file = copy;
    }
    return !error_;
  }

 private:
  fs::path path_;
  std::error_code error_;
};

// Everything but the two conversions: Encrypt's reading, hex and scrambling
// and the writing of a text of that size, then Decrypt of "0x" and the
// scrambled text, which takes no conversion. On the scratch folder's disk or
// `in_ram`.
void LinearStages(benchmark::State& state, std::size_t size, bool in_ram) {
  fs::path input = InputFile(size);
  fs::path prefixed = HexPrefixedFile(size);
  std::optional<RamFolder> ram;
  if (in_ram && !ram.emplace().Take({&input, &prefixed})) {
    state.SkipWithError("cannot copy the files to /dev/shm");
    return;
  }
  const std::string target = prefixed.string() + ".text";
  const kit::Silence silence;
  for (auto _ : state) {
    const std::string scrambled = Scramble(ReadFileAsHex(input.string()));
    WriteTextFile(scrambled, target);
    Call(Plugin().Decrypt(), prefixed.string());
  }
  SetBytes(state, size);
}

// The file traffic of LinearStages in RAM and nothing else, through the
// library's own reading and replacing: what the stages cost at least here.
void FilesAlone(benchmark::State& state, std::size_t size) {
  fs::path input = InputFile(size);
  fs::path prefixed = HexPrefixedFile(size);
  RamFolder ram;
  if (!ram.Take({&input, &prefixed})) {
    state.SkipWithError("cannot copy the files to /dev/shm");
    return;
  }
  const auto read = [](const fs::path& path) {
    InputLimit none = InputLimit::None();
    return ReadAll(OpenForReading(path.string(), FileMode::kBinary).get(), none).value_or("");
  };
  const auto replace = [](const std::string& target, const std::string& content) {
    ReplacingFile file(target, FileMode::kBinary);
    benchmark::DoNotOptimize(file.Write(content) && file.Commit());
  };
  for (auto _ : state) {
    const std::string bytes = read(input);
    const std::string text = read(prefixed);
    replace(prefixed.string() + ".text", text);
    replace(RestoredName(prefixed.string()), bytes);
  }
  SetBytes(state, size);
}

}  // namespace

void RegisterPipeline() {
  for (const std::size_t size : Sizes()) {
    const std::string at = "/" + SizeName(size);
    Register("GmpFloor" + at, Floor, size);
    // Three seconds would give the largest sizes one or two pairs, too few for
    // the fastest of each to stand for the machine rather than its moment.
    auto* pairs = RegisterSelfTimed("EncryptDecrypt" + at, EncryptDecrypt, size);
    if (size >= (std::size_t{10} << 20)) {
      pairs->Iterations(5);
    } else {
      pairs->MinTime(3.0);
    }
    // Minutes per run at the largest size: once is enough.
    if (size <= kDigitByDigitLimit)
      Register("DigitByDigit" + at, DigitByDigit, size)->Iterations(1);
  }
  // The largest take a minute or two a pair beside GMP's floor: few pairs.
  for (const auto& [megabytes, pairs] :
       {std::pair<std::size_t, int>{1, 10}, {10, 3}, {30, 2}, {100, 1}}) {
    const std::size_t size = megabytes << 20;
    RegisterSelfTimed("Costs/" + SizeName(size), Costs, size)->Iterations(pairs);
    RegisterSelfTimed("TreeParts/" + SizeName(size), TreeParts, size)->Iterations(pairs);
  }
  for (const std::size_t size : {std::size_t{1} << 20, std::size_t{100} << 20}) {
    // A few iterations even at 100 MB: single runs vary by half here.
    Register("LinearStages/" + SizeName(size), LinearStages, size, false)->MinTime(3.0);
    Register("LinearStagesInRam/" + SizeName(size), LinearStages, size, true)->MinTime(3.0);
    Register("FilesAloneInRam/" + SizeName(size), FilesAlone, size)->MinTime(3.0);
  }
}

int MeasurePeak(const std::string& what) {
  const std::size_t colon = what.find(':');
  const std::string mode = what.substr(0, colon);
  const std::size_t size = std::stoul(what.substr(colon + 1));
  {
    const kit::Silence silence;
    if (mode == "encrypt") {
      Call(Plugin().Encrypt(), InputFile(size).string());
    } else if (mode == "decrypt") {
      Call(Plugin().Decrypt(), EncryptedFile(size).string());
    } else if (mode == "gmp-to-decimal") {
      // Each conversion starts from its text, read from a file.
      benchmark::DoNotOptimize(GmpConvert(kit::ReadFile(ScrambledFile(size)).value_or(""), 16, 10));
    } else if (mode == "gmp-to-hex") {
      benchmark::DoNotOptimize(GmpConvert(kit::ReadFile(EncryptedFile(size)).value_or(""), 10, 16));
    } else {
      static_cast<void>(Plugin());
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%ld\n", usage.ru_maxrss);
  return 0;
}

}  // namespace kavix::bench
