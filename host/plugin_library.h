// Loading the plugin at run time and finding its exports by name, as a host does.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/plugin.h"

#ifdef _WIN32
#include "common/win32.h"
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

namespace kavix {

// The folder of the running program, with a trailing separator; empty when
// the system does not say.
inline std::string ProgramFolder() {
#ifdef _WIN32
  std::vector<char> path(MAX_PATH);
  for (;;) {
    const DWORD size = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (size == 0) return {};
    if (size < path.size()) break;
    path.resize(2 * path.size());
  }
  const std::string self(path.data());
  const std::size_t cut = self.find_last_of("\\/");
#else
  std::vector<char> path(PATH_MAX + 1);
  const ssize_t size = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (size <= 0) return {};
  const std::string self(path.data(), static_cast<std::size_t>(size));
  const std::size_t cut = self.rfind('/');
#endif
  return cut == std::string::npos ? std::string() : self.substr(0, cut + 1);
}

class PluginLibrary {
 public:
  // Throws std::runtime_error when the library or one of its exports is missing.
  explicit PluginLibrary(const std::string& path) : handle_(Open(path)) {
    if (handle_ == nullptr) throw std::runtime_error("cannot load " + path + ": " + LastError());
    encrypt_ = Find("Encrypt");
    decrypt_ = Find("Decrypt");
  }
  ~PluginLibrary() { Close(); }
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  [[nodiscard]] KavixEntryPoint Encrypt() const { return encrypt_; }
  [[nodiscard]] KavixEntryPoint Decrypt() const { return decrypt_; }

  // The name of the plugin file on this platform.
  static constexpr const char* kFileName =
#ifdef _WIN32
      "plugin.dll";
#else
      "plugin.so";
#endif

 private:
#ifdef _WIN32
  using Handle = HMODULE;
  static Handle Open(const std::string& path) { return LoadLibraryA(path.c_str()); }
  void Close() { FreeLibrary(handle_); }
  static std::string LastError() { return "error " + std::to_string(GetLastError()); }
  void* Symbol(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(handle_, name));
  }
#else
  using Handle = void*;
  static Handle Open(const std::string& path) {
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  void Close() { dlclose(handle_); }
  static std::string LastError() {
    const char* error = dlerror();
    return error != nullptr ? error : "unknown error";
  }
  void* Symbol(const char* name) const { return dlsym(handle_, name); }
#endif

  KavixEntryPoint Find(const char* name) {
    void* symbol = Symbol(name);
    if (symbol == nullptr) {
      Close();
      throw std::runtime_error(std::string("the plugin has no export ") + name);
    }
    return reinterpret_cast<KavixEntryPoint>(symbol);
  }

  Handle handle_;
  KavixEntryPoint encrypt_ = nullptr;
  KavixEntryPoint decrypt_ = nullptr;
};

}  // namespace kavix
