// Writes from many threads at once through the shared pool.
#include <thread>

#include <gtest/gtest.h>

#include "orm/orm.h"
#include "support/db_fixture.h"

namespace {

using orm::currDB;

class ConcurrencyTest : public support::DatabaseTest {};

TEST_F(ConcurrencyTest, EightThreadsStoreAndDeleteActivitiesOfTheirOwnTeachers) {
  constexpr int kThreads = 8, kRounds = 20;
  orm::Subject s;
  ASSERT_FALSE(currDB.Create(s));
  orm::Class c;
  ASSERT_FALSE(currDB.Create(c));
  std::vector<orm::Teacher> teachers(kThreads);
  for (auto& t : teachers) ASSERT_FALSE(currDB.Create(t));

  std::vector<std::thread> threads;
  std::vector<std::int64_t> kept(kThreads, 0);
  std::atomic<int> failures{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int r = 0; r < kRounds; ++r) {
        orm::Activity a;
        a.TeacherID = teachers[i].ID;
        a.ClassID = c.ID;
        a.SubjectID = s.ID;
        a.Hours = r + 1;
        if (currDB.Create(a)) ++failures;
        if (r % 3 == 0) {
          if (currDB.Delete(a)) ++failures;
        } else {
          kept[i] += a.Hours;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  for (int i = 0; i < kThreads; ++i) {
    orm::Teacher t;
    ASSERT_FALSE(currDB.First(t, teachers[i].ID));
    EXPECT_EQ(t.CurrHours, kept[i]) << "teacher " << i;
  }
  auto stats = currDB.Stats();
  EXPECT_EQ(stats.open, stats.idle);
  EXPECT_LE(stats.open, stats.size);
}

}  // namespace
