// Encrypt then Decrypt restores every byte of any non-empty file.
#include <cstdint>
#include <string>

#include "fuzz/scratch.h"
#include "plugin/operations.h"
#include "tests/kit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;  // nothing to encrypt, by design
  kavix::fuzz::EnterScratchFolder();
  const std::string content(reinterpret_cast<const char*>(data), size);
  kavix::kit::WriteFile("in.txt.lx", content);
  kavix::EncryptPath("in.txt.lx");
  kavix::DecryptPath("in.kavix");
  kavix::fuzz::Require(kavix::kit::ReadFile("in.kavix.txt.lx") == content);
  return 0;
}
