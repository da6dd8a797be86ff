#include <gmp.h>

#include <cstdint>

#include <array>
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
constexpr std::size_t kSpares = 32;

struct Spares {
  bool active = false;
  std::array<void*, kSpares> blocks{};
};
thread_local Spares spares;

Header HeaderOf(void* block) {
  Header header{};
  std::memcpy(&header, static_cast<char*>(block) - kHeader, sizeof header);
  return header;
}

std::size_t Capacity(void* block) { return HeaderOf(block).capacity; }

void FreeWithHeader(void* block) {
  std::free(HeaderOf(block).raw);  // NOLINT(cppcoreguidelines-no-malloc)
}

// Null where the memory cannot be had.
void* TryAllocate(std::size_t size, std::size_t alignment) {
  if (alignment < 16) alignment = 16;
  if (spares.active && size >= kBig) {
    // The smallest spare that fits, so that a big one stays for a big request.
    void** best = nullptr;
    for (void*& spare : spares.blocks) {
      if (spare != nullptr && Capacity(spare) >= size &&
          reinterpret_cast<std::uintptr_t>(spare) % alignment == 0 &&
          (best == nullptr || Capacity(spare) < Capacity(*best))) {
        best = &spare;
      }
    }
    if (best != nullptr) return std::exchange(*best, nullptr);
  }
  // Room for the header and for the step to the alignment, whatever
  // alignment the C runtime's blocks have (8 in 32-bit Windows).
  if (size > SIZE_MAX - kHeader - alignment) return nullptr;
  // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): the blocks are malloc's kind
  void* raw = std::malloc(size + kHeader + alignment);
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
  if (spares.active && Capacity(block) >= kBig) {
    for (void*& spare : spares.blocks) {
      if (spare == nullptr) {
        spare = block;
        return;
      }
    }
  }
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

BlockReuse::BlockReuse() { spares.active = true; }

BlockReuse::~BlockReuse() {
  spares.active = false;
  for (void*& spare : spares.blocks) {
    if (spare != nullptr) FreeWithHeader(std::exchange(spare, nullptr));
  }
}

}  // namespace kavix
