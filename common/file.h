// Owning handles for C stdio files, and reading a whole file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "common/memory.h"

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

// What tells whether a regular file changed while it was read: its size and
// the times of its last change.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;  // of its metadata, a truncation's too (Windows: its creation)
  bool operator==(const FileStamp& other) const {
    return size == other.size && modified_ns == other.modified_ns && changed_ns == other.changed_ns;
  }
};

// The calling process's id: what tells a forked child from its parent.
long ProcessId();

// The stamp of a regular file; nullopt for a pipe, which has none.
std::optional<FileStamp> StampOf(std::FILE* file);

// Whether a file that had `before` when its reading began is still the same
// now that `read` bytes came from it (`exact`: in binary mode, where those
// must be its size). Another program that truncates or rewrites it meanwhile
// would otherwise give content the file never had.
bool WasReadWhole(std::FILE* file, const std::optional<FileStamp>& before, std::uint64_t read,
                  bool exact);

// Reads up to `size` bytes, taking up again a read that a signal interrupted.
// Fewer only at the end of the file; nullopt on a read error, however many
// bytes came before it.
std::optional<std::size_t> ReadUpTo(std::FILE* file, char* data, std::size_t size);

// The whole file from where it stands to its end; nullopt on a read error,
// for a file that changed while it was read, and for a file larger than
// `limit` admits, known from its size before reading or found out as it is
// read.
std::optional<std::string> ReadAll(std::FILE* file, InputLimit& limit);

// Whether the C runtime's text mode changes what is read: on Windows, where
// a file ends at its first 0x1A and CR LF reads as LF.
extern const bool kTextModeTranslates;

// The whole file, opened in binary mode, as text mode would read it, as
// ReadAll: the reading ends at the first 0x1A, and each CR LF is made LF
// where kTextModeTranslates. Windows' runtime translates a byte at a time,
// and under wine that was 1.5 % of a 1 MB Decrypt.
std::optional<std::string> ReadAllAsText(std::FILE* file, InputLimit& limit);

// Calls sink(const char* data, std::size_t size) for each block read, up to the
// end of the file, which is read in binary mode and had the stamp `before`
// (StampOf) when it was opened. False on a read error (the blocks before it
// are no file), for a file that changed while it was read, and for a file
// larger than `limit` admits, as ReadAll.
template <typename Sink>
bool ReadBlocks(std::FILE* file, const std::optional<FileStamp>& before, InputLimit& limit,
                Sink&& sink) {
  constexpr std::size_t kBlock = std::size_t{1} << 16;
  if (before && !limit.Admits(before->size)) return false;
  const auto buffer = std::make_unique<char[]>(kBlock);
  for (std::uint64_t total = 0;;) {
    const std::optional<std::size_t> got = ReadUpTo(file, buffer.get(), kBlock);
    if (!got || !limit.Admits(total += *got)) return false;
    if (*got > 0) sink(buffer.get(), *got);
    if (*got < kBlock) return WasReadWhole(file, before, total, true);
  }
}

}  // namespace kavix
