// Loading the plugin at run time and finding its exports by name, as a host does.
#pragma once

#include <string>

#include "plugin/plugin.h"

namespace kavix {

// The folder of the running program, with a trailing separator; empty when
// the system does not say.
std::string ProgramFolder();

class PluginLibrary {
 public:
  // Throws std::runtime_error when the library or one of its exports is missing.
  explicit PluginLibrary(const std::string& path);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  [[nodiscard]] KavixEntryPoint Encrypt() const { return encrypt_; }
  [[nodiscard]] KavixEntryPoint Decrypt() const { return decrypt_; }

  // The name of the plugin file on this platform.
  static const char* const kFileName;

 private:
  // The export `name`; throws, with the library closed, where it has none.
  KavixEntryPoint Find(const char* name);

  void* handle_;  // the system's handle of the loaded library
  KavixEntryPoint encrypt_ = nullptr;
  KavixEntryPoint decrypt_ = nullptr;
};

}  // namespace kavix
