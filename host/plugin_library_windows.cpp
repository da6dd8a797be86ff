#include <stdexcept>
#include <vector>

#include "common/path.h"
#include "common/win32.h"
#include "host/plugin_library.h"

namespace kavix {

const char* const PluginLibrary::kFileName = "plugin.dll";

std::string ProgramFolder() {
  std::vector<char> path(MAX_PATH);
  for (;;) {
    const DWORD size = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (size == 0) return {};
    if (size < path.size()) break;
    path.resize(2 * path.size());
  }
  return std::string(FolderPart(path.data()));
}

PluginLibrary::PluginLibrary(const std::string& path)
    : handle_(reinterpret_cast<void*>(LoadLibraryA(path.c_str()))) {
  if (handle_ == nullptr) {
    throw std::runtime_error("cannot load " + path + ": error " + std::to_string(GetLastError()));
  }
  encrypt_ = Find("Encrypt");
  decrypt_ = Find("Decrypt");
}

PluginLibrary::~PluginLibrary() { FreeLibrary(static_cast<HMODULE>(handle_)); }

KavixEntryPoint PluginLibrary::Find(const char* name) {
  void* symbol = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
  if (symbol == nullptr) {
    // The constructor calls this, and its throw means no destructor will run to release the
    // library.
    FreeLibrary(static_cast<HMODULE>(handle_));
    throw std::runtime_error(std::string("the plugin has no export ") + name);
  }
  return reinterpret_cast<KavixEntryPoint>(symbol);
}

}  // namespace kavix
