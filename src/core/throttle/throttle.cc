#include "core/throttle/throttle.h"

#include <algorithm>
#include <map>
#include <vector>

namespace throttle {
namespace {

// One row per client address, user name and known browser with recent failures ("address
// 192.0.2.7", "user admin", "browser 3f…"); times in Unix milliseconds.
// A row is made (with no failures) for every attempt so that it can be locked, and
// removed again by a success.
constexpr std::string_view kCreate =
    "CREATE TABLE IF NOT EXISTS `login_failures` ("
    "`key` VARBINARY(255) NOT NULL PRIMARY KEY, "
    "`failures` INT NOT NULL, "
    "`last_failure` BIGINT NOT NULL, "
    "`blocked_until` BIGINT NOT NULL"
    ") ENGINE=InnoDB";

// User names longer than this are no administrator's: their rows may share a key.
constexpr std::size_t kLongestName = 200;

std::int64_t millis(base::Time t) {
  return t.UnixSeconds() * 1000 + static_cast<std::int64_t>(t.Nanos() / 1000000);
}

struct Counts {
  std::int64_t failures = 0, lastFailure = 0, blockedUntil = 0;
};

class CountsByKey : public db::RowSink {
 public:
  std::map<std::string, Counts> byKey;
  void Columns(std::span<const std::string_view>) override {}
  void Row(std::span<const db::Cell> c) override {
    auto num = [](const db::Cell& cell) {
      return cell.kind == db::Cell::Kind::UInt ? static_cast<std::int64_t>(cell.u) : cell.i;
    };
    byKey[std::string(c[0].text)] = {num(c[1]), num(c[2]), num(c[3])};
  }
};

std::int64_t secondsUntil(std::int64_t fromMillis, std::int64_t toMillis) {
  return toMillis <= fromMillis ? 0 : (toMillis - fromMillis + 999) / 1000;
}

}  // namespace

std::chrono::seconds WaitAfter(Kind kind, int failures) {
  constexpr int kFree = 3, kGrowing = 5;
  if (failures <= kFree) return std::chrono::seconds(0);
  if (failures <= kFree + kGrowing) return std::chrono::seconds(1 << (failures - kFree - 1));
  return kind == Kind::Username ? std::chrono::minutes(1) : std::chrono::minutes(5);
}

base::Error LoginThrottle::Migrate() const {
  return session_.WithConn([](db::Conn& c) { return c.ExecText(kCreate); });
}

base::Result<Outcome> LoginThrottle::Try(const Attempt& attempt, base::Time now,
                                         const std::function<bool()>& matches) const {
  const std::int64_t at = millis(now);
  const std::int64_t forgetBefore = at - std::chrono::milliseconds(kMemory).count();
  struct Key {
    std::string name;
    Kind kind;
    bool binding;  // whether its lock holds this attempt back
  };
  const bool known = !attempt.Browser.empty();
  std::vector<Key> keys{
      {"address " + attempt.Address, Kind::Address, !known},
      {"user " + attempt.Username.substr(0, kLongestName), Kind::Username, !known}};
  if (known) keys.push_back({"browser " + attempt.Browser, Kind::Browser, true});
  // In key order, the order every attempt locks them in.
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.name < b.name; });
  std::vector<db::Value> names, binding;
  std::string rowsMade, namesIn, bindingIn;
  for (const Key& k : keys) {
    names.push_back(k.name);
    rowsMade += rowsMade.empty() ? "(?, 0, 0, 0)" : ", (?, 0, 0, 0)";
    namesIn += namesIn.empty() ? "?" : ", ?";
    if (!k.binding) continue;
    binding.push_back(k.name);
    bindingIn += bindingIn.empty() ? "?" : ", ?";
  }

  Outcome outcome;
  base::Error err = session_.Transaction([&](const db::Session& tx) {
    outcome = {};
    return tx.WithConn([&](db::Conn& c) -> base::Error {
      // Made, or locked where it exists, at once: a shared lock taken first and raised
      // later would deadlock two attempts against each other.
      auto made = c.Exec("INSERT INTO `login_failures` VALUES " + rowsMade +
                             " ON DUPLICATE KEY UPDATE `failures` = `failures`",
                         names);
      if (!made) return made.error();
      CountsByKey rows;
      if (base::Error e = c.Query(
              "SELECT `key`, `failures`, `last_failure`, `blocked_until` FROM `login_failures` "
              "WHERE `key` IN (" +
                  namesIn + ") FOR UPDATE",
              names, rows))
        return e;

      for (const Key& k : keys) {
        const Counts& row = rows.byKey[k.name];
        if (k.binding && row.blockedUntil > at) {
          outcome.Decision = Verdict::Wait;
          outcome.RetryAfter = std::max(outcome.RetryAfter, secondsUntil(at, row.blockedUntil));
          outcome.Failures = std::max(outcome.Failures, static_cast<int>(row.failures));
        }
      }
      if (outcome.Decision == Verdict::Wait) return {};

      // A success clears the counts that held this attempt back; a known browser's
      // leaves those of its address and name, which may be an attacker's too.
      if (matches()) {
        outcome.Decision = Verdict::Accepted;
        return db::ErrorOf(
            c.Exec("DELETE FROM `login_failures` WHERE `key` IN (" + bindingIn + ")", binding));
      }
      outcome.Decision = Verdict::Refused;
      for (const Key& k : keys) {
        const Counts& row = rows.byKey[k.name];
        const int failures =
            row.lastFailure < forgetBefore ? 1 : static_cast<int>(row.failures) + 1;
        const std::int64_t blockedUntil =
            at + std::chrono::milliseconds(WaitAfter(k.kind, failures)).count();
        if (k.binding) {
          outcome.RetryAfter = std::max(outcome.RetryAfter, secondsUntil(at, blockedUntil));
          outcome.Failures = std::max(outcome.Failures, failures);
        }
        std::vector<db::Value> values{std::int64_t{failures}, at, blockedUntil, k.name};
        auto updated = c.Exec(
            "UPDATE `login_failures` SET `failures` = ?, `last_failure` = ?, "
            "`blocked_until` = ? WHERE `key` = ?",
            values);
        if (!updated) return updated.error();
      }
      return {};
    });
  });
  if (err) return err;
  if (outcome.Decision == Verdict::Refused) {
    // Rows of failures long past go; what is left is bounded by the attempts of 15 minutes.
    (void)session_.WithConn([&](db::Conn& c) {
      return db::ErrorOf(
          c.Exec("DELETE FROM `login_failures` WHERE `last_failure` < ? AND `blocked_until` < ?",
                 std::vector<db::Value>{forgetBefore, forgetBefore}));
    });
  }
  return outcome;
}

}  // namespace throttle
