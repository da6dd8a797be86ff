// Inputs the benchmarks share, made once per size and kept in a scratch folder.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host/plugin_library.h"
#include "tests/kit.h"

namespace kavix::bench {

// The digit-by-digit method takes hours beyond this.
constexpr std::size_t kDigitByDigitLimit = std::size_t{100} << 10;

std::vector<std::size_t> Sizes();        // 1 KB to 10 MB
std::string SizeName(std::size_t size);  // "100B", "1KB", "10MB"

// A file of `size` random bytes whose first byte is 0x10 or above, so that the
// encrypted file holds the decimal number and both conversions run.
std::filesystem::path InputFile(std::size_t size);
// Its encrypted file, one holding "0x" and the scrambled text, and one holding
// the scrambled text alone.
std::filesystem::path EncryptedFile(std::size_t size);
std::filesystem::path HexPrefixedFile(std::size_t size);
std::filesystem::path ScrambledFile(std::size_t size);
// The texts of the pipeline for that file.
const std::string& HexText(std::size_t size);
const std::string& ScrambledText(std::size_t size);
const std::string& DecimalText(std::size_t size);

// GMP alone: the digits of `text` in base `from`, written in base `to`.
std::string GmpConvert(const std::string& text, int from, int to);

void RemoveScratch();

// The plugin, loaded once, and a call of one of its exports.
const PluginLibrary& Plugin();
void Call(KavixEntryPoint entry, const std::string& path);

inline void SetBytes(benchmark::State& state, std::size_t size) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
}

// Timed by the wall clock.
template <typename Function, typename... Args>
benchmark::internal::Benchmark* Register(const std::string& name, Function function, Args... args) {
  return benchmark::RegisterBenchmark(name.c_str(), function, args...)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

// Timed by the benchmark itself, with SetIterationTime.
template <typename Function, typename... Args>
benchmark::internal::Benchmark* RegisterSelfTimed(const std::string& name, Function function,
                                                  Args... args) {
  return benchmark::RegisterBenchmark(name.c_str(), function, args...)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
}

void RegisterTransforms();
void RegisterPipeline();
void RegisterSmallFiles();
// The --measure-peak mode of the benchmark program; see pipeline_bench.cpp.
int MeasurePeak(const std::string& what);

}  // namespace kavix::bench
