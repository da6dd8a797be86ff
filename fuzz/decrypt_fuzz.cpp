// Decrypt on an arbitrary file: no crash, and a restored file exists exactly
// when the bytes were converted, that is when standard error stayed silent;
// then it holds those bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "codec/decode.h"
#include "common/digits.h"
#include "fuzz/scratch.h"
#include "plugin/operations.h"

using kavix::fuzz::Require;

namespace {

// Runs `call` with standard error going to a file, and returns what it wrote.
template <typename Call>
std::string StandardErrorOf(Call call) {
  std::fflush(stderr);
  const int saved = dup(2);
  const int log = open("stderr.log", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(log, 2);
  close(log);
  call();
  std::fflush(stderr);
  if (saved >= 0) {
    dup2(saved, 2);
    close(saved);
  } else {
    close(2);
  }
  return kavix::fuzz::ReadFile("stderr.log").value_or("");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavix::fuzz::EnterScratchFolder();
  const std::string content(reinterpret_cast<const char*>(data), size);
  kavix::fuzz::WriteFile("in.kavix", content);
  std::filesystem::remove("in.kavix.txt.lx");

  const std::string err = StandardErrorOf([] { kavix::DecryptPath("in.kavix"); });
  const auto restored = kavix::fuzz::ReadFile("in.kavix.txt.lx");
  Require(restored.has_value() == err.empty());

  // What the bytes must be, rebuilt from the pieces.
  const bool prefixed = size >= 2 && content[0] == '0' && (content[1] == 'x' || content[1] == 'X');
  std::string digits;
  for (std::size_t i = prefixed ? 2 : 0; i < size; ++i) {
    if (kavix::IsHexDigit(content[i])) digits.push_back(kavix::ToLowerAscii(content[i]));
  }
  if (!prefixed) digits = kavix::DecimalToHex(digits);
  kavix::Bytes bytes;
  StandardErrorOf([&] { bytes = kavix::HexToBytes(kavix::Unscramble(digits)); });
  Require(restored.has_value() != bytes.empty());
  if (restored) Require(*restored == std::string(bytes.begin(), bytes.end()));
  return 0;
}
