#include "common/buffer.h"

#include <cstdint>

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

}  // namespace kavix
