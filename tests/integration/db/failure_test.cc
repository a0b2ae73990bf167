// Failures on a connection carry their cause and are counted: one the server reports in
// place of a row, and a connection lost while its rows are read, which the pool then drops;
// and a caller waiting for a connection is counted while it waits.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "orm/orm.h"
#include "support/db_fixture.h"

namespace {

struct CountingSink : db::RowSink {
  int rows = 0;
  void Columns(std::span<const std::string_view>) override {}
  void Row(std::span<const db::Cell>) override { ++rows; }
};

class FailureTest : public support::DatabaseTest {
 protected:
  void SetUp() override {
    support::DatabaseTest::SetUp();
    one_ = OwnSession(1);
  }
  base::Error query(const std::string& sql, CountingSink& sink) {
    return one_.WithConn([&](db::Conn& c) { return c.Query(sql, {}, sink); });
  }
  std::string connectionID() {
    struct : db::RowSink {
      std::string id;
      void Columns(std::span<const std::string_view>) override {}
      void Row(std::span<const db::Cell> row) override { id = std::to_string(row[0].u); }
    } sink;
    EXPECT_FALSE(
        one_.WithConn([&](db::Conn& c) { return c.Query("SELECT CONNECTION_ID()", {}, sink); }));
    return sink.id;
  }
  db::Session one_;
};

// The statement has sent its columns when the correlated subquery fails on the first row.
TEST_F(FailureTest, AnErrorInPlaceOfARowCarriesTheServersCause) {
  const std::uint64_t countedBefore = db::ErrorCounts()[1242];
  CountingSink sink;
  base::Error err = query("SELECT seq, (SELECT seq UNION ALL SELECT seq) FROM seq_1_to_3", sink);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Code(), 1242) << err.Message();  // "Subquery returns more than 1 row"
  EXPECT_EQ(db::CodeOf(err), db::ErrorCode::Refused);
  EXPECT_EQ(db::ErrorCounts()[1242], countedBefore + 1);
  // The connection is fine and stays in the pool.
  CountingSink after;
  EXPECT_FALSE(query("SELECT seq FROM seq_1_to_3", after));
  EXPECT_EQ(after.rows, 3);
  EXPECT_EQ(one_.Stats().open, 1);
}

TEST_F(FailureTest, AConnectionKilledWhileItsRowsComeIsReportedLostAndReplaced) {
  const std::string id = connectionID();
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Sql("KILL CONNECTION " + id);
  });
  // A hundred rows of a kilobyte fill the server's send buffer several times over, so
  // that the first of them arrive before the server sleeps over the last two.
  CountingSink sink;
  base::Error err =
      query("SELECT seq, REPEAT('x', 1000), IF(seq > 100, SLEEP(2), 0) FROM seq_1_to_102", sink);
  killer.join();
  ASSERT_TRUE(err);
  EXPECT_GT(sink.rows, 0);  // lost while the rows were read
  EXPECT_EQ(db::CodeOf(err), db::ErrorCode::ConnectionLost) << err.Message();
  EXPECT_EQ(one_.Stats().open, 0);  // dropped, not kept for the next holder
  EXPECT_NE(connectionID(), id);
}

TEST_F(FailureTest, ACallerWaitingForTheOnlyConnectionIsCountedUntilItGetsIt) {
  std::atomic<bool> release = false;
  std::thread holder([&] {
    EXPECT_FALSE(one_.WithConn([&](db::Conn&) {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return base::Error();
    }));
  });
  while (one_.Stats().idle == 1 || one_.Stats().open == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::thread waiter([&] { EXPECT_EQ(connectionID().empty(), false); });
  while (one_.Stats().waiting == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(one_.Stats().waiting, 1);
  release = true;
  holder.join();
  waiter.join();
  EXPECT_EQ(one_.Stats().waiting, 0);
}

}  // namespace
