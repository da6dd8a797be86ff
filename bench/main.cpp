/*
 * Given only --measure-peak=, reports one peak-memory figure; otherwise registers and runs the
 * benchmarks, then clears the scratch files.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_data.h"

int main(int argc, char** argv) {
  const std::string peak = "--measure-peak=";
  if (argc == 2 && std::string(argv[1]).rfind(peak, 0) == 0) {
    // Returns before the benchmark library is initialized.
    return kavix::bench::MeasurePeak(std::string(argv[1]).substr(peak.size()));
  }
  benchmark::Initialize(&argc, argv);
  kavix::bench::RegisterPipeline();
  kavix::bench::RegisterTransforms();
  kavix::bench::RegisterSmallFiles();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kavix::bench::RemoveScratch();
  return 0;
}
