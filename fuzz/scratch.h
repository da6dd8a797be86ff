// What the fuzz targets share beyond the test kit: a scratch folder to work
// in, and the way a target reports a property that does not hold.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kavix::fuzz {

// Makes a fresh folder the working folder, once per process.
inline void EnterScratchFolder() {
  static const bool entered = [] {
    const auto folder =
        std::filesystem::temp_directory_path() / ("kavix-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    std::atexit([] { std::filesystem::remove_all(std::filesystem::current_path()); });
    return true;
  }();
  static_cast<void>(entered);
}

// A property that does not hold: libFuzzer keeps the input that broke it.
inline void Require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace kavix::fuzz
