// Calls on several files at once take their memory side by side: each waits
// until its need fits beside the calls running, so that none of them runs
// out. A call whose need does not fit even alone, or is not known (a FIFO,
// whose size only its reading tells), waits until it runs alone; the plugin
// then refuses it, or takes its leaner path.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "codec/memory_needs.h"

namespace kavix::host {

class MemoryQueue {
 public:
  explicit MemoryQueue(std::uint64_t budget) : budget_(budget) {}

  // What a call needs at most, for an input of `size` bytes (nullopt: not
  // known) at `per_byte` each.
  [[nodiscard]] static std::uint64_t NeedOf(std::optional<std::uint64_t> size, unsigned per_byte) {
    return size ? memory_needs::Need(*size, per_byte) : UINT64_MAX;
  }

  // Holds a call's place while it runs; a null queue holds none.
  class Place {
   public:
    Place(MemoryQueue* queue, std::uint64_t need) : queue_(queue), need_(need) {
      if (queue_ != nullptr) queue_->Enter(need_);
    }
    ~Place() {
      if (queue_ != nullptr) queue_->Leave(need_);
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

   private:
    MemoryQueue* queue_;
    std::uint64_t need_;
  };

  // How many calls hold a place now.
  [[nodiscard]] std::size_t Running() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return running_;
  }

 private:
  void Enter(std::uint64_t need) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock,
                  [&] { return running_ == 0 || (need <= budget_ && in_use_ + need <= budget_); });
    in_use_ += std::min(need, budget_);
    ++running_;
  }

  void Leave(std::uint64_t need) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      in_use_ -= std::min(need, budget_);
      --running_;
    }
    changed_.notify_all();
  }

  const std::uint64_t budget_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t in_use_ = 0;
  std::size_t running_ = 0;
};

}  // namespace kavix::host
