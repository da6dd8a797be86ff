// How much memory a call may still count on, so that an input too large for
// it is refused before the work starts rather than ending the host half-way.
#pragma once

#include <cstdint>

namespace kavix {

// The most memory this process may still take: the least of what its
// address-space and data limits, the machine's memory and swap together, and
// its cgroup's limit (a container's) leave beside what it already uses.
std::uint64_t MemoryAvailable();

// One call's share of the process's memory, beside the other calls that run
// in it at the same time (a host's threads): each admits what it will take,
// and what the running calls admitted counts as taken, however much of it
// they have taken so far. Held for the whole call, on its thread.
class CallMemory {
 public:
  CallMemory();
  ~CallMemory();
  CallMemory(const CallMemory&) = delete;
  CallMemory& operator=(const CallMemory&) = delete;

  // Whether `bytes` more fit beside what this call and the others running
  // admitted; if so, they count from now on.
  bool Admit(std::uint64_t bytes);

  // The call running on this thread, or null outside one (the codec's own
  // tests).
  static CallMemory* Current();

 private:
  std::uint64_t admitted_ = 0;
  CallMemory* outer_;
};

// Whether `bytes` fit: admitted for the call running on this thread, or,
// outside a call, looked at against what the process can still have.
bool AdmitMemory(std::uint64_t bytes);

// The most input bytes whose work, at `per_byte` bytes for each, could be
// admitted now.
std::uint64_t InputBytesThatFit(unsigned per_byte);

}  // namespace kavix
