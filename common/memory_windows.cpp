#include <algorithm>

#include "common/memory.h"
#include "common/win32.h"

namespace kavix {

std::uint64_t MemoryLimit() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return UINT64_MAX;
  // The commit limit is memory and page file together.
  return std::min<std::uint64_t>(status.ullTotalPageFile, status.ullTotalVirtual);
}

}  // namespace kavix
