// The loops that write all and copy all, over each system's one read and
// one write (descriptor_linux.cpp, descriptor_windows.cpp).
#include <algorithm>
#include <array>
#include <cstdint>

#include "common/descriptor.h"

namespace kavix {

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // Neither system writes much more than 2 GB in one call.
    const std::string_view piece = data.substr(0, std::size_t{1} << 30);
    const long wrote = WriteSome(fd, piece.data(), piece.size());
    if (wrote < 0) return errno;
    if (wrote == 0) return EIO;
    data.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return 0;
}

int CopyAll(int from, int to, std::uint64_t most) {
  std::array<char, std::size_t{1} << 16> block{};
  for (std::uint64_t copied = 0;;) {
    const long got = ReadSome(from, block.data(), block.size());
    if (got <= 0) return got < 0 ? errno : 0;
    copied += static_cast<std::uint64_t>(got);
    if (copied > most) return EFBIG;
    const int failed = WriteAll(to, {block.data(), static_cast<std::size_t>(got)});
    if (failed != 0) return failed;
  }
}

}  // namespace kavix
