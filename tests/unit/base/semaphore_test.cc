#include "lib/base/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using base::WeightedSemaphore;
using Hold = WeightedSemaphore::Hold;

// Waits on this thread for what the semaphore grants, as a blocking caller would.
Hold acquireWaiting(WeightedSemaphore& sem, std::uint64_t amount) {
  auto promise = std::make_shared<std::promise<Hold>>();
  std::future<Hold> later = promise->get_future();
  if (auto now = sem.Acquire(amount, [promise](Hold h) { promise->set_value(std::move(h)); })) {
    return std::move(*now);
  }
  return later.get();
}

TEST(WeightedSemaphoreTest, HoldersTogetherNeverExceedTheCapacityAndAllFinish) {
  WeightedSemaphore sem(10);
  std::atomic<std::uint64_t> held = 0, most = 0;
  std::atomic<int> together = 0, mostTogether = 0, done = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      for (int i = 0; i < 50; ++i) {
        std::uint64_t amount = 1 + random() % 12;  // some above the capacity
        Hold hold = acquireWaiting(sem, amount);
        std::uint64_t now = held += hold.Amount();
        int n = ++together;
        most = std::max(most.load(), now);
        mostTogether = std::max(mostTogether.load(), n);
        std::this_thread::sleep_for(100us);
        --together;
        held -= hold.Amount();
      }
      ++done;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(done, 16);
  EXPECT_LE(most, 10u);
  EXPECT_GT(mostTogether, 1) << "small amounts must be held side by side";
}

// Every step runs on this thread: the callers that wait are called from the releases.
TEST(WeightedSemaphoreTest, WaitersAreServedInArrivalOrderWhenRoomIsMade) {
  WeightedSemaphore sem(4);
  std::vector<std::string> served;
  std::vector<Hold> holds;
  auto keep = [&](std::string name) {
    return [&, name](Hold h) {
      served.push_back(name + ":" + std::to_string(h.Amount()));
      holds.push_back(std::move(h));
    };
  };
  // The releases call back into `holds`: they leave from a list of their own.
  auto releaseAll = [&] { std::vector<Hold>(std::move(holds)).clear(); };
  std::optional<Hold> first = sem.Acquire(3, keep("never"));
  ASSERT_TRUE(first);
  EXPECT_FALSE(sem.Acquire(100, keep("whole"))) << "above the capacity: waits for all";
  EXPECT_FALSE(sem.Acquire(1, keep("small"))) << "fits, but must not pass the one before it";
  // Served and done at once: its release, inside the one that served it, serves the next.
  EXPECT_FALSE(sem.Acquire(2, [&](Hold h) { served.push_back("brief:" + std::to_string(h.Amount())); }));
  EXPECT_FALSE(sem.Acquire(3, keep("last")));
  EXPECT_TRUE(served.empty());

  first.reset();
  EXPECT_EQ(served, (std::vector<std::string>{"whole:4"})) << "the capacity, and nothing beside it";
  releaseAll();
  EXPECT_EQ(served, (std::vector<std::string>{"whole:4", "small:1", "brief:2", "last:3"}));
  EXPECT_FALSE(sem.Acquire(1, keep("full"))) << "1 + 3 held";
  releaseAll();
  EXPECT_EQ(served.back(), "full:1");
}

TEST(WeightedSemaphoreTest, AMovedHoldGivesBackOnceWhereItEnds) {
  WeightedSemaphore sem(2);
  bool third = false;
  Hold a = *sem.Acquire(2, {});
  Hold b = std::move(a);
  EXPECT_EQ(a.Amount(), 0u);
  a = *sem.Acquire(0, {});
  b = {};  // gives the 2 back, once
  Hold c = *sem.Acquire(1, {});
  Hold d = *sem.Acquire(1, {});
  EXPECT_FALSE(sem.Acquire(1, [&](Hold) { third = true; }))
      << "a double release would have let a third in";
  c = {};
  EXPECT_TRUE(third);
}

}  // namespace
