// Decrypt on an arbitrary file: no crash, and a restored file exists exactly
// when standard error stayed silent; then it holds the bytes that the
// digit-by-digit reference restores.
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/scratch.h"
#include "plugin/operations.h"
#include "tests/kit.h"
#include "tests/oracle.h"

using kavix::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kavix::fuzz::EnterScratchFolder();
  const std::string content(reinterpret_cast<const char*>(data), size);
  kavix::kit::WriteFile("in.kavix", content);
  std::filesystem::remove("in.kavix.txt.lx");

  kavix::kit::Redirect err(2, kavix::kit::Redirect::Into::kFile);
  kavix::DecryptPath("in.kavix");
  const bool silent = err.Stop().empty();
  const auto restored = kavix::kit::ReadFile("in.kavix.txt.lx");
  Require(restored.has_value() == silent);
  Require(restored == kavix::oracle::Restore(content));
  return 0;
}
