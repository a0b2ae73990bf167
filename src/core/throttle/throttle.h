// Failed logins slow down whoever repeats them: each client address and each user name
// keeps a count of its recent failures in the database, shared by every process that
// serves the school, and after a few failures it must wait before its next attempt, a
// little longer each time, up to a short lock.
//
//   throttle::LoginThrottle limit(orm::currDB.Session());
//   auto outcome = limit.Try({"192.0.2.7", "admin", browserID}, base::Now(),
//                            [&] { return passwordMatches(); });
//   if (outcome && outcome->Decision == throttle::Verdict::Wait) { ...Retry-After... }
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "lib/base/error.h"
#include "lib/base/time.h"
#include "lib/db/db.h"

namespace throttle {

// Who tries to log in, as whom.
struct Attempt {
  std::string Address;   // the client's address, without the port
  std::string Username;  // the submitted user name
  // The identifier of a browser that proves, by a signed cookie, that it logged in as
  // Username before; empty for any other. Such a browser counts its failures on its own
  // and neither the address's nor the name's lock holds it back, so that nobody can keep
  // the administrator out by failing on purpose, elsewhere or behind the same proxy.
  std::string Browser;
};

enum class Verdict {
  Accepted,  // the credentials matched; the counts of the address and the name are cleared
  Refused,   // they did not; the failure is counted
  Wait,      // too many recent failures: the credentials were not even compared
};

struct Outcome {
  Verdict Decision = Verdict::Refused;
  // Whole seconds until the next attempt is looked at (Wait), or until the next one will
  // be after this failure (Refused; 0 when it may come at once).
  std::int64_t RetryAfter = 0;
  int Failures = 0;  // recent failures of the address or the name, whichever has more
};

// Seconds a key must wait after its n-th recent failure. Three are free; then 1, 2, 4,
// 8 and 16 s; then a lock: 5 min for an address or a browser, 1 min for a user name.
enum class Kind { Address, Username, Browser };
std::chrono::seconds WaitAfter(Kind kind, int failures);
// Failures older than this are forgotten.
inline constexpr std::chrono::minutes kMemory{15};

class LoginThrottle {
 public:
  explicit LoginThrottle(db::Session session) : session_(std::move(session)) {}

  // Creates the table of failures when it is missing.
  base::Error Migrate() const;

  // Looks the attempt up at `now` and, unless it must wait, runs `matches` (the
  // comparison of the credentials, which must not touch the database) and records the
  // outcome. Concurrent attempts on the same address or name are taken one at a time,
  // so a burst of requests gets no more tries than a sequence.
  base::Result<Outcome> Try(const Attempt& attempt, base::Time now,
                            const std::function<bool()>& matches) const;

 private:
  db::Session session_;
};

}  // namespace throttle
