#include <sys/mman.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <flint/flint.h>  // brings GMP's header, which it needs first

#include "codec/flint_memory.h"

namespace kavix {

namespace {

// Blocks from this size on are mapped; smaller ones come from malloc. A
// block that malloc took from its heap stays resident when freed, and the
// texts of a call raise malloc's threshold for mapping to their size: from
// 512 kB on, a 10 MB Encrypt in a plain host peaks at 71 MB rather than 83,
// in the same time (huge pages make the faults of fresh blocks cheap, and
// the blocks kept below make them few).
constexpr std::size_t kMapFrom = std::size_t{1} << 19;

// Stands just before each block.
struct Header {
  void* base;           // what malloc or mmap gave
  std::size_t size;     // what was asked for
  std::size_t mapped;   // the mapping's length; 0 for malloc's
  std::uintptr_t seal;  // the block's address, scrambled: a header of ours
};

std::uintptr_t SealOf(const void* block) {
  return reinterpret_cast<std::uintptr_t>(block) ^ static_cast<std::uintptr_t>(0x9E3779B97F4A7C15);
}

std::atomic<std::size_t> blocks_mapped{0};

// Mapped blocks below this size that are freed are kept for the thread's
// next ones, up to kCachedBytes in all, until its call ends: a 1 MB
// Encrypt otherwise faulted in 28 thousand fresh pages more, a fifth of
// its time, than from malloc's heap.
constexpr std::size_t kCacheBelow = std::size_t{4} << 20;
constexpr std::size_t kCachedBytes = std::size_t{8} << 20;

class Cache {
 public:
  Cache() = default;
  ~Cache() { Release(); }
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // A kept mapping of `length` bytes or more (and not far more), taken out.
  void* Take(std::size_t length, std::size_t& mapped) {
    std::size_t best = count_;
    for (std::size_t i = 0; i < count_; ++i) {
      if (blocks_[i].length >= length && blocks_[i].length <= 2 * length &&
          (best == count_ || blocks_[i].length < blocks_[best].length)) {
        best = i;
      }
    }
    if (best == count_) return nullptr;
    void* base = blocks_[best].base;
    mapped = blocks_[best].length;
    bytes_ -= mapped;
    blocks_[best] = blocks_[--count_];
    return base;
  }

  // Keeps a mapping where there is room; false where there is none.
  bool Keep(void* base, std::size_t length) {
    if (length >= kCacheBelow || count_ == blocks_.size() || bytes_ + length > kCachedBytes) {
      return false;
    }
    blocks_[count_++] = Mapping{base, length};
    bytes_ += length;
    return true;
  }

  void Release() {
    for (std::size_t i = 0; i < count_; ++i) {
      munmap(blocks_[i].base, blocks_[i].length);
      blocks_mapped.fetch_sub(1, std::memory_order_relaxed);
    }
    count_ = 0;
    bytes_ = 0;
  }

