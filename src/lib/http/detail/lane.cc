/*
 * Runs tasks on a fixed set of threads, at least one. Submit queues a ticket and wakes the worker
 * on top of the idle stack; work() takes tickets from the front and skips withdrawn ones. The
 * exchange on claimed_ decides, without the mutex, who owns a ticket's task. After Join sets
 * joining_, each worker leaves once it finds the queue empty.
 */
#include "lib/http/detail/lane.h"

#include <algorithm>
#include <mutex>

namespace http::detail {

WorkerLane::WorkerLane(std::size_t threads) {
  for (std::size_t i = 0; i < std::max<std::size_t>(1, threads); ++i) {
    threads_.emplace_back([this] { work(); });
  }
}

WorkerLane::~WorkerLane() { Join(); }

std::shared_ptr<WorkerLane::Ticket> WorkerLane::Submit(std::function<void()> task) {
  auto ticket = std::make_shared<Ticket>(std::move(task));
  base::MutexLock lock(mu_);
  queue_.push_back(ticket);
  if (!idle_.empty()) {
    Idle* worker = idle_.back();
    idle_.pop_back();
    worker->woken = true;
    worker->wake.notify_one();
  }
  return ticket;
}

bool WorkerLane::Withdraw(Ticket& ticket) {
  if (ticket.claimed_.exchange(true)) return false;
  // The worker that pops it sees it claimed and never touches the task.
  ticket.task_ = nullptr;
  return true;
}

void WorkerLane::Join() {
  std::call_once(joined_, [this] {
    {
      base::MutexLock lock(mu_);
      joining_ = true;
      for (Idle* worker : idle_) worker->wake.notify_one();
    }
    for (auto& t : threads_) t.join();
  });
}

void WorkerLane::work() {
  Idle self;
  for (;;) {
    std::shared_ptr<Ticket> next;
    {
      base::MutexLock lock(mu_);
      // A woken worker may find the queue empty, because a busy one took the ticket first; it then
      // waits again. Submit popped it when setting woken, so it is not listed twice.
      while (queue_.empty() && !joining_) {
        self.woken = false;
        idle_.push_back(&self);
        while (!self.woken && !joining_) lock.Wait(self.wake);
      }
      if (queue_.empty()) {
        std::erase(idle_, &self);
        return;
      }
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    if (!next->claimed_.exchange(true)) {
      // Moved to a local, so the task is destroyed after it ran even while the submitter still
      // holds the ticket.
      std::function<void()> task = std::move(next->task_);
      task();
    }
  }
}

}  // namespace http::detail
