// The worker threads that run the handlers which may block (on the database), behind one
// queue served in arrival order. The worker idle for the shortest time takes the next
// task: a quiet server keeps to a few workers, whose memory and caches stay warm, instead
// of passing requests round every thread (each of which would keep the memory of the
// largest page it built). A queued task can be withdrawn until a worker takes it:
// the connection that queued it withdraws it when it has waited too long and answers the
// request itself, so that while every worker waits on a stalled database new requests get
// a prompt refusal instead of piling up without end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "lib/base/thread_safety.h"

namespace http::detail {

// Thread-safe: the queue is guarded by mu_; a ticket is claimed once, by a worker or by
// Withdraw, whichever comes first.
class WorkerLane {
 public:
  class Ticket {
   public:
    explicit Ticket(std::function<void()> task) : task_(std::move(task)) {}

   private:
    friend class WorkerLane;
    std::function<void()> task_;
    std::atomic<bool> claimed_ = false;
  };

  explicit WorkerLane(std::size_t threads);
  // Joins.
  ~WorkerLane();
  WorkerLane(const WorkerLane&) = delete;
  WorkerLane& operator=(const WorkerLane&) = delete;

  // Queues `task` for the next free worker.
  std::shared_ptr<Ticket> Submit(std::function<void()> task);
  // True when `ticket` was taken back before a worker took it: its task never runs.
  static bool Withdraw(Ticket& ticket);
  // Lets every queued task run, then ends the threads; later calls return at once.
  void Join();

 private:
  // A waiting worker's place on the idle stack.
  struct Idle {
    std::condition_variable wake;
    bool woken = false;
  };

  void work();

  base::Mutex mu_;
  std::deque<std::shared_ptr<Ticket>> queue_ GUARDED_BY(mu_);
  std::vector<Idle*> idle_ GUARDED_BY(mu_);  // the one idle last on top
  bool joining_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_;
  std::once_flag joined_;
};

}  // namespace http::detail