 private:
  struct Mapping {
    void* base;
    std::size_t length;
  };
  std::array<Mapping, 8> blocks_{};
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
};

thread_local Cache cache;

std::size_t RoundUp(std::size_t size, std::size_t unit) { return (size + unit - 1) / unit * unit; }

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Whether this thread's blocks from half a huge page on are taken in whole
// huge pages (WholeHugePages).
thread_local bool whole_huge_pages = false;

// A fresh mapping of `length` bytes; where `whole` (a whole number of huge
// pages), starting on a huge page's boundary, so that huge pages can back
// all of it. Huge pages where the kernel offers them on asking: a block's
// first touch then costs a fault for each 2 MB rather than each 4 kB (24 MB:
// 1.1 ms rather than 14.5). Only advice: refused, the block is as good.
void* Map(std::size_t length, bool whole) {
  const std::size_t span = whole ? length + kHugePage : length;
  void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  char* start = static_cast<char*>(mapped);
  if (whole) {
    const auto address = reinterpret_cast<std::uintptr_t>(mapped);
    const std::size_t head = RoundUp(address, kHugePage) - address;
    if (head != 0) munmap(start, head);
    start += head;
    if (head != kHugePage) munmap(start + length, kHugePage - head);
  }
  static_cast<void>(madvise(start, length, MADV_HUGEPAGE));
  return start;
}

// A block; its bytes zero where `zero` asks.
void* Allocate(std::size_t size, std::size_t alignment, bool zero) {
  alignment = alignment < alignof(std::max_align_t) ? alignof(std::max_align_t) : alignment;
  const std::size_t before = RoundUp(sizeof(Header), alignment);
  if (size > SIZE_MAX / 2) return nullptr;
  Header header{nullptr, size, 0, 0};
  char* block = nullptr;
  if (size >= kMapFrom && alignment <= 4096) {
    std::size_t length = RoundUp(before + size, 4096);
    const bool whole = whole_huge_pages && length >= kHugePage / 2;
    if (whole) length = RoundUp(length, kHugePage);
    // Where large blocks are wanted, the number is large and memory tight:
    // the small ones kept go first.
    if (length >= kCacheBelow) cache.Release();
    void* mapped = cache.Take(length, header.mapped);
    if (mapped != nullptr) {
      if (zero) std::memset(mapped, 0, header.mapped);
    } else {
      header.mapped = length;
      mapped = Map(length, whole);
      if (mapped == nullptr) return nullptr;
      blocks_mapped.fetch_add(1, std::memory_order_relaxed);
    }
    header.base = mapped;
    block = static_cast<char*>(mapped) + before;
  } else {
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): FLINT's blocks are malloc's kind
    header.base = std::malloc(before + size + alignment);
    if (header.base == nullptr) return nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(header.base);
    block = static_cast<char*>(header.base) + (RoundUp(address + before, alignment) - address);
    if (zero) std::memset(block, 0, size);
  }
  header.seal = SealOf(block);
  std::memcpy(block - sizeof(Header), &header, sizeof header);
  return block;
}

// The header of a block of ours. Every block FLINT holds is one: the
// functions are FLINT's from the plugin's load on, before its first
// allocation. A block without a seal would be freed with the wrong length
// or the wrong allocator; that ends the process where it is found, rather
// than corrupting memory.
Header HeaderOf(void* block) {
  Header header{};
  std::memcpy(&header, static_cast<char*>(block) - sizeof(Header), sizeof header);
  if (header.seal != SealOf(block)) std::abort();
  return header;
}

void Free(void* block) {
  if (block == nullptr) return;
  const Header header = HeaderOf(block);
  if (header.mapped != 0) {
    if (!cache.Keep(header.base, header.mapped)) {
      munmap(header.base, header.mapped);
      blocks_mapped.fetch_sub(1, std::memory_order_relaxed);
    }
  } else {
    std::free(header.base);  // NOLINT(cppcoreguidelines-no-malloc)
  }
}

void* Malloc(std::size_t size) { return Allocate(size, 1, false); }

void* Calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  return Allocate(count * size, 1, true);
}

void* Realloc(void* block, std::size_t size) {
  if (block == nullptr) return Malloc(size);
  void* moved = Malloc(size);
  if (moved == nullptr) return nullptr;
  const std::size_t kept = HeaderOf(block).size;
  std::memcpy(moved, block, kept < size ? kept : size);
  Free(block);
  return moved;
}

void* AlignedAlloc(std::size_t alignment, std::size_t size) {
  return Allocate(size, alignment, false);
}

}  // namespace

void TakeOverFlintMemory() noexcept {
  static const bool taken = [] {
    __flint_set_all_memory_functions(Malloc, Calloc, Realloc, Free, AlignedAlloc, Free);
    return true;
  }();
  static_cast<void>(taken);
}

namespace {
// At load: no FLINT block can be older than these functions.
[[maybe_unused]] const bool taken_at_load = (TakeOverFlintMemory(), true);
}  // namespace

void ReleaseFlintBlocks() noexcept { cache.Release(); }

WholeHugePages::WholeHugePages(bool whole) noexcept : was_(whole_huge_pages) {
  whole_huge_pages = whole;
}

WholeHugePages::~WholeHugePages() { whole_huge_pages = was_; }

std::size_t FlintBlocksMapped() { return blocks_mapped.load(std::memory_order_relaxed); }

}  // namespace kavix
