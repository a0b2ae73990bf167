#include "lib/base/semaphore.h"

#include <algorithm>
#include <utility>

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

WeightedSemaphore::Hold WeightedSemaphore::Acquire(std::uint64_t amount) {
  amount = std::min(amount, capacity_);
  MutexLock lock(mu_);
  const std::uint64_t ticket = nextTicket_++;
  while (ticket != serving_ || held_ + amount > capacity_) lock.Wait(changed_);
  held_ += amount;
  ++serving_;
  lock.Unlock();
  // The next in line may fit as well.
  changed_.notify_all();
  return Hold(this, amount);
}

void WeightedSemaphore::release(std::uint64_t amount) {
  {
    MutexLock lock(mu_);
    held_ -= amount;
  }
  changed_.notify_all();
}

}  // namespace base
