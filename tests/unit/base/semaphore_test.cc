#include "lib/base/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using base::WeightedSemaphore;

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
        WeightedSemaphore::Hold hold = sem.Acquire(amount);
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

TEST(WeightedSemaphoreTest, AnAmountAboveTheCapacityWaitsForAllAndThenRunsAlone) {
  WeightedSemaphore sem(4);
  auto first = std::make_unique<WeightedSemaphore::Hold>(sem.Acquire(1));
  std::atomic<bool> bigIn = false;
  std::thread big([&] {
    WeightedSemaphore::Hold hold = sem.Acquire(100);
    EXPECT_EQ(hold.Amount(), 4u);
    bigIn = true;
    std::this_thread::sleep_for(50ms);
    bigIn = false;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(bigIn) << "it must wait for the holder";
  first.reset();
  while (!bigIn) std::this_thread::yield();
  WeightedSemaphore::Hold after = sem.Acquire(1);
  EXPECT_FALSE(bigIn) << "nothing runs beside it";
  big.join();
}

TEST(WeightedSemaphoreTest, CallersAreServedInArrivalOrder) {
  WeightedSemaphore sem(4);
  auto holder = std::make_unique<WeightedSemaphore::Hold>(sem.Acquire(3));
  std::atomic<int> order = 0, largeAt = 0, smallAt = 0;
  std::thread large([&] {
    WeightedSemaphore::Hold hold = sem.Acquire(4);
    largeAt = ++order;
    std::this_thread::sleep_for(20ms);
  });
  std::this_thread::sleep_for(50ms);
  // 1 fits beside the holder's 3, but the large caller came first.
  std::thread small([&] {
    WeightedSemaphore::Hold hold = sem.Acquire(1);
    smallAt = ++order;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(order, 0) << "the small caller must not pass the large one";
  holder.reset();
  large.join();
  small.join();
  EXPECT_EQ(largeAt, 1);
  EXPECT_EQ(smallAt, 2);
}

TEST(WeightedSemaphoreTest, AMovedHoldGivesBackOnceWhereItEnds) {
  WeightedSemaphore sem(2);
  WeightedSemaphore::Hold a = sem.Acquire(2);
  WeightedSemaphore::Hold b = std::move(a);
  EXPECT_EQ(a.Amount(), 0u);
  a = sem.Acquire(0);
  b = {};  // gives the 2 back, once
  WeightedSemaphore::Hold c = sem.Acquire(1);
  WeightedSemaphore::Hold d = sem.Acquire(1);
  std::atomic<bool> third = false;
  std::thread t([&] {
    WeightedSemaphore::Hold e = sem.Acquire(1);
    third = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(third) << "a double release would have let a third in";
  c = {};
  t.join();
  EXPECT_TRUE(third);
}

}  // namespace
