#include "common/descriptor.h"

#include <fcntl.h>
#include <unistd.h>

namespace kavix {

void UniqueFd::Reset(int fd) noexcept {
  // No retry of close: Linux frees the descriptor even when it reports EINTR.
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

UniqueFd AboveStandardStreams(int fd) {
  UniqueFd original(fd);
  if (fd < 0 || fd > 2) return original;
  return UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

}  // namespace kavix
