// What the tests share: expected console texts, captured output, scratch folders.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kavix::test {

// Root may read and write any file, so permission cases skip for it.
bool RunningAsRoot();

// Bytes from hex pairs separated by spaces, as "B3 C9 3A".
std::string Bytes(std::string_view hex_pairs);

// The texts the library prints, written out here on their own so that a
// wrong byte in the library's table shows.
struct Expected {
  static inline const std::string kWriteSucceeded =
      Bytes("B3 C9 B9 A6 D0 B4 C8 EB CE C4 BC FE 3A 20");
  static inline const std::string kCannotOpenForWriting =
      Bytes("CE DE B7 A8 B4 F2 BF AA CE C4 BC FE D0 B4 C8 EB 3A 20");
  static inline const std::string kWriteFailed = Bytes("D0 B4 C8 EB CE C4 BC FE CA A7 B0 DC 3A 20");
  static inline const std::string kNotFoundBefore = Bytes("B4 ED CE F3 A3 BA CE C4 BC FE 20");
  static inline const std::string kNotFoundAfter = Bytes("20 CE B4 D5 D2 B5 BD");
  static inline const std::string kCannotOpenInput =
      Bytes("CE DE B7 A8 B4 F2 BF AA CE C4 BC FE 3A 20");
  static inline const std::string kHexFailed =
      Bytes("CA AE C1 F9 BD F8 D6 C6 D7 AA BB BB CA A7 B0 DC A3 BA");
  static inline const std::string kHexLength =
      kHexFailed + Bytes("B3 A4 B6 C8 B2 BB CA C7 C5 BC CA FD");
  static inline const std::string kBanner =
      "[INFO] Plugin loaded: VelmKavix Version 1.0 Build 20251109\n";

  static std::string NotFound(const std::string& path) {
    return kNotFoundBefore + path + kNotFoundAfter + "\n";
  }
  static std::string EncryptLines(const std::string& scrambled, const std::string& decimal) {
    return "Encrypt result: " + scrambled + "\ndec result: " + decimal + "\n";
  }
  static std::string DecryptLines(const std::string& result) {
    return kBanner + "Kavix Decrypt Result: " + result + "\n";
  }
};

// Everything written to file descriptors 1 and 2 while it lives, C and C++
// streams alike.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // Stops capturing (once) and returns what each stream received.
  void Stop();
  [[nodiscard]] const std::string& Out() const { return out_; }
  [[nodiscard]] const std::string& Err() const { return err_; }

 private:
  struct Redirect {
    int fd;
    int saved;
    std::filesystem::path file;
  };
  static Redirect Start(int fd);
  static std::string Finish(const Redirect& redirect);

  Redirect stdout_;
  Redirect stderr_;
  bool stopped_ = false;
  std::string out_;
  std::string err_;
};

// A fresh scratch folder, made the working folder for the test's duration.
class ScratchFolder : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  static void WriteFile(const std::filesystem::path& path, std::string_view content);
  static std::optional<std::string> ReadFile(const std::filesystem::path& path);
  static std::string ReadFileOr(const std::filesystem::path& path) {
    return ReadFile(path).value_or("");
  }
  // The names of the entries in the scratch folder, sorted.
  [[nodiscard]] std::string Listing() const;

  std::filesystem::path folder_;

 private:
  std::filesystem::path previous_;
};

}  // namespace kavix::test
