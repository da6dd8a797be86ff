#include "common/descriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <array>

namespace kavix {

void UniqueFd::Reset(int fd) noexcept {
  // No retry of close: Linux frees the descriptor even when it reports EINTR.
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // Linux writes a little under 2 GB at most in one call.
    const std::size_t chunk = std::min(data.size(), std::size_t{1} << 30);
    const ssize_t wrote = RetryOnInterrupt([&] { return write(fd, data.data(), chunk); });
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd, POLLOUT, 0};
      if (RetryOnInterrupt([&] { return poll(&ready, 1, -1); }) < 0) return errno;
      continue;
    }
    if (wrote < 0) return errno;
    if (wrote == 0) return EIO;
    data.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return 0;
}

int CopyAll(int from, int to, std::uint64_t most) {
  std::array<char, std::size_t{1} << 16> block{};
  for (std::uint64_t copied = 0;;) {
    const ssize_t got = RetryOnInterrupt([&] { return read(from, block.data(), block.size()); });
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{from, POLLIN, 0};
      if (RetryOnInterrupt([&] { return poll(&ready, 1, -1); }) < 0) return errno;
      continue;
    }
    if (got <= 0) return got < 0 ? errno : 0;
    copied += static_cast<std::uint64_t>(got);
    if (copied > most) return EFBIG;
    const int failed = WriteAll(to, {block.data(), static_cast<std::size_t>(got)});
    if (failed != 0) return failed;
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
