// The check behind Session::Answers: a ping on a connection of its own, run on a thread
// of its own, so that the caller can give up at its deadline while a ping to a stalled
// server is still waiting, and so that a pool busy with requests does not make a live
// server look dead.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "lib/db/db.h"
#include "lib/db/detail/pool.h"

namespace db::detail {

class Probe : public std::enable_shared_from_this<Probe> {
 public:
  explicit Probe(Options options);
  // True when a ping answered within `within`. A caller that finds a ping under way
  // waits for that one instead of starting another, so at most one thread is ever out.
  bool Answers(std::chrono::milliseconds within);

 private:
  void ping(const Options& options);

  Options options_;
  std::mutex mu_;
  std::condition_variable answered_;
  std::uint64_t started_ = 0, finished_ = 0;
  bool lastAnswered_ = false;
  std::unique_ptr<Conn> conn_;  // used by the one running ping only
};

}  // namespace db::detail
