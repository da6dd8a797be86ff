// Owning handles for C stdio files, and reading a whole file.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace kavix {

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

enum class FileMode { kText, kBinary };

// Opens `path` for reading through the C runtime's narrow open. Returns null
// when it cannot be opened, and, where the system lets one open them, for
// anything but a file or a pipe: a folder or a device.
FilePtr OpenForReading(const std::string& path, FileMode mode);

// The file's size when the system knows it beforehand (a regular file), else 0.
// Only a hint for reserving memory: text mode may read fewer bytes.
std::size_t SizeHint(std::FILE* file);

// `head`, then the rest of the file, up to its end or the first read error.
// `head` is for bytes already read from the file to look at, put back here
// without moving the many megabytes after them.
std::string ReadAll(std::FILE* file, std::string_view head = {});

// Calls sink(const char* data, std::size_t size) for each block read, until the
// end of the file or the first read error.
template <typename Sink>
void ReadBlocks(std::FILE* file, Sink&& sink) {
  constexpr std::size_t kBlock = std::size_t{1} << 16;
  const auto buffer = std::make_unique<char[]>(kBlock);
  for (;;) {
    const std::size_t got = std::fread(buffer.get(), 1, kBlock, file);
    if (got > 0) sink(buffer.get(), got);
    if (got < kBlock) return;
  }
}

}  // namespace kavix
