// The check behind Session::Answers: a ping on a connection of its own, run on a thread
// of its own, so that the caller can give up at its deadline while a ping to a stalled
// server is still waiting, and so that a pool busy with requests does not make a live
// server look dead.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>

#include "lib/base/thread_safety.h"
#include "lib/db/db.h"
#include "lib/db/detail/pool.h"

namespace db::detail {

// Thread-safe: the round counters and the last answer are guarded by mu_; the kept
// connection is used by the one running ping only.
class Probe : public std::enable_shared_from_this<Probe> {
 public:
  explicit Probe(Options options);
  // True when a ping answered within `within`. A caller that finds a ping under way
  // waits for that one instead of starting another, so at most one thread is ever out.
  bool Answers(std::chrono::milliseconds within);

 private:
  void ping(const Options& options);

  const Options options_;
  base::Mutex mu_;
  std::condition_variable answered_;
  std::uint64_t started_ GUARDED_BY(mu_) = 0;
  std::uint64_t finished_ GUARDED_BY(mu_) = 0;
  bool lastAnswered_ GUARDED_BY(mu_) = false;
  std::unique_ptr<Conn> conn_;
};

}  // namespace db::detail
