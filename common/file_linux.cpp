// Opening an input on Linux, and the process id.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/descriptor.h"
#include "common/file.h"

namespace kavix {

const bool kTextModeTranslates = false;

long ProcessId() { return getpid(); }

namespace {

int OpenInput(const std::string& path, int flags) {
  return RetryOnInterrupt([&] { return open(path.c_str(), flags); });
}

}  // namespace

std::optional<FileStamp> StampOf(std::FILE* file) {
  struct stat info = {};
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto ns = [](const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
  };
  return FileStamp{static_cast<std::uint64_t>(info.st_size), ns(info.st_mtim), ns(info.st_ctim)};
}

FilePtr OpenForReading(const std::string& path, FileMode mode) {
  // A terminal is refused below, and must not become the controlling terminal
  // of a host that leads a session on the way.
  constexpr int kFlags = O_RDONLY | O_NOCTTY | O_CLOEXEC;
  // Without O_NONBLOCK, opening a FIFO that nobody writes to would wait for a
  // writer forever; with it, such a FIFO reads as empty.
  int fd = OpenInput(path, kFlags | O_NONBLOCK);
  // Another program's lease refuses a non-blocking open; a blocking one breaks
  // the lease, as any reader's does.
  if (fd < 0 && errno == EWOULDBLOCK) fd = OpenInput(path, kFlags);
  UniqueFd input = AboveStandardStreams(fd);
  if (!input.IsOpen()) return nullptr;
  struct stat info = {};
  // Only files and pipes come to an end: a folder reads nothing, and a device
  // such as /dev/zero would be read until memory runs out.
  if (fstat(input.Get(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode))) {
    return nullptr;
  }
  // Reads of a file never block; those of a pipe must, to wait for its writer.
  if (S_ISFIFO(info.st_mode)) {
    const int flags = fcntl(input.Get(), F_GETFL);
    if (flags < 0 || fcntl(input.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return nullptr;
  }
  FilePtr file(fdopen(input.Get(), mode == FileMode::kBinary ? "rb" : "r"));
  if (file) input.Release();
  return file;
}

}  // namespace kavix
