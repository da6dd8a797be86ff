// How much memory a call may count on, so that an input too large for it is
// refused before the work starts rather than ending the host half-way.
#pragma once

#include <cstdint>

namespace kavix {

// The most memory this process may have: the least of its address-space and
// data limits and the machine's memory and swap together.
std::uint64_t MemoryLimit();

// The most input bytes whose work fits in MemoryLimit(), at `per_byte` bytes
// of working memory for each.
inline std::uint64_t InputBytesThatFit(unsigned per_byte) { return MemoryLimit() / per_byte; }

}  // namespace kavix
