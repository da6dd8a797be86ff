// The plugin loaded by file name and called through its exports, as a host does.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/plugin_library.h"
#include "tests/support.h"

namespace kavix::test {

// What one call printed, and the message of the runtime_error it raised, if any.
// Whether Decrypt's error for an input it cannot open leaves the plugin as an
// exception: everywhere but in 32-bit Windows, where it is a line on
// standard error (plugin.h).
inline constexpr bool kDecryptRaises =
#if defined(_WIN32) && !defined(_WIN64)
    false;
#else
    true;
#endif

struct Outcome {
  std::string out;
  std::string err;
  std::optional<std::string> error;
};

class PluginTest : public ScratchFolder {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  static Outcome Call(KavixEntryPoint entry, const char* path, std::uint64_t length);
  static Outcome Encrypt(const std::string& path) {
    return Call(plugin_->Encrypt(), path.data(), path.size());
  }
  static Outcome Decrypt(const std::string& path) {
    return Call(plugin_->Decrypt(), path.data(), path.size());
  }

  static std::unique_ptr<PluginLibrary> plugin_;
};

}  // namespace kavix::test
