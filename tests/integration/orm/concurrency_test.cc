// Writes from many threads at once through the shared pool.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "orm/orm.h"
#include "support/db_fixture.h"

namespace {

using orm::currDB;

// Two races against the shared pool, each judged by what the rows hold once the threads are
// joined. In the first, threads keep to their own teachers, so each total can be predicted. In the
// second, a save is started while a delete's transaction is still open, and the order is forced
// through the row lock.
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
  // Each thread adds only to its own element, so this needs no lock, while the shared failure
  // count must be atomic.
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
        // Rounds 0, 3, ... 18 are deleted again. Their hours 1+4+7+10+13+16+19 = 70 leave the
        // total of 210, so each teacher ends with 140.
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

// The save's BeforeUpdate waits for the delete's row lock and then finds no live row: it
// fails with "record not found" before writing anything, and the activity stays deleted
// with its teacher's hours gone.
TEST_F(ConcurrencyTest, ASaveOverlappingADeleteNeverBringsTheActivityBack) {
  orm::Subject s;
  orm::Class c;
  orm::Teacher t;
  ASSERT_FALSE(currDB.Create(s));
  ASSERT_FALSE(currDB.Create(c));
  ASSERT_FALSE(currDB.Create(t));
  orm::Activity a;
  a.TeacherID = t.ID, a.ClassID = c.ID, a.SubjectID = s.ID, a.Hours = 2;
  ASSERT_FALSE(currDB.Create(a));
  orm::Activity stale = a;
  stale.Hours = 5;

  base::Error saved;
  std::thread saver;
  base::Error deleted = currDB.Transaction([&](orm::DB& tx) -> base::Error {
    orm::Activity gone = a;
    if (base::Error err = tx.Delete(gone)) return err;  // its row lock is held to the commit
    // The save goes through currDB, not tx, so it runs outside this transaction and has to wait
    // for its lock.
    saver = std::thread([&] { saved = currDB.Save(stale); });
    auto saveWaits = [&] {
      return Scalar(
                 "SELECT COUNT(*) FROM information_schema.processlist WHERE info LIKE "
                 "'SELECT `activities`.* FROM `activities`%FOR UPDATE'") != "0";
    };
    // Gives up after 1000 polls, about ten seconds of sleeping, and commits anyway.
    for (int i = 0; i < 1000 && !saveWaits(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return {};
  });
  saver.join();
  ASSERT_FALSE(deleted) << deleted.Message();
  EXPECT_TRUE(db::IsRecordNotFound(saved)) << saved.Message();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM activities WHERE deleted_at IS NULL"), "0");
  // The soft-deleted row is still the only one, so the save inserted no second row either.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM activities"), "1");
  EXPECT_EQ(Scalar("SELECT curr_hours FROM teachers"), "0");
}

}  // namespace
