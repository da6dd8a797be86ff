#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/memory.h"

namespace kavix {

namespace {

constexpr std::uint64_t kNoLimit = UINT64_MAX;

std::uint64_t Limit(int resource) {
  struct rlimit limit = {};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoLimit;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

// What is left of `limit` beside `used`.
std::uint64_t Left(std::uint64_t limit, std::uint64_t used) {
  if (limit == kNoLimit) return kNoLimit;
  return limit > used ? limit - used : 0;
}

// A line "Key:  N kB" of /proc/self/status, in bytes; 0 where it is missing.
std::uint64_t StatusBytes(const std::string& status, const std::string& key) {
  const std::size_t at = status.find("\n" + key + ":");
  if (at == std::string::npos) return 0;
  return std::strtoull(status.c_str() + at + key.size() + 2, nullptr, 10) * 1024;
}

std::string ReadSmallFile(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::uint64_t MachineMemory() {
  struct sysinfo info = {};
  if (sysinfo(&info) != 0) return kNoLimit;
  return (static_cast<std::uint64_t>(info.totalram) + info.totalswap) * info.mem_unit;
}

// A number in a cgroup file; kNoLimit for "max" or where there is none.
std::uint64_t CgroupNumber(const std::string& path) {
  const std::string text = ReadSmallFile(path);
  if (text.empty() || text.compare(0, 3, "max") == 0) return kNoLimit;
  return std::strtoull(text.c_str(), nullptr, 10);
}

// A key's number in a cgroup's memory.stat; 0 where it is missing.
std::uint64_t StatNumber(const std::string& path, const std::string& key) {
  const std::string text = "\n" + ReadSmallFile(path);
  const std::size_t at = text.find("\n" + key + " ");
  if (at == std::string::npos) return 0;
  return std::strtoull(text.c_str() + at + key.size() + 2, nullptr, 10);
}

// What a cgroup has left: its limit, less what its processes use. Files that
// were read or written and are not in use (inactive page cache) are charged
// too, but the kernel takes them back before it runs out.
std::uint64_t CgroupFolderLeft(const std::string& folder, bool v2) {
  const std::uint64_t limit =
      CgroupNumber(folder + (v2 ? "/memory.max" : "/memory.limit_in_bytes"));
  // None ("max"), or v1's way of showing none: a vast number.
  if (limit >= (std::uint64_t{1} << 62)) return kNoLimit;
  const std::uint64_t charged =
      CgroupNumber(folder + (v2 ? "/memory.current" : "/memory.usage_in_bytes"));
  const std::uint64_t reclaimable =
      StatNumber(folder + "/memory.stat", v2 ? "inactive_file" : "total_inactive_file");
  return Left(limit, charged > reclaimable ? charged - reclaimable : 0);
}

// The folders of this process's memory cgroup (v2, or v1's memory
// controller) and those above it, with whether each is v2's: read from
// /proc/self/cgroup once, as a process keeps its cgroup.
const std::vector<std::pair<std::string, bool>>& CgroupFolders() {
  // Freed with the library that holds it, when a host unloads the plugin.
  static const std::vector<std::pair<std::string, bool>> folders = [] {
    std::vector<std::pair<std::string, bool>> found;
    std::istringstream lines(ReadSmallFile("/proc/self/cgroup"));
    for (std::string line; std::getline(lines, line);) {
      // "0::/path" (v2) or "4:memory:/path" (v1).
      const std::size_t first = line.find(':');
      const std::size_t second = line.find(':', first + 1);
      if (first == std::string::npos || second == std::string::npos) continue;
      const std::string controllers = line.substr(first + 1, second - first - 1);
      std::string path = line.substr(second + 1);
      const bool v2 = controllers.empty();
      if (path.find("..") != std::string::npos ||
          (!v2 && ("," + controllers + ",").find(",memory,") == std::string::npos)) {
        continue;
      }
      const std::string root = v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory";
      for (;;) {
        found.emplace_back(root + path, v2);
        const std::size_t cut = path.rfind('/');
        if (cut == std::string::npos || path.size() <= 1) break;
        path.resize(cut == 0 ? 1 : cut);
      }
    }
    return found;
  }();
  return folders;
}

// What those cgroups have left.
std::uint64_t CgroupLeft() {
  std::uint64_t left = kNoLimit;
  for (const auto& [folder, v2] : CgroupFolders())
    left = std::min(left, CgroupFolderLeft(folder, v2));
  return left;
}

}  // namespace

std::uint64_t MemoryAvailable() {
  const std::string status = "\n" + ReadSmallFile("/proc/self/status");
  return std::min({Left(Limit(RLIMIT_AS), StatusBytes(status, "VmSize")),
                   Left(Limit(RLIMIT_DATA), StatusBytes(status, "VmData")),
                   Left(MachineMemory(), StatusBytes(status, "VmRSS")), CgroupLeft()});
}

}  // namespace kavix
