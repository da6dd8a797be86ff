#include "common/memory.h"

#include <algorithm>
#include <mutex>

namespace kavix {

namespace {

// What the calls running in this process share: what could be had when the
// first of them began, and what they have admitted since.
struct Calls {
  std::mutex mutex;
  std::size_t running = 0;
  std::uint64_t available_at_start = 0;
  std::uint64_t admitted = 0;

  // What is left for another admission: of what could be had at the start,
  // what the running calls have not admitted, and no more than can be had
  // now (the host may have taken some too).
  std::uint64_t Left() const {
    const std::uint64_t unclaimed =
        available_at_start > admitted ? available_at_start - admitted : 0;
    return std::min(unclaimed, MemoryAvailable());
  }
};

Calls& Running() {
  static Calls calls;
  return calls;
}

thread_local CallMemory* current = nullptr;

}  // namespace

CallMemory::CallMemory() : outer_(current) {
  Calls& calls = Running();
  const std::lock_guard<std::mutex> lock(calls.mutex);
  if (calls.running++ == 0) {
    calls.available_at_start = MemoryAvailable();
    calls.admitted = 0;
  }
  current = this;
}

CallMemory::~CallMemory() {
  Calls& calls = Running();
  const std::lock_guard<std::mutex> lock(calls.mutex);
  calls.admitted -= admitted_;
  --calls.running;
  current = outer_;
}

bool CallMemory::Admit(std::uint64_t bytes) {
  Calls& calls = Running();
  const std::lock_guard<std::mutex> lock(calls.mutex);
  if (bytes > calls.Left()) return false;
  calls.admitted += bytes;
  admitted_ += bytes;
  return true;
}

CallMemory* CallMemory::Current() { return current; }

bool AdmitMemory(std::uint64_t bytes) {
  CallMemory* call = CallMemory::Current();
  return call != nullptr ? call->Admit(bytes) : bytes <= MemoryAvailable();
}

std::uint64_t InputBytesThatFit(unsigned per_byte) {
  if (CallMemory::Current() == nullptr) return MemoryAvailable() / per_byte;
  Calls& calls = Running();
  const std::lock_guard<std::mutex> lock(calls.mutex);
  return calls.Left() / per_byte;
}

}  // namespace kavix
