// On Windows FLINT keeps the C runtime's heap, which hands every large block
// out fresh from the system and takes it back when freed.
#include "codec/flint_memory.h"

namespace kavix {

void TakeOverFlintMemory() noexcept {}

std::size_t FlintBlocksMapped() { return 0; }

}  // namespace kavix
