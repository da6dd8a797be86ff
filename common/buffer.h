// Buffers for texts of many megabytes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace kavix {

// Asks the system to back [data, data + size) with huge pages where it can:
// writing a fresh buffer of many megabytes then takes a few hundred page
// faults instead of tens of thousands. Does nothing elsewhere.
void AdviseHugePages(void* data, std::size_t size) noexcept;

// A string or vector of `size` zero bytes, in huge pages where possible.
template <typename Buffer>
Buffer MakeBuffer(std::size_t size) {
  Buffer buffer;
  buffer.reserve(size);  // allocated, not yet touched
  AdviseHugePages(buffer.data(), size);
  buffer.resize(size);
  return buffer;
}

// The first `byte` in [data, data + size), or null: eight bytes at a time,
// where Windows' memchr under wine goes a byte at a time.
const char* FindByte(const char* data, std::size_t size, char byte) noexcept;

// The `size` bytes of `text` as a string, without the two ever holding the
// whole text at once: each part's pages are given back as it is copied.
std::string StringOf(std::unique_ptr<char[]> text, std::size_t size);

}  // namespace kavix
