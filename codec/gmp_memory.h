// Reusing GMP's big blocks within a call, where that is safe: on Windows GMP
// is linked into plugin.dll and private to it, and the C runtime's heap hands
// out every big block fresh from the system, to be faulted in page by page.
// Elsewhere the host may share the system's libgmp, whose memory functions
// are not ours to change: there this does nothing.
#pragma once

namespace kavix {

// While one lives on a thread, big blocks that GMP frees on that thread are
// kept for its next allocations; they are released when it goes away.
class GmpBlockReuse {
 public:
  GmpBlockReuse();
  // NOLINTNEXTLINE(performance-trivially-destructible): Windows' gives the blocks back
  ~GmpBlockReuse();
  GmpBlockReuse(const GmpBlockReuse&) = delete;
  GmpBlockReuse& operator=(const GmpBlockReuse&) = delete;
};

}  // namespace kavix
