/*
 * Moves bytes with plain read and write calls, which may stop short, be interrupted or report
 * EAGAIN. CopyAll hands each block of up to 64 KB to WriteAll, which loops until it is written;
 * both sleep in poll instead of spinning.
 */
#include "common/descriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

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
    // A write may take only part: if 60 of 100 bytes went out, the next turn offers the last 40.
    data.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return 0;
}

int CopyAll(int from, int to) {
  std::array<char, std::size_t{1} << 16> block{};
  for (;;) {
    const ssize_t got = RetryOnInterrupt([&] { return read(from, block.data(), block.size()); });
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{from, POLLIN, 0};
      if (RetryOnInterrupt([&] { return poll(&ready, 1, -1); }) < 0) return errno;
      continue;
    }
    if (got <= 0) return got < 0 ? errno : 0;
    const int failed = WriteAll(to, {block.data(), static_cast<std::size_t>(got)});
    if (failed != 0) return failed;
  }
}

UniqueFd AboveStandardStreams(int fd) {
  UniqueFd original(fd);
  if (fd < 0 || fd > 2) return original;
  // The copy gets the lowest free number from 3 up. `original` closes `fd` on return, after the
  // copy exists, and also when fcntl fails with -1.
  return UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

}  // namespace kavix
