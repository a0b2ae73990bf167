#include "core/throttle/throttle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/db_fixture.h"

namespace {

using namespace std::chrono_literals;
using throttle::Verdict;

class LoginThrottleTest : public support::DatabaseTest {
 protected:
  void SetUp() override {
    support::DatabaseTest::SetUp();
    limit_.emplace(OwnSession(4));
    ASSERT_FALSE(limit_->Migrate());
  }

  // One attempt at `now`; `right` says whether the credentials match. Counts the
  // comparisons made, which a held-back attempt must not make.
  throttle::Outcome Try(const throttle::Attempt& a, std::chrono::seconds at, bool right) {
    auto outcome = limit_->Try(a, base::Time::FromUnix(kStart + at.count()), [&] {
      ++compared_;
      return right;
    });
    EXPECT_TRUE(outcome) << outcome.error().Message();
    return outcome ? *outcome : throttle::Outcome{};
  }

  // Fails as soon as it may until the lock, checking each wait on the way.
  void FailUntilLocked(const throttle::Attempt& guess);

  static constexpr std::int64_t kStart = 1'800'000'000;
  std::optional<throttle::LoginThrottle> limit_;
  int compared_ = 0;
};

TEST(WaitAfterTest, ThreeFreeThenDoublingThenALockShorterForANameThanForAnAddress) {
  using throttle::Kind;
  const std::vector<std::int64_t> address{0, 0, 0, 1, 2, 4, 8, 16, 300, 300};
  const std::vector<std::int64_t> username{0, 0, 0, 1, 2, 4, 8, 16, 60, 60};
  for (int n = 1; n <= 10; ++n) {
    EXPECT_EQ(throttle::WaitAfter(Kind::Address, n).count(), address[n - 1]) << n;
    EXPECT_EQ(throttle::WaitAfter(Kind::Username, n).count(), username[n - 1]) << n;
  }
}

TEST_F(LoginThrottleTest, FailuresWaitLongerEachTimeAndAWaitingAttemptIsNotCompared) {
  // An unknown browser is held back by its address and the name; a known one by itself,
  // which a stolen cookie cannot get round either.
  for (const throttle::Attempt& guess :
       {throttle::Attempt{"192.0.2.7", "admin"}, throttle::Attempt{"192.0.2.8", "admin", "b1"}})
    FailUntilLocked(guess);
  // The known browser's lock is its own: another known browser behind the same address
  // gets in, and clears only its own count.
  EXPECT_EQ(Try({"192.0.2.8", "admin", "b2"}, 0s, true).Decision, Verdict::Accepted);
  EXPECT_EQ(Scalar("SELECT count(*) FROM login_failures WHERE failures > 0"), "4");
}

void LoginThrottleTest::FailUntilLocked(const throttle::Attempt& guess) {
  std::chrono::seconds at = 0s;
  // The growth of the wait as the failures come, each as soon as it may; the ninth locks
  // the address for 5 minutes (the name's one-minute lock is the shorter).
  const std::vector<std::int64_t> waits{0, 0, 0, 1, 2, 4, 8, 16, 300};
  for (std::size_t i = 0; i < waits.size(); ++i) {
    auto o = Try(guess, at, false);
    EXPECT_EQ(o.Decision, Verdict::Refused) << i;
    EXPECT_EQ(o.Failures, static_cast<int>(i + 1));
    EXPECT_EQ(o.RetryAfter, waits[i]) << i;
    if (o.RetryAfter > 0) {
      // Even the right password is not looked at while the wait lasts.
      int before = compared_;
      auto held = Try(guess, at + std::chrono::seconds(o.RetryAfter) - 1s, true);
      EXPECT_EQ(held.Decision, Verdict::Wait) << i;
      EXPECT_EQ(held.RetryAfter, 1);
      EXPECT_EQ(compared_, before);
    }
    at += std::chrono::seconds(o.RetryAfter);
  }
  EXPECT_EQ(Try(guess, at, true).Decision, Verdict::Accepted);
  // A success clears the counts that held it back: the next failure is a first one again.
  EXPECT_EQ(Try(guess, at + 1s, false).Failures, 1);
}

TEST_F(LoginThrottleTest, AnAttackerElsewhereHoldsTheAdministratorBackOneMinuteAtMost) {
  // Guesses at the administrator's name every second from ever new addresses: each
  // address stays under its own limit, the name's count grows to its lock, and the
  // guesses made while it lasts are not counted, so it never grows past one minute.
  std::chrono::seconds at = 0s;
  for (int i = 0; i < 120; ++i, at += 1s) {
    auto o = Try({"198.51.100." + std::to_string(i), "admin"}, at, false);
    EXPECT_LE(o.RetryAfter, 60) << i;
  }
  EXPECT_EQ(Scalar("SELECT blocked_until > " + std::to_string((kStart + at.count()) * 1000) +
                   " FROM login_failures WHERE `key` = 'user admin'"),
            "1");
  // The administrator's own browser, which logged in before, is not held back by the
  // name's lock, though the attack goes on.
  EXPECT_EQ(Try({"203.0.113.9", "admin", "browser-1"}, at, true).Decision, Verdict::Accepted);
  // Once the attack stops, right after a guess that locked the name again, a new browser
  // waits one minute at most.
  for (int i = 0; Try({"198.51.100." + std::to_string(i), "admin"}, at, false).RetryAfter < 60;
       ++i, at += 1s)
    ASSERT_LT(i, 120);
  auto held = Try({"203.0.113.10", "admin"}, at, true);
  ASSERT_EQ(held.Decision, Verdict::Wait);
  EXPECT_LE(held.RetryAfter, 60);
  EXPECT_EQ(
      Try({"203.0.113.10", "admin"}, at + std::chrono::seconds(held.RetryAfter), true).Decision,
      Verdict::Accepted);
  // Another user name from another address was never touched.
  EXPECT_EQ(Try({"192.0.2.99", "segreteria"}, at, true).Decision, Verdict::Accepted);
}

TEST_F(LoginThrottleTest, FailuresOlderThanTheMemoryAreForgotten) {
  const throttle::Attempt guess{"192.0.2.7", "admin"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Try(guess, 0s, false).RetryAfter, 0);
  EXPECT_EQ(Try(guess, throttle::kMemory, false).Failures, 4);
  auto o = Try(guess, throttle::kMemory + throttle::kMemory + 1s, false);
  EXPECT_EQ(o.Failures, 1);
  EXPECT_EQ(o.RetryAfter, 0);
}

TEST_F(LoginThrottleTest, ABurstOfConcurrentGuessesGetsNoMoreComparisonsThanASequence) {
  std::atomic<int> compared = 0, waited = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&] {
      auto o = limit_->Try({"192.0.2.7", "admin"}, base::Time::FromUnix(kStart), [&] {
        ++compared;
        return false;
      });
      ASSERT_TRUE(o) << o.error().Message();
      if (o->Decision == Verdict::Wait) ++waited;
    });
  for (auto& t : threads) t.join();
  // Three free failures and a fourth that starts the wait; the rest wait.
  EXPECT_EQ(compared.load(), 4);
  EXPECT_EQ(waited.load(), 12);
  EXPECT_EQ(Scalar("SELECT max(failures) FROM login_failures"), "4");
}

}  // namespace
