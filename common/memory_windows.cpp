#include <algorithm>

#include "common/memory.h"
#include "common/win32.h"

namespace kavix {

std::uint64_t MemoryAvailable() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  // A figure the system cannot give is not known, which refuses nothing:
  // racing first calls have been answered with zeros (under wine), and a
  // machine has never no memory at all.
  if (!GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0) return UINT64_MAX;
  const auto known = [](DWORDLONG figure) {
    return figure != 0 ? static_cast<std::uint64_t>(figure) : UINT64_MAX;
  };
  // What the commit limit (memory and page file together) and the address
  // space have left.
  return std::min(known(status.ullAvailPageFile), known(status.ullAvailVirtual));
}

}  // namespace kavix
