// The host's wishes on Linux: functions in the program's dynamic symbol table.
#include <dlfcn.h>

#include "plugin/host_wishes.h"
#include "plugin/plugin.h"

namespace kavix {

bool HostLetsReplace(const std::string& target) {
  // The program is searched first; it does not change while it runs.
  static const auto may_replace =
      reinterpret_cast<KavixMayReplace>(dlsym(RTLD_DEFAULT, KAVIX_HOST_MAY_REPLACE));
  return may_replace == nullptr || may_replace(target.c_str(), target.size()) != 0;
}

}  // namespace kavix
