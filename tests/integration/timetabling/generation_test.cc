// The one-generation-at-a-time claim as the database holds it, whichever process made it,
// and the run's end stored with its timetable.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/timetabling/generation.h"
#include "support/db_fixture.h"

namespace {

class GenerationTest : public support::DatabaseTest {
 protected:
  void SetUp() override {
    support::DatabaseTest::SetUp();
    orm::Teacher t;
    t.Name = "Anna";
    ASSERT_FALSE(orm::currDB.Create(t));
    orm::Class c;
    c.Name = "1A";
    ASSERT_FALSE(orm::currDB.Create(c));
    orm::Subject s;
    s.Name = "Storia";
    ASSERT_FALSE(orm::currDB.Create(s));
    orm::Activity a;
    a.ClassID = c.ID;
    a.SubjectID = s.ID;
    a.TeacherID = t.ID;
    a.Hours = 3;
    ASSERT_FALSE(orm::currDB.Create(a));
  }
  void TearDown() override {
    timetabling::Stop();
    support::DatabaseTest::TearDown();
  }
  // Waits for the last run to leave "running".
  orm::TimetableRun ended() {
    for (int i = 0; i < 1200; ++i) {
      auto run = timetabling::Latest();
      if (run && run->State != "running") return *run;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the run did not end within a minute";
    return {};
  }
};

TEST_F(GenerationTest, ARunningRowOfAnotherProcessHoldsTheClaimUntilItsHeartbeatIsOld) {
  // What another process serving this database left: a run whose heartbeat is fresh.
  Sql("INSERT INTO timetable_runs (state, heartbeat_at) VALUES ('running', UNIX_TIMESTAMP())");
  auto busy = timetabling::Start({.seconds = 5});
  ASSERT_TRUE(busy) << busy.error().Message();
  EXPECT_EQ(busy->status, timetabling::Claim::Running);
  EXPECT_EQ(busy->run.ID, 1u);
  EXPECT_EQ(Scalar("SELECT count(*) FROM timetable_runs"), "1");

  // Its process has stopped beating: the run is given up and a new one starts.
  Sql("UPDATE timetable_runs SET heartbeat_at = UNIX_TIMESTAMP() - 31");
  auto started = timetabling::Start({.seconds = 5});
  ASSERT_TRUE(started) << started.error().Message();
  EXPECT_EQ(started->status, timetabling::Claim::Started);
  EXPECT_EQ(Scalar("SELECT state FROM timetable_runs WHERE id = 1"), "failed");
  orm::TimetableRun run = ended();
  EXPECT_EQ(run.ID, started->run.ID);
  EXPECT_EQ(run.State, "done");
  EXPECT_EQ(run.Version, 1);
  EXPECT_EQ(Scalar("SELECT count(*) FROM timetable_lessons WHERE run_id = " + std::to_string(run.ID)), "3");

  // A cancel asked through the row, as another process asks it, stops a running one.
  Sql("INSERT INTO timetable_constraints (kind, weight, value) VALUES ('class_max_hours_daily', 50, 0)");
  auto longRun = timetabling::Start({.seconds = 600});
  ASSERT_TRUE(longRun && longRun->status == timetabling::Claim::Started);
  Sql("UPDATE timetable_runs SET cancel_requested = 1 WHERE state = 'running'");
  EXPECT_EQ(ended().State, "cancelled");
  auto stored = timetabling::LoadStored(orm::currDB);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->run.ID, run.ID) << "a cancelled run stores nothing";
}

TEST_F(GenerationTest, OfStartsAtTheSameTimeOneClaimsTheRun) {
  Sql("INSERT INTO timetable_constraints (kind, weight, value) VALUES ('class_max_hours_daily', 50, 0)");
  constexpr int kStarts = 6;
  std::vector<timetabling::Claim::Status> statuses(kStarts);
  std::vector<std::thread> threads;
  for (int i = 0; i < kStarts; ++i)
    threads.emplace_back([&, i] {
      auto claim = timetabling::Start({.seconds = 600});
      statuses[static_cast<std::size_t>(i)] = claim ? claim->status : timetabling::Claim::Unplaceable;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), timetabling::Claim::Started), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), timetabling::Claim::Running), kStarts - 1);
  EXPECT_EQ(Scalar("SELECT count(*) FROM timetable_runs"), "1");
  auto cancelled = timetabling::Cancel();
  ASSERT_TRUE(cancelled && *cancelled);
  EXPECT_EQ(ended().State, "cancelled");
}

}  // namespace
