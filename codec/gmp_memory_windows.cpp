#include <gmp.h>

#include <cstdint>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "codec/gmp_memory.h"

#if KAVIX_HAVE_FLINT
#include <flint/flint.h>
#endif

namespace kavix {

namespace {

// Each block carries a header in front (where the C runtime's block starts,
// and the capacity), so that any block, kept or not, can be told apart and
// freed, and a kept one can serve a request of another alignment.
struct Header {
  void* raw;
  std::size_t capacity;
};
constexpr std::size_t kHeader = 32;
static_assert(sizeof(Header) <= kHeader);
constexpr std::size_t kBig = std::size_t{1} << 14;

// Freed big blocks, kept for the next allocations of any thread: within a
// call all of them (up to kSlots), between calls up to kKeptBetweenCalls
// bytes, as glibc's heap keeps what a call freed on Linux. A 1 MB call pair
// takes about 25 MB of them, and under wine faulting them in afresh for each
// call cost a tenth of its time.
constexpr std::size_t kSlots = 128;
constexpr std::size_t kKeptBetweenCalls = std::size_t{32} << 20;

// Each slot is taken by whoever moves its state from kFull (or kEmpty) to
// kBusy, and only its taker touches the block there: no thread ever waits
// for another, it passes busy slots by. The capacity is read before taking
// only to choose, and checked again once taken.
enum : std::uint32_t { kEmpty, kBusy, kFull };
struct Slot {
  std::atomic<std::uint32_t> state{kEmpty};
  std::atomic<std::size_t> capacity{0};
  std::atomic<std::uintptr_t> address{0};
  void* block = nullptr;
};
std::array<Slot, kSlots> slots;

bool Take(Slot& slot, std::uint32_t from) {
  std::uint32_t expected = from;
  return slot.state.compare_exchange_strong(expected, kBusy, std::memory_order_acquire);
}

void Leave(Slot& slot, std::uint32_t state) { slot.state.store(state, std::memory_order_release); }

Header HeaderOf(void* block) {
  Header header{};
  std::memcpy(&header, static_cast<char*>(block) - kHeader, sizeof header);
  return header;
}

std::size_t Capacity(void* block) { return HeaderOf(block).capacity; }

void FreeWithHeader(void* block) {
  std::free(HeaderOf(block).raw);  // NOLINT(cppcoreguidelines-no-malloc)
}

// A kept block of at least `size` bytes at `alignment`, the smallest there
// is, so that a big one stays for a big request; null where none fits.
void* TakeKept(std::size_t size, std::size_t alignment) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    Slot* best = nullptr;
    for (Slot& slot : slots) {
      const std::size_t capacity = slot.capacity.load(std::memory_order_relaxed);
      if (slot.state.load(std::memory_order_relaxed) == kFull && capacity >= size &&
          slot.address.load(std::memory_order_relaxed) % alignment == 0 &&
          (best == nullptr || capacity < best->capacity.load(std::memory_order_relaxed))) {
        best = &slot;
      }
    }
    if (best == nullptr) return nullptr;
    if (!Take(*best, kFull)) continue;  // another thread took it first
    void* block = best->block;
    if (Capacity(block) >= size && reinterpret_cast<std::uintptr_t>(block) % alignment == 0) {
      best->block = nullptr;
      Leave(*best, kEmpty);
      return block;
    }
    Leave(*best, kFull);  // refilled with another block since it was chosen
  }
  return nullptr;
}

// Whether `block` was kept for later.
bool Keep(void* block) {
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_relaxed) == kEmpty && Take(slot, kEmpty)) {
      slot.block = block;
      slot.capacity.store(Capacity(block), std::memory_order_relaxed);
      slot.address.store(reinterpret_cast<std::uintptr_t>(block), std::memory_order_relaxed);
      Leave(slot, kFull);
      return true;
    }
  }
  return false;
}

