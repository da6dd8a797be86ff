// What tests/, fuzz/ and bench/ share, free of any test framework: random
// content, whole files, a descriptor pointed elsewhere for a while.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace kavix::kit {

// `size` bytes from `random`, every value equally likely.
std::string RandomBytes(std::mt19937& random, std::size_t size);

// The whole file; nullopt when it cannot be read (or is a folder).
std::optional<std::string> ReadFile(const std::filesystem::path& path);
// Creates or truncates the file; throws when it cannot be written.
void WriteFile(const std::filesystem::path& path, std::string_view content);

// The same for a name of bytes, as the plugin takes it: through the C
// runtime (on Windows, its code page), where std::filesystem may take them as
// UTF-8 and refuse GBK.
std::optional<std::string> ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view content);
inline std::optional<std::string> ReadFile(const char* path) { return ReadFile(std::string(path)); }
inline void WriteFile(const char* path, std::string_view content) {
  WriteFile(std::string(path), content);
}
// A folder of that name; throws where it cannot be made.
void MakeFolder(const std::string& path);

// Points a descriptor (1 or 2: C and C++ streams alike) at a fresh file, or
// at the null device, until Stop() or its end. Stop() gives what was written.
class Redirect {
 public:
  enum class Into { kFile, kNullDevice };
  Redirect(int fd, Into into);
  ~Redirect();
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

  // Puts the descriptor back (once) and returns what it received.
  std::string Stop();

 private:
  int fd_;
  int saved_;
  std::filesystem::path file_;  // empty for the null device
  bool stopped_ = false;
};

// Console lines sent to the null device while it lives.
struct Silence {
  Redirect out{1, Redirect::Into::kNullDevice};
  Redirect err{2, Redirect::Into::kNullDevice};
};

}  // namespace kavix::kit
