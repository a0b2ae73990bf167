#include "lib/db/detail/probe.h"

#include <thread>

namespace db::detail {

Probe::Probe(Options options) : options_(std::move(options)) {}

bool Probe::Answers(std::chrono::milliseconds within) {
  auto deadline = std::chrono::steady_clock::now() + within;
  base::MutexLock lock(mu_);
  if (started_ == finished_) {
    ++started_;
    // The ping's own timeouts end a stalled attempt soon after the deadline, so that a
    // later check starts afresh rather than waiting on this one for the usual 30 s.
    Options options = options_;
    auto seconds = std::chrono::ceil<std::chrono::seconds>(within).count();
    options.connectTimeout = options.readTimeout = options.writeTimeout =
        static_cast<unsigned>(seconds < 1 ? 1 : seconds);
    std::thread([self = shared_from_this(), options] { self->ping(options); }).detach();
  }
  const std::uint64_t awaited = started_;
  while (finished_ < awaited) {
    if (!lock.WaitUntil(answered_, deadline) && finished_ < awaited) return false;
  }
  return lastAnswered_;
}

void Probe::ping(const Options& options) {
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
  base::MutexLock lock(mu_);
  lastAnswered_ = answered;
  ++finished_;
  answered_.notify_all();
}

}  // namespace db::detail

namespace db {

bool Pool::Answers(std::chrono::milliseconds within) { return probe_->Answers(within); }

bool Session::Answers(std::chrono::milliseconds within) const {
  return pool_ && pool_->Answers(within);
}

}  // namespace db
