// FLINT's memory, which is the plugin's alone: FLINT is linked into it and
// hidden there. Its large blocks are mapped from the system and given back
// as they are freed, so that how much a call holds at its peak does not hang
// on the host's allocator: glibc raises its mmap threshold to the size of
// each large block freed, after which blocks up to that size come from its
// heap, whose holes stay resident (a third more for a 10 MB Decrypt in a host
// that leaves glibc as it is).
#pragma once

#include <cstddef>

namespace kavix {

// Takes FLINT's allocations over; once, before FLINT's first. The library
// that links this does so as it is loaded; later calls do nothing.
void TakeOverFlintMemory() noexcept;

// Gives back the blocks that this thread keeps for its next ones: at the
// end of each call.
void ReleaseFlintBlocks() noexcept;

// While one lives, this thread's FLINT blocks from 1 MB on are taken in
// whole huge pages, where it was made with `whole` true: for the calls on
// small numbers, whose blocks of a few MB then cost a fault and a clearing
// each rather than one for each 4 kB (a tenth of a 1 MB Encrypt's time), at
// up to 2 MB more a block, and for the parts of large calls that run well
// below their peak. Elsewhere large calls take their pages as they are
// touched, which keeps their peak low.
class WholeHugePages {
 public:
  explicit WholeHugePages(bool whole) noexcept;
  ~WholeHugePages();  // NOLINT(performance-trivially-destructible): Linux's restores the mode
  WholeHugePages(const WholeHugePages&) = delete;
  WholeHugePages& operator=(const WholeHugePages&) = delete;

 private:
  bool was_;
};

// Blocks of FLINT's that are mapped now: for tests, which check that a call
// leaves none.
std::size_t FlintBlocksMapped();

}  // namespace kavix
