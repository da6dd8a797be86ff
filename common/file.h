// Owning handles for C stdio files, and reading a whole file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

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

// Reads up to `size` bytes, taking up again a read that a signal interrupted.
// Fewer only at the end of the file; nullopt on a read error, however many
// bytes came before it.
std::optional<std::size_t> ReadUpTo(std::FILE* file, char* data, std::size_t size);

// The whole file from where it stands to its end; nullopt on a read error,
// and for a file of more than `most` bytes, known from its size before reading
// or found out as it is read.
std::optional<std::string> ReadAll(std::FILE* file, std::uint64_t most);

// Calls sink(const char* data, std::size_t size) for each block read, up to the
// end of the file. False on a read error (the blocks before it are no file),
// and for a file of more than `most` bytes, as ReadAll.
template <typename Sink>
bool ReadBlocks(std::FILE* file, std::uint64_t most, Sink&& sink) {
  constexpr std::size_t kBlock = std::size_t{1} << 16;
  if (SizeHint(file) > most) return false;
  const auto buffer = std::make_unique<char[]>(kBlock);
  for (std::uint64_t total = 0;;) {
    const std::optional<std::size_t> got = ReadUpTo(file, buffer.get(), kBlock);
    if (!got || (total += *got) > most) return false;
    if (*got > 0) sink(buffer.get(), *got);
    if (*got < kBlock) return true;
  }
}

}  // namespace kavix
