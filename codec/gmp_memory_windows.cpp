#include <gmp.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "codec/gmp_memory.h"

namespace kavix {

namespace {

// Each block carries its capacity in front, so that any block, kept or not,
// can be told apart and freed.
constexpr std::size_t kHeader = 16;
constexpr std::size_t kBig = std::size_t{1} << 14;
constexpr std::size_t kSpares = 32;

struct Spares {
  bool active = false;
  std::array<void*, kSpares> blocks{};
};
thread_local Spares spares;

std::size_t Capacity(void* block) {
  std::size_t capacity = 0;
  std::memcpy(&capacity, static_cast<char*>(block) - kHeader, sizeof capacity);
  return capacity;
}

// Frees a block by the header in front of it; GMP passes the size it asked
// for too, which is not needed here.
void FreeWithHeader(void* block) {
  std::free(static_cast<char*>(block) - kHeader);  // NOLINT(cppcoreguidelines-no-malloc)
}

void* Allocate(std::size_t size) {
  if (spares.active && size >= kBig) {
    // The smallest spare that fits, so that a big one stays for a big request.
    void** best = nullptr;
    for (void*& spare : spares.blocks) {
      if (spare != nullptr && Capacity(spare) >= size &&
          (best == nullptr || Capacity(spare) < Capacity(*best))) {
        best = &spare;
      }
    }
    if (best != nullptr) return std::exchange(*best, nullptr);
  }
  // GMP's own allocator gives up the same way when memory runs out.
  char* raw =
      static_cast<char*>(std::malloc(size + kHeader));  // NOLINT(cppcoreguidelines-no-malloc)
  if (raw == nullptr) std::abort();
  std::memcpy(raw, &size, sizeof size);
  return raw + kHeader;
}

void Free(void* block, std::size_t /*size*/) {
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

void* Reallocate(void* block, std::size_t old_size, std::size_t new_size) {
  if (Capacity(block) >= new_size) return block;
  void* bigger = Allocate(new_size);
  std::memcpy(bigger, block, old_size < new_size ? old_size : new_size);
  Free(block, old_size);
  return bigger;
}

// Installed when plugin.dll is loaded, before GMP has allocated anything.
// It only stores three pointers, and cannot throw.
const bool kInstalled = [] {  // NOLINT(cert-err58-cpp)
  mp_set_memory_functions(Allocate, Reallocate, Free);
  return true;
}();

}  // namespace

GmpBlockReuse::GmpBlockReuse() { spares.active = true; }

GmpBlockReuse::~GmpBlockReuse() {
  spares.active = false;
  for (void*& spare : spares.blocks) {
    if (spare != nullptr) FreeWithHeader(std::exchange(spare, nullptr));
  }
}

}  // namespace kavix
