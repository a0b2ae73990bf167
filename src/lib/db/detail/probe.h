// The check behind Session::Answers: a monitor that pings the server on a connection and
// a thread of its own, a few times a second, so that the question is answered at once
// from its last round while a ping to a stalled server is still waiting, and so that a
// pool busy with requests does not make a live server look dead.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>

#include "lib/base/thread_safety.h"
#include "lib/db/db.h"
#include "lib/db/detail/pool.h"

namespace db::detail {

// Thread-safe: the monitor's state is guarded by mu_; the kept connection is used by the
// monitor's thread only.
class Probe : public std::enable_shared_from_this<Probe> {
 public:
  explicit Probe(Options options);
  // True when a ping answered within the last `within`. The first call starts the
  // monitor, pinging every quarter of `within`, and waits up to `within` for its first
  // answer; later calls never wait.
  bool Answers(std::chrono::milliseconds within);

 private:
  // The monitor's rounds; ends once the probe is gone.
  static void monitor(std::weak_ptr<Probe> probe, Options options, std::chrono::milliseconds every);
  bool ping(const Options& options);

  const Options options_;
  base::Mutex mu_;
  std::condition_variable answered_;
  bool started_ GUARDED_BY(mu_) = false;
  bool tried_ GUARDED_BY(mu_) = false;  // a first round has finished
  std::optional<std::chrono::steady_clock::time_point> lastAnswer_ GUARDED_BY(mu_);
  std::unique_ptr<Conn> conn_;
};

}  // namespace db::detail
