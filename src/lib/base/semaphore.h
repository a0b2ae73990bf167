// A counting semaphore whose holders take different amounts of one resource (bytes of
// memory, say), served in the order they asked, so that a large request is never passed
// over for ever by a stream of small ones.
//
//   base::WeightedSemaphore memory(64 << 20);
//   {
//     base::WeightedSemaphore::Hold held = memory.Acquire(16 << 20);  // waits its turn
//     ...
//   }  // given back here
#pragma once

#include <condition_variable>
#include <cstdint>

#include "lib/base/thread_safety.h"

namespace base {

// Thread-safe: every member is guarded by mu_.
class WeightedSemaphore {
 public:
  // What one Acquire took; gives it back when destroyed. Move-only.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

    // The amount held (0 for an empty hold).
    std::uint64_t Amount() const { return amount_; }

   private:
    friend class WeightedSemaphore;
    Hold(WeightedSemaphore* from, std::uint64_t amount) : from_(from), amount_(amount) {}
    WeightedSemaphore* from_ = nullptr;
    std::uint64_t amount_ = 0;
  };

  explicit WeightedSemaphore(std::uint64_t capacity) : capacity_(capacity) {}

  // Waits until every earlier caller has been served and `amount` fits beside what is
  // held, then holds it. An amount above the capacity is taken as the whole capacity: it
  // waits until nothing else is held and then runs alone.
  [[nodiscard]] Hold Acquire(std::uint64_t amount);

  std::uint64_t Capacity() const { return capacity_; }

 private:
  void release(std::uint64_t amount);

  const std::uint64_t capacity_;
  Mutex mu_;
  std::condition_variable changed_;
  std::uint64_t held_ GUARDED_BY(mu_) = 0;
  std::uint64_t nextTicket_ GUARDED_BY(mu_) = 0;  // handed to the next caller
  std::uint64_t serving_ GUARDED_BY(mu_) = 0;     // the ticket whose turn it is
};

}  // namespace base
