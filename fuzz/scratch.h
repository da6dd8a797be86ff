// What the fuzz targets share: a scratch folder to work in, and reading files.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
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

inline std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A property that does not hold: libFuzzer keeps the input that broke it.
inline void Require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace kavix::fuzz
