// On Windows FLINT's memory functions are those of gmp_memory_windows.cpp,
// installed as plugin.dll is loaded, which keep big blocks within a call.
#include "codec/flint_memory.h"

namespace kavix {

void TakeOverFlintMemory() noexcept {}

void ReleaseFlintBlocks() noexcept {}
WholeHugePages::WholeHugePages(bool whole) noexcept : was_(whole) {}
WholeHugePages::~WholeHugePages() = default;
std::size_t FlintBlocksMapped() { return 0; }

}  // namespace kavix