// Keeps no more than `bytes` of kept blocks.
void KeepAtMost(std::size_t bytes) {
  std::size_t kept = 0;
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_relaxed) != kFull || !Take(slot, kFull)) continue;
    const std::size_t capacity = Capacity(slot.block);
    if (capacity <= bytes - kept) {
      kept += capacity;
      Leave(slot, kFull);
    } else {
      FreeWithHeader(std::exchange(slot.block, nullptr));
      Leave(slot, kEmpty);
    }
  }
}

// Null where the memory cannot be had.
void* TryAllocate(std::size_t size, std::size_t alignment) {
  if (alignment < 16) alignment = 16;
  if (size >= kBig) {
    if (void* kept = TakeKept(size, alignment)) return kept;
  }
  // Room for the header and for the step to the alignment, whatever
  // alignment the C runtime's blocks have (8 in 32-bit Windows).
  if (size > SIZE_MAX - kHeader - alignment) return nullptr;
  // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): the blocks are malloc's kind
  void* raw = std::malloc(size + kHeader + alignment);
  if (raw == nullptr && KeptBlockBytes() != 0) {
    // The kept blocks, none of which fits, may be what the memory went to.
    KeepAtMost(0);
    raw = std::malloc(size + kHeader + alignment);  // NOLINT(cppcoreguidelines-no-malloc)
  }
  if (raw == nullptr) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw) + kHeader;
  char* block = static_cast<char*>(raw) + (kHeader + (alignment - start % alignment) % alignment);
  const Header header{raw, size};
  std::memcpy(block - kHeader, &header, sizeof header);
  return block;
}

void* Allocate(std::size_t size) {
  void* block = TryAllocate(size, 16);
  // GMP's own allocator gives up the same way when memory runs out.
  if (block == nullptr) std::abort();
  return block;
}

void Release(void* block) {
  if (block == nullptr) return;
  if (Capacity(block) >= kBig && Keep(block)) return;
  FreeWithHeader(block);
}

void Free(void* block, std::size_t /*size*/) { Release(block); }

void* Reallocate(void* block, std::size_t old_size, std::size_t new_size) {
  if (Capacity(block) >= new_size) return block;
  void* bigger = Allocate(new_size);
  std::memcpy(bigger, block, old_size < new_size ? old_size : new_size);
  Free(block, old_size);
  return bigger;
}

#if KAVIX_HAVE_FLINT
// FLINT's, which return null rather than give up: FLINT reports that itself.
void* FlintMalloc(std::size_t size) { return TryAllocate(size, 16); }
void* FlintCalloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* block = TryAllocate(count * size, 16);
  if (block != nullptr) std::memset(block, 0, count * size);
  return block;
}
void* FlintRealloc(void* block, std::size_t size) {
  if (block == nullptr) return FlintMalloc(size);
  if (Capacity(block) >= size) return block;
  void* bigger = FlintMalloc(size);
  if (bigger == nullptr) return nullptr;
  std::memcpy(bigger, block, Capacity(block));
  Release(block);
  return bigger;
}
void* FlintAlignedAlloc(std::size_t alignment, std::size_t size) {
  return TryAllocate(size, alignment);
}
#endif

// Installed when plugin.dll is loaded, before GMP or FLINT has allocated
// anything. It only stores pointers, and cannot throw.
const bool kInstalled = [] {  // NOLINT(cert-err58-cpp)
  mp_set_memory_functions(Allocate, Reallocate, Free);
#if KAVIX_HAVE_FLINT
  __flint_set_all_memory_functions(FlintMalloc, FlintCalloc, FlintRealloc, Release,
                                   FlintAlignedAlloc, Release);
#endif
  return true;
}();

}  // namespace

BlockReuse::BlockReuse() = default;

BlockReuse::~BlockReuse() { KeepAtMost(kKeptBetweenCalls); }

void ReleaseKeptBlocks() noexcept { KeepAtMost(0); }

std::size_t KeptBlockBytes() {
  std::size_t bytes = 0;
  for (const Slot& slot : slots) {
    if (slot.state.load(std::memory_order_relaxed) == kFull) {
      bytes += slot.capacity.load(std::memory_order_relaxed);
    }
  }
  return bytes;
}

}  // namespace kavix
