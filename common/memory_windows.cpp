#include <algorithm>

#include "common/memory.h"
#include "common/win32.h"

namespace kavix {

std::uint64_t MemoryAvailable() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return UINT64_MAX;
  // What the commit limit (memory and page file together) and the address
  // space have left.
  return MemoryLeftOfFigures(status.ullTotalPhys, status.ullAvailPageFile, status.ullAvailVirtual);
}

}  // namespace kavix
