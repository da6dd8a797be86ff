// Reusing big blocks, where that is safe: on Windows GMP and FLINT are
// linked into plugin.dll and private to it, and the C runtime's heap hands
// out every big block fresh from the system, to be faulted in page by page
// (under wine a third of a call's time went to the system), and gives it
// back as soon as it is freed.
// Elsewhere the host may share the system's libgmp, whose memory functions
// are not ours to change, and FLINT maps its blocks with huge pages
// (flint_memory.h): there this does nothing.
#pragma once

#include <cstddef>

namespace kavix {

// Big blocks that GMP or FLINT frees are kept for the next allocations, of
// any thread: all of them while a call lasts, and as one ends (a BlockReuse
// going away) up to 32 MB for the calls to come, as glibc's heap keeps what
// a call freed.
class BlockReuse {
 public:
  BlockReuse();
  // NOLINTNEXTLINE(performance-trivially-destructible): Windows' gives the blocks back
  ~BlockReuse();
  BlockReuse(const BlockReuse&) = delete;
  BlockReuse& operator=(const BlockReuse&) = delete;
};

// Gives every kept block back: as the library is unloaded.
void ReleaseKeptBlocks() noexcept;

// The bytes of the blocks kept now: for tests.
std::size_t KeptBlockBytes();

}  // namespace kavix
