// Descriptors as the plugin and kavix use them: owned, written and copied
// whole, and on Linux above the standard streams, with every call that a
// signal may interrupt taken up again. On Windows they are the C runtime's.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace kavix {

// Closes its descriptor when it goes away.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  [[nodiscard]] int Get() const { return fd_; }
  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

// Calls `call` again for as long as it fails with EINTR.
template <typename Call>
auto RetryOnInterrupt(Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Each system's one read and one write, as read(2) and write(2) answer: a
// count, or -1 with errno. On Linux a descriptor left non-blocking, a
// terminal's say, is waited for, never taken for a failure.
long ReadSome(int fd, char* data, std::size_t size);
long WriteSome(int fd, const char* data, std::size_t size);

// Writes all of `data` to `fd`: 0, or the errno of the write that failed (EIO
// where one wrote nothing). A descriptor that another program left
// non-blocking, a terminal's say, is waited for, never dropped.
int WriteAll(int fd, std::string_view data);

// Copies what `from` holds, to its end, onto `to`: 0, or the errno of the
// read or write that failed, or EFBIG as soon as more than `most` bytes came.
// Either end left non-blocking is waited for.
int CopyAll(int from, int to, std::uint64_t most = UINT64_MAX);

#ifndef _WIN32
// Renames `from` in the folder `from_folder` to `to` in `to_folder`: 0, or
// the errno of what failed. Nothing is replaced without `replace` (EEXIST
// where anything stands under `to`); with it, only a regular file or a link:
// something else that stands there, or is swapped in at the last moment (a
// folder, a FIFO, a device), stays, and the call fails with EEXIST. Linux only.
int PutInPlace(int from_folder, const char* from, int to_folder, const char* to, bool replace);

// `fd` itself, or when it is 0, 1 or 2 a close-on-exec copy above them, with
// `fd` closed. A host that closed a standard stream would otherwise get its
// console lines, or another thread's, written into a file of ours. Invalid
// when no copy could be made.
UniqueFd AboveStandardStreams(int fd);
#endif

}  // namespace kavix
