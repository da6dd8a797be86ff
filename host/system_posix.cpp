#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "host/system.h"

namespace kavix::host {

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{
      static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
      static_cast<std::uint64_t>(info.st_size),
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
      S_ISREG(info.st_mode) && info.st_uid == geteuid()};
}

std::string SameFileKey(const std::string& path) {
  const std::size_t cut = path.rfind('/');
  const std::string folder = cut == std::string::npos ? "." : path.substr(0, cut + 1);
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) return path;
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + "/" +
         path.substr(cut == std::string::npos ? 0 : cut + 1);
}

std::optional<std::uint64_t> RegularFileSize(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

bool IsFile(const std::string& path) { return RegularFileSize(path).has_value(); }

void PrepareProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
#if defined(__GLIBC__)
  // glibc raises its mmap threshold to the size of each large block freed, up
  // to 32 MB; a call's later buffers below that then come from the heap,
  // whose holes stay resident (a 10 MB file needed a third more memory). A
  // fixed threshold gives each large buffer back as soon as it is freed; at
  // 8 MB, files of a few megabytes still reuse the heap's pages, where 1 MB
  // cost their calls a sixth more time in page faults.
  mallopt(M_MMAP_THRESHOLD, 8 << 20);
#endif
}

void SilenceStandardOutput() {
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  dup2(null, 1);
  close(null);
}

bool HasFolder(const std::string& path) { return path.find('/') != std::string::npos; }

bool IsAbsolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

}  // namespace kavix::host
