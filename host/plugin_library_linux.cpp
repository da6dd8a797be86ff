#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <stdexcept>
#include <vector>

#include "common/path.h"
#include "host/plugin_library.h"

namespace kavix {

const char* const PluginLibrary::kFileName = "plugin.so";

std::string ProgramFolder() {
  std::vector<char> path(PATH_MAX + 1);
  const ssize_t size = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (size <= 0) return {};
  return std::string(FolderPart({path.data(), static_cast<std::size_t>(size)}));
}

PluginLibrary::PluginLibrary(const std::string& path)
    : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
  if (handle_ == nullptr) {
    const char* error = dlerror();
    throw std::runtime_error("cannot load " + path + ": " +
                             (error != nullptr ? error : "unknown error"));
  }
  encrypt_ = Find("Encrypt");
  decrypt_ = Find("Decrypt");
}

PluginLibrary::~PluginLibrary() { dlclose(handle_); }

KavixEntryPoint PluginLibrary::Find(const char* name) {
  void* symbol = dlsym(handle_, name);
  if (symbol == nullptr) {
    // Find runs inside the constructor, and a throw there skips the destructor, so the handle is
    // closed here.
    dlclose(handle_);
    throw std::runtime_error(std::string("the plugin has no export ") + name);
  }
  return reinterpret_cast<KavixEntryPoint>(symbol);
}

}  // namespace kavix
