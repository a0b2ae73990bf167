#include "lib/db/detail/probe.h"

#include <thread>

namespace db::detail {

Probe::Probe(Options options) : options_(std::move(options)) {}

bool Probe::Answers(std::chrono::milliseconds within) {
  auto now = std::chrono::steady_clock::now();
  base::MutexLock lock(mu_);
  if (!started_) {
    started_ = true;
    // The ping's own timeouts end a stalled attempt soon after the deadline, so that the
    // next round starts afresh rather than waiting the usual 30 s.
    Options options = options_;
    auto seconds = std::chrono::ceil<std::chrono::seconds>(within).count();
    options.connectTimeout = options.readTimeout = options.writeTimeout =
        static_cast<unsigned>(seconds < 1 ? 1 : seconds);
    auto every = std::max(within / 4, std::chrono::milliseconds(1));
    std::thread(monitor, weak_from_this(), options, every).detach();
    while (!tried_) {
      if (!lock.WaitUntil(answered_, now + within)) break;
    }
  }
  return lastAnswer_ && std::chrono::steady_clock::now() - *lastAnswer_ <= within;
}

void Probe::monitor(std::weak_ptr<Probe> probe, Options options, std::chrono::milliseconds every) {
  for (;;) {
    {
      auto self = probe.lock();
      if (!self) return;
      bool answered = self->ping(options);
      base::MutexLock lock(self->mu_);
      self->tried_ = true;
      if (answered) self->lastAnswer_ = std::chrono::steady_clock::now();
      self->answered_.notify_all();
    }
    std::this_thread::sleep_for(every);
  }
}

bool Probe::ping(const Options& options) {
  // The kept connection may have been closed meanwhile: then one fresh one is tried.
  bool answered = conn_ && Alive(*conn_) && !Ping(*conn_);
  if (!answered) {
    conn_.reset();
    if (auto c = Connect(options)) {
      conn_ = std::move(*c);
      answered = !Ping(*conn_);
      if (!answered) conn_.reset();
    }
  }
  return answered;
}

}  // namespace db::detail

namespace db {

bool Pool::Answers(std::chrono::milliseconds within) { return probe_->Answers(within); }

bool Session::Answers(std::chrono::milliseconds within) const {
  return pool_ && pool_->Answers(within);
}

}  // namespace db
