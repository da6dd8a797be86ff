#include "common/buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace kavix {

void AdviseHugePages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) noexcept {
#ifdef __linux__
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(data) % kHugePage;
  const std::size_t skip = misalignment == 0 ? 0 : kHugePage - misalignment;
  // Only whole huge pages; a refusal costs nothing but the speed-up.
  if (size > skip + kHugePage) {
    madvise(static_cast<char*>(data) + skip, (size - skip) / kHugePage * kHugePage, MADV_HUGEPAGE);
  }
#endif
}

namespace {

// Gives the whole pages within [data, data + size) back to the system: their
// bytes read as zeros from then on. For bytes no longer needed that stay
// allocated a little longer.
void DiscardPages([[maybe_unused]] const char* data, [[maybe_unused]] std::size_t size) noexcept {
#ifdef __linux__
  constexpr std::size_t kPage = 4096;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) / kPage * kPage;
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size) / kPage * kPage;
  if (end > begin) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the page-aligned part of our own block
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
  }
#endif
}

}  // namespace

const char* FindByte(const char* data, std::size_t size, char byte) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  const std::uint64_t pattern = kOnes * static_cast<unsigned char>(byte);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, data + i, sizeof word);
    word ^= pattern;
    // Nonzero where a byte of the word is 0: one of `byte` is here.
    if (((word - kOnes) & ~word & kHighs) != 0) break;
  }
  for (; i < size; ++i) {
    if (data[i] == byte) return data + i;
  }
  return nullptr;
}

std::string StringOf(std::unique_ptr<char[]> text, std::size_t size) {
  // Copied a part at a time, each part's pages given back once copied;
  // below a few megabytes, where the pages given back would only be faulted
  // in again by the next buffers, at once.
  constexpr std::size_t kPart = std::size_t{1} << 20;
  if (size < 8 * kPart) return {text.get(), size};
  std::string out;
  out.reserve(size);
  AdviseHugePages(out.data(), size);
  for (std::size_t at = 0; at < size; at += kPart) {
    const std::size_t part = std::min(kPart, size - at);
    out.append(text.get() + at, part);
    DiscardPages(text.get() + at, part);
  }
  return out;
}

}  // namespace kavix
