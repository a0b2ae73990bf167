// A counting semaphore whose holders take different amounts of one resource (bytes of
// memory, say), served in the order they asked, so that a large request is never passed
// over for ever by a stream of small ones. A caller that has to wait holds no thread: it
// leaves a function, called with its hold when its turn comes.
//
//   base::WeightedSemaphore memory(64 << 20);
//   auto run = [](base::WeightedSemaphore::Hold held) { ... };  // given back with `held`
//   if (auto held = memory.Acquire(16 << 20, run)) run(std::move(*held));
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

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
  using Granted = std::function<void(Hold)>;

  // Destroying it drops the callers still waiting with their functions, never called.
  explicit WeightedSemaphore(std::uint64_t capacity) : capacity_(capacity) {}

  // Returns the hold of `amount` at once when nobody waits before it and it fits beside
  // what is held. Otherwise returns nothing and keeps `later`, which is called with the
  // hold once every earlier caller has been served and `amount` fits, on the thread whose
  // release made room (so it should only hand the work on). An amount above the capacity
  // is taken as the whole capacity: it waits until nothing else is held, then runs alone.
  [[nodiscard]] std::optional<Hold> Acquire(std::uint64_t amount, Granted later);

  std::uint64_t Capacity() const { return capacity_; }

 private:
  struct Waiter {
    std::uint64_t amount;
    Granted granted;
  };

  void release(std::uint64_t amount);

  const std::uint64_t capacity_;
  Mutex mu_;
  std::uint64_t held_ GUARDED_BY(mu_) = 0;
  std::deque<Waiter> waiting_ GUARDED_BY(mu_);  // in arrival order
};

}  // namespace base
