#include "common/file.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/buffer.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kavix {

FilePtr OpenForReading(const std::string& path, FileMode mode) {
  const char* fopen_mode = mode == FileMode::kBinary ? "rb" : "r";
#ifdef _WIN32
  return FilePtr(std::fopen(path.c_str(), fopen_mode));
#else
  // Without O_NONBLOCK, opening a FIFO that nobody writes to would wait for a
  // writer forever; with it, such a FIFO reads as empty.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  // Only files and pipes come to an end: a folder reads nothing, and a device
  // such as /dev/zero would be read until memory runs out.
  const bool readable = fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode));
  const int flags = readable ? fcntl(fd, F_GETFL) : -1;
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  FilePtr file(fdopen(fd, fopen_mode));
  if (!file) close(fd);
  return file;
#endif
}

std::size_t SizeHint(std::FILE* file) {
  struct stat info {};
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return 0;
  return static_cast<std::size_t>(info.st_size);
}

std::string ReadAll(std::FILE* file, std::string_view head) {
  // One byte more than the size, so that a file read whole shows its end.
  auto content = MakeBuffer<std::string>(std::max(SizeHint(file), head.size()) + 1);
  head.copy(content.data(), head.size());
  std::size_t used = head.size();
  for (;;) {
    // fread comes back short only at the end of the file or on an error.
    used += std::fread(content.data() + used, 1, content.size() - used, file);
    if (used < content.size()) break;
    content.resize(2 * content.size());
  }
  content.resize(used);
  return content;
}

}  // namespace kavix
