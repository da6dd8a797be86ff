// How much memory a call may still count on, so that an input too large for
// it is refused before the work starts rather than ending the host half-way.
#pragma once

#include <cstdint>

namespace kavix {

// The most memory this process may still take: the least of what its
// address-space and data limits, the machine's memory and swap together, and
// its cgroup's limit (a container's) leave beside what it already uses.
std::uint64_t MemoryAvailable();

// The most input bytes whose work fits in MemoryAvailable(), at `per_byte`
// bytes of working memory for each.
inline std::uint64_t InputBytesThatFit(unsigned per_byte) { return MemoryAvailable() / per_byte; }

}  // namespace kavix
