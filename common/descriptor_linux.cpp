// Descriptors on Linux: one read and one write that wait out a descriptor
// left non-blocking, the rename that replaces only a file, and descriptors
// kept above the standard streams.
#include "common/descriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace kavix {

void UniqueFd::Reset(int fd) noexcept {
  // No retry of close: Linux frees the descriptor even when it reports EINTR.
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

long ReadSome(int fd, char* data, std::size_t size) {
  for (;;) {
    const ssize_t got = RetryOnInterrupt([&] { return read(fd, data, size); });
    if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return got;
    pollfd ready{fd, POLLIN, 0};
    if (RetryOnInterrupt([&] { return poll(&ready, 1, -1); }) < 0) return -1;
  }
}

long WriteSome(int fd, const char* data, std::size_t size) {
  for (;;) {
    const ssize_t wrote = RetryOnInterrupt([&] { return write(fd, data, size); });
    if (wrote >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return wrote;
    pollfd ready{fd, POLLOUT, 0};
    if (RetryOnInterrupt([&] { return poll(&ready, 1, -1); }) < 0) return -1;
  }
}

namespace {

// Whether what `name` stands for may give way: a file or a link, nothing else.
bool Replaceable(int folder, const char* name) {
  struct stat info = {};
  return fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode));
}

}  // namespace

int PutInPlace(int from_folder, const char* from, int to_folder, const char* to, bool replace) {
  if (renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno == EEXIST) {
    if (!replace) return EEXIST;
    // An exchange shows what was swapped out; it goes only where it is a
    // file or a link, and otherwise is put back.
    if (renameat2(from_folder, from, to_folder, to, RENAME_EXCHANGE) == 0) {
      if (Replaceable(from_folder, from)) {
        unlinkat(from_folder, from, 0);
        return 0;
      }
      renameat2(from_folder, from, to_folder, to, RENAME_EXCHANGE);
      return EEXIST;
    }
  }
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without these flags.
  if (!replace) {
    // A second name fails where one stands; then the first goes.
    if (linkat(from_folder, from, to_folder, to, 0) == 0) {
      unlinkat(from_folder, from, 0);
      return 0;
    }
    if (errno == EEXIST) return EEXIST;
    // No hard links either (FAT): the name is looked at just before.
  }
  struct stat info = {};
  if (fstatat(to_folder, to, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      (!replace || !Replaceable(to_folder, to))) {
    return EEXIST;
  }
  return renameat(from_folder, from, to_folder, to) == 0 ? 0 : errno;
}

UniqueFd AboveStandardStreams(int fd) {
  UniqueFd original(fd);
  if (fd < 0 || fd > 2) return original;
  return UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

}  // namespace kavix
