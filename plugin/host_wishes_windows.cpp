// The host's wishes on Windows: functions in the program's export table.
#include "common/win32.h"
#include "plugin/host_wishes.h"
#include "plugin/plugin.h"

namespace kavix {

bool HostLetsReplace(const std::string& target) {
  static const auto may_replace = [] {
    const HMODULE program = GetModuleHandleW(nullptr);
    FARPROC found = program != nullptr ? GetProcAddress(program, KAVIX_HOST_MAY_REPLACE) : nullptr;
    return reinterpret_cast<KavixMayReplace>(reinterpret_cast<void (*)()>(found));
  }();
  return may_replace == nullptr || may_replace(target.c_str(), target.size()) != 0;
}

}  // namespace kavix
