#include "bench/bench_data.h"

#include <fcntl.h>
#include <gmp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

#include "codec/encode.h"
#include "codec/integer.h"

namespace kavix::bench {

namespace fs = std::filesystem;

namespace {

// The folder of the data, and whether this process made it (and removes it
// at the end). A folder it makes is named in KAVIX_BENCH_DIR for the
// children that measure peaks, so that they read the same files and leave
// no folder of their own behind.
struct Scratch {
  fs::path path;
  bool ours = false;
};

const Scratch& TheScratch() {
  static const Scratch scratch = [] {
    Scratch made;
    const char* chosen = std::getenv("KAVIX_BENCH_DIR");
    made.ours = chosen == nullptr;
    made.path = made.ours ? fs::temp_directory_path() / ("kavix-bench-" + std::to_string(getpid()))
                          : fs::path(chosen);
    fs::create_directories(made.path);
    if (made.ours) setenv("KAVIX_BENCH_DIR", made.path.c_str(), 1);
    return made;
  }();
  return scratch;
}

const fs::path& Folder() { return TheScratch().path; }

fs::path Named(const std::string& stem, std::size_t size) {
  return Folder() / (stem + "-" + SizeName(size));
}

const std::string& Cached(std::map<std::size_t, std::string>& cache, std::size_t size,
                          std::string (*make)(std::size_t)) {
  auto found = cache.find(size);
  // Map nodes don't move, so references handed out earlier survive later insertions.
  if (found == cache.end()) found = cache.emplace(size, make(size)).first;
  return found->second;
}

}  // namespace

std::vector<std::size_t> Sizes() {
  return {std::size_t{1} << 10, std::size_t{10} << 10, std::size_t{100} << 10, std::size_t{1} << 20,
          std::size_t{10} << 20};
}

std::string SizeName(std::size_t size) {
  // The shift drops the remainder: 1536 becomes "1KB", as 1024 does, and both would share one
  // file.
  if (size >= (std::size_t{1} << 20)) return std::to_string(size >> 20) + "MB";
  if (size >= (std::size_t{1} << 10)) return std::to_string(size >> 10) + "KB";
  return std::to_string(size) + "B";
}

fs::path InputFile(std::size_t size) {
  fs::path path = Named("input", size).concat(".txt.lx");
  if (!fs::exists(path)) {
    // Seeded by the size, so the generator starts alike in every run.
    std::mt19937 random(static_cast<std::mt19937::result_type>(size));
    std::string bytes = kit::RandomBytes(random, size);
    // Sets a bit in the high hex digit: 0x05 becomes 0x15.
    bytes[0] = static_cast<char>(0x10 | static_cast<unsigned char>(bytes[0]));
    kit::WriteFile(path, bytes);
  }
  return path;
}

fs::path EncryptedFile(std::size_t size) {
  fs::path path = Named("encrypted", size).concat(".kavix");
  // GMP makes this text, so no earlier Encrypt call is needed.
  if (!fs::exists(path)) kit::WriteFile(path, DecimalText(size));
  return path;
}

fs::path HexPrefixedFile(std::size_t size) {
  fs::path path = Named("prefixed", size).concat(".kavix");
  if (!fs::exists(path)) kit::WriteFile(path, "0x" + ScrambledText(size));
  return path;
}

fs::path ScrambledFile(std::size_t size) {
  fs::path path = Named("scrambled", size);
  if (!fs::exists(path)) kit::WriteFile(path, ScrambledText(size));
  return path;
}

const std::string& HexText(std::size_t size) {
  static std::map<std::size_t, std::string> cache;
  return Cached(cache, size, [](std::size_t n) { return ReadFileAsHex(InputFile(n).string()); });
}

const std::string& ScrambledText(std::size_t size) {
  static std::map<std::size_t, std::string> cache;
  return Cached(cache, size,
                [](std::size_t n) { return Interleave(Interleave(Interleave(HexText(n)))); });
}

const std::string& DecimalText(std::size_t size) {
  static std::map<std::size_t, std::string> cache;
  return Cached(cache, size, [](std::size_t n) { return GmpConvert(ScrambledText(n), 16, 10); });
}

std::string GmpConvert(const std::string& text, int from, int to) {
  kavix::Integer number;
  mpz_set_str(number.Get(), text.c_str(), from);
  // The extra byte is for the terminating null, with no room for a minus sign. 255 to base 10
  // takes 3 + 1 bytes, then shrinks to 3.
  std::string digits(mpz_sizeinbase(number.Get(), to) + 1, '\0');
  mpz_get_str(digits.data(), to, number.Get());
  digits.resize(std::strlen(digits.c_str()));
  return digits;
}

void RemoveScratch() {
  if (TheScratch().ours) fs::remove_all(Folder());
}

const PluginLibrary& Plugin() {
  static const PluginLibrary plugin(KAVIX_PLUGIN_PATH);
  return plugin;
}

void Call(KavixEntryPoint entry, const std::string& path) { entry(path.c_str(), path.size()); }

}  // namespace kavix::bench
