// Reusing big blocks within a call, where that is safe: on Windows GMP and
// FLINT are linked into plugin.dll and private to it, and the C runtime's
// heap hands out every big block fresh from the system, to be faulted in
// page by page (under wine a third of a call's time went to the system).
// Elsewhere the host may share the system's libgmp, whose memory functions
// are not ours to change, and FLINT maps its blocks with huge pages
// (flint_memory.h): there this does nothing.
#pragma once

namespace kavix {

// While one lives on a thread, big blocks that GMP or FLINT frees on that
// thread are kept for its next allocations; they are released when it goes
// away.
class BlockReuse {
 public:
  BlockReuse();
  // NOLINTNEXTLINE(performance-trivially-destructible): Windows' gives the blocks back
  ~BlockReuse();
  BlockReuse(const BlockReuse&) = delete;
  BlockReuse& operator=(const BlockReuse&) = delete;
};

}  // namespace kavix
