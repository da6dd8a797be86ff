// What the tests share: expected console texts, captured output, scratch folders.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tests/kit.h"

namespace kavix::test {

namespace fs = std::filesystem;

// Root may read and write any file, so permission cases skip for it.
bool RunningAsRoot();

// The sanitizers need /proc and a vast address space: cases that take either
// away skip under them.
inline constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

// Bytes from hex pairs separated by spaces, as "B3 C9 3A".
std::string FromHexPairs(std::string_view hex_pairs);

// The texts the library prints, written out here on their own so that a
// wrong byte in the library's table shows; in the order a call prints them.
namespace Expected {  // NOLINT(readability-identifier-naming): reads as a type's constants

// Encrypt
inline const std::string kNotFoundBefore = FromHexPairs("B4 ED CE F3 A3 BA CE C4 BC FE 20");
inline const std::string kNotFoundAfter = FromHexPairs("20 CE B4 D5 D2 B5 BD");
inline const std::string kEncryptResult = "Encrypt result: ";
inline const std::string kDecResult = "dec result: ";
inline const std::string kCannotOpenForWriting =
    FromHexPairs("CE DE B7 A8 B4 F2 BF AA CE C4 BC FE D0 B4 C8 EB 3A 20");
inline const std::string kWriteFailed = FromHexPairs("D0 B4 C8 EB CE C4 BC FE CA A7 B0 DC 3A 20");
inline const std::string kWriteSucceeded =
    FromHexPairs("B3 C9 B9 A6 D0 B4 C8 EB CE C4 BC FE 3A 20");

// Decrypt
inline const std::string kCannotOpenInput =
    FromHexPairs("CE DE B7 A8 B4 F2 BF AA CE C4 BC FE 3A 20");
inline const std::string kBanner = "[INFO] Plugin loaded: VelmKavix Version 1.0 Build 20251109\n";
inline const std::string kDecryptResult = "Kavix Decrypt Result: ";
inline const std::string kHexFailed =
    FromHexPairs("CA AE C1 F9 BD F8 D6 C6 D7 AA BB BB CA A7 B0 DC A3 BA");
inline const std::string kHexLength =
    kHexFailed + FromHexPairs("B3 A4 B6 C8 B2 BB CA C7 C5 BC CA FD");
inline const std::string kCannotOpenFile = "Cannot open file ";
inline const std::string kCannotWriteFile = "Cannot write file ";

inline std::string NotFound(const std::string& path) {
  return kNotFoundBefore + path + kNotFoundAfter + "\n";
}
inline std::string EncryptLines(const std::string& scrambled, const std::string& decimal) {
  return kEncryptResult + scrambled + "\n" + kDecResult + decimal + "\n";
}
inline std::string DecryptLines(const std::string& result) {
  return kBanner + kDecryptResult + result + "\n";
}

}  // namespace Expected

// Everything written to file descriptors 1 and 2 while it lives, C and C++
// streams alike.
class ConsoleCapture {
 public:
  ConsoleCapture() = default;

  // Stops capturing (once) and returns what each stream received.
  void Stop();
  [[nodiscard]] const std::string& Out() const { return out_; }
  [[nodiscard]] const std::string& Err() const { return err_; }

 private:
  kit::Redirect stdout_{1, kit::Redirect::Into::kFile};
  kit::Redirect stderr_{2, kit::Redirect::Into::kFile};
  bool stopped_ = false;
  std::string out_;
  std::string err_;
};

// A fresh scratch folder, made the working folder for the test's duration.
class ScratchFolder : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // By a path, or by a name of bytes as the plugin takes one (kit.h).
  template <typename Path>
  static void WriteFile(const Path& path, std::string_view content) {
    kit::WriteFile(path, content);
  }
  template <typename Path>
  static std::optional<std::string> ReadFile(const Path& path) {
    return kit::ReadFile(path);
  }
  template <typename Path>
  static std::string ReadFileOr(const Path& path) {
    return ReadFile(path).value_or("");
  }
  // The names of the entries in the scratch folder, sorted.
  [[nodiscard]] std::string Listing() const;

  std::filesystem::path folder_;

 private:
  std::filesystem::path previous_;
};

}  // namespace kavix::test
