// How much memory a call may still count on, so that an input too large for
// it is refused before the work starts rather than ending the host half-way.
#pragma once

#include <algorithm>
#include <cstdint>

namespace kavix {

// The most memory this process may still take: the least of what its
// address-space and data limits, the machine's memory and swap together, and
// its cgroup's limit (a container's) leave beside what it already uses.
std::uint64_t MemoryAvailable();

// What Windows' figures (GlobalMemoryStatusEx: the machine's memory, what is
// left of the commit limit and of the address space) leave a call. A zero is
// a figure the system could not give (racing first calls have been answered
// with zeros, under wine), which refuses nothing: a machine never has no
// memory at all.
inline std::uint64_t MemoryLeftOfFigures(std::uint64_t total, std::uint64_t commit_left,
                                         std::uint64_t address_space_left) {
  if (total == 0) return UINT64_MAX;
  const auto known = [](std::uint64_t figure) { return figure != 0 ? figure : UINT64_MAX; };
  return std::min(known(commit_left), known(address_space_left));
}

// The most input bytes whose work fits in MemoryAvailable(), at `per_byte`
// bytes of working memory for each.
inline std::uint64_t InputBytesThatFit(unsigned per_byte) { return MemoryAvailable() / per_byte; }

// Inputs up to this size are taken without asking the system: their work,
// at most 18 bytes a byte, is under 1.5 MB, which a process that runs at all
// has, and asking (the limits, /proc, the cgroup's files) cost a kilobyte's
// call several times its own work.
inline constexpr std::uint64_t kTakenWithoutAsking = std::uint64_t{1} << 16;

// Whether an input of some size may be taken, at `per_byte` bytes of work for
// each: the system is asked once the size passes kTakenWithoutAsking, and
// then only once.
class InputLimit {
 public:
  explicit InputLimit(unsigned per_byte) : per_byte_(per_byte) {}

  [[nodiscard]] bool Admits(std::uint64_t bytes) {
    return bytes <= kTakenWithoutAsking || bytes <= Most();
  }

  // The most bytes it admits, asked of the system.
  [[nodiscard]] std::uint64_t Most() {
    if (!asked_ && per_byte_ != 0) {
      most_ = std::max(InputBytesThatFit(per_byte_), kTakenWithoutAsking);
      asked_ = true;
    }
    return most_;
  }

  // No limit: for callers that read what they were given, whatever its size.
  static InputLimit None() { return InputLimit(0); }

 private:
  unsigned per_byte_;
  bool asked_ = false;
  std::uint64_t most_ = UINT64_MAX;
};

}  // namespace kavix
