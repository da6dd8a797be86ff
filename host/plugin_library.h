// Loading the plugin at run time and finding its exports by name, as a host does.
#pragma once

#include <stdexcept>
#include <string>

#include "plugin/plugin.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kavix {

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
