// Each transform alone, beside GMP's conversion of the same number and, up to
// 100 KB, the digit-by-digit method.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "bench/bench_data.h"
#include "codec/decode.h"
#include "codec/encode.h"
#include "tests/oracle.h"

namespace kavix::bench {
namespace {

// The path is made before the loop, so only the work of ReadFileAsHex is timed: opening the file,
// reading it and spelling its digits.
void ReadFileAsHexBench(benchmark::State& state, std::size_t size) {
  const std::string path = InputFile(size).string();
  for (auto _ : state) benchmark::DoNotOptimize(ReadFileAsHex(path));
  SetBytes(state, size);
}

// Takes the function that supplies the text, not the text itself, so the input is fetched when the
// benchmark runs, ahead of the timed loop. The input is const, so each iteration converts the same
// text.
template <auto Transform>
void OnText(benchmark::State& state, std::size_t size, const std::string& (*text)(std::size_t)) {
  const std::string& input = text(size);
  for (auto _ : state) benchmark::DoNotOptimize(Transform(input));
  SetBytes(state, size);
}

void HexToBytesBench(benchmark::State& state, std::size_t size) {
  const std::string& hex = HexText(size);
  for (auto _ : state) benchmark::DoNotOptimize(HexToBytes(hex));
  SetBytes(state, size);
}

// Reads the same text as HexToDecimal below, from base 16 to 10, so the two results for one size
// compare directly.
void GmpToDecimal(benchmark::State& state, std::size_t size) {
  const std::string& scrambled = ScrambledText(size);
  for (auto _ : state) benchmark::DoNotOptimize(GmpConvert(scrambled, 16, 10));
  SetBytes(state, size);
}

void GmpToHex(benchmark::State& state, std::size_t size) {
  const std::string& decimal = DecimalText(size);
  for (auto _ : state) benchmark::DoNotOptimize(GmpConvert(decimal, 10, 16));
  SetBytes(state, size);
}

}  // namespace

void RegisterTransforms() {
  std::vector<std::size_t> linear_sizes = Sizes();
  // 100 << 20 is 104857600 bytes. Only the linear transforms get this size; the base conversions,
  // whose cost grows faster than their input, keep to Sizes().
  linear_sizes.push_back(std::size_t{100} << 20);
  for (const std::size_t size : linear_sizes) {
    const std::string at = "/" + SizeName(size);
    Register("ReadFileAsHex" + at, ReadFileAsHexBench, size);
    Register("Interleave" + at, OnText<Interleave>, size, &HexText);
    Register("Scramble" + at, OnText<Scramble>, size, &HexText);
    Register("Deinterleave" + at, OnText<Deinterleave>, size, &ScrambledText);
    Register("Unscramble" + at, OnText<Unscramble>, size, &ScrambledText);
    Register("HexToBytes" + at, HexToBytesBench, size);
  }
  for (const std::size_t size : Sizes()) {
    const std::string at = "/" + SizeName(size);
    using Conversion = std::string (*)(const std::string&);
    // HexToDecimal is overloaded, so the cast must name one version before it can be a template
    // argument. This one leaves its text intact for the next iteration; the one taking
    // std::string&& would consume it.
    Register("HexToDecimal" + at, OnText<static_cast<Conversion>(HexToDecimal)>, size,
             &ScrambledText);
    Register("GmpToDecimal" + at, GmpToDecimal, size);
    Register("DecimalToHex" + at, OnText<static_cast<Conversion>(DecimalToHex)>, size,
             &DecimalText);
    Register("GmpToHex" + at, GmpToHex, size);
    // The comparison is strict: a size equal to the limit is left out too.
    if (size < kDigitByDigitLimit) {  // the pipeline benchmark covers the largest size
      Register("DigitByDigitToDecimal" + at, OnText<oracle::HexToDecimal>, size, &ScrambledText);
      Register("DigitByDigitToHex" + at, OnText<oracle::DecimalToHex>, size, &DecimalText);
    }
  }
}

}  // namespace kavix::bench
