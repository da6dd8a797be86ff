/*
 * Takes the smallest of the process's soft address-space and data limits and the machine's memory.
 * A bound that is unset or cannot be read counts as UINT64_MAX, so it never lowers the result.
 */
#include <sys/resource.h>
#ifdef __linux__
#include <sys/sysinfo.h>
#else
#include <unistd.h>
#endif

#include <algorithm>

#include "common/memory.h"

namespace kavix {

namespace {

std::uint64_t Limit(int resource) {
  struct rlimit limit {};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::uint64_t MachineMemory() {
#ifdef __linux__
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return UINT64_MAX;
  // sysinfo counts in units of mem_unit bytes; widening first keeps the sum and product in 64
  // bits.
  return (static_cast<std::uint64_t>(info.totalram) + info.totalswap) * info.mem_unit;
#else
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
#endif
}

}  // namespace

std::uint64_t MemoryLimit() {
  return std::min({Limit(RLIMIT_AS), Limit(RLIMIT_DATA), MachineMemory()});
}

}  // namespace kavix
