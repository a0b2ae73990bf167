/*
 * Hands out parts of a fixed capacity and queues callers that cannot be served at once. Destroying
 * or overwriting a Hold runs release, which serves waiters from the front of the queue. An amount
 * is counted under the mutex before its Hold exists, so nobody else can take that room.
 */
#include "lib/base/semaphore.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace base {

WeightedSemaphore::Hold::Hold(Hold&& other) noexcept
    : from_(std::exchange(other.from_, nullptr)), amount_(std::exchange(other.amount_, 0)) {}

WeightedSemaphore::Hold& WeightedSemaphore::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    if (from_) from_->release(amount_);
    from_ = std::exchange(other.from_, nullptr);
    amount_ = std::exchange(other.amount_, 0);
  }
  return *this;
}

WeightedSemaphore::Hold::~Hold() {
  if (from_) from_->release(amount_);
}

std::optional<WeightedSemaphore::Hold> WeightedSemaphore::Acquire(std::uint64_t amount,
                                                                  Granted later) {
  amount = std::min(amount, capacity_);
  MutexLock lock(mu_);
  if (waiting_.empty() && held_ + amount <= capacity_) {
    held_ += amount;
    return Hold(this, amount);
  }
  waiting_.push_back({amount, std::move(later)});
  return std::nullopt;
}

void WeightedSemaphore::release(std::uint64_t amount) {
  std::vector<Waiter> served;
  {
    MutexLock lock(mu_);
    held_ -= amount;
    // Stops at the first waiter that does not fit, even if a later one would: with capacity 10, 4
    // held and 7 then 2 waiting, nobody is served.
    while (!waiting_.empty() && held_ + waiting_.front().amount <= capacity_) {
      held_ += waiting_.front().amount;
      served.push_back(std::move(waiting_.front()));
      waiting_.pop_front();
    }
  }
  // Outside the lock: a served caller may give its hold back at once.
  for (Waiter& w : served) w.granted(Hold(this, w.amount));
}

}  // namespace base
