// Descriptors on Windows: the C runtime's, with its one read and one write.
#include <io.h>

#include "common/descriptor.h"

namespace kavix {

void UniqueFd::Reset(int fd) noexcept {
  if (fd_ >= 0) _close(fd_);
  fd_ = fd;
}

long ReadSome(int fd, char* data, std::size_t size) {
  return _read(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, std::size_t{1} << 30)));
}

long WriteSome(int fd, const char* data, std::size_t size) {
  return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, std::size_t{1} << 30)));
}

}  // namespace kavix
