// Transactions on the pool's connections: exceptions, connections given back inside a
// transaction, and deadlocks between two connections.
#include <atomic>
#include <barrier>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "orm/orm.h"
#include "support/db_fixture.h"

namespace {

class TransactionTest : public support::DatabaseTest {
 protected:
  // The first cell of a query run on the session's connection.
  static std::string scalar(const db::Session& s, const std::string& sql) {
    struct : db::RowSink {
      std::string first;
      void Columns(std::span<const std::string_view>) override {}
      void Row(std::span<const db::Cell> row) override { first = std::string(row[0].text); }
    } sink;
    base::Error err = s.WithConn([&](db::Conn& c) { return c.QueryText(sql, sink); });
    EXPECT_FALSE(err) << sql << ": " << err.Message();
    return sink.first;
  }
  static base::Error exec(const db::Session& s, const std::string& sql) {
    return s.WithConn([&](db::Conn& c) { return c.ExecText(sql); });
  }
};

TEST_F(TransactionTest, AnExceptionInsideRollsBackAndTheConnectionComesBackClean) {
  Sql("CREATE TABLE t (n int) ENGINE=InnoDB");
  db::Session s = OwnSession(1);
  EXPECT_THROW((void)s.Transaction([&](const db::Session& tx) -> base::Error {
    EXPECT_FALSE(exec(tx, "INSERT INTO t VALUES (1)"));
    throw std::runtime_error("handler aborted");
  }),
               std::runtime_error);
  // The pool's one connection is the one that was inside the transaction.
  EXPECT_EQ(scalar(s, "SELECT @@in_transaction"), "0");
  EXPECT_EQ(scalar(s, "SELECT COUNT(*) FROM t"), "0");
  EXPECT_FALSE(exec(s, "INSERT INTO t VALUES (2)"));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t"), "1");  // committed on its own, seen elsewhere
}

TEST_F(TransactionTest, AnExceptionInsideARecordTransactionUndoesItsWrites) {
  struct Aborted {};
  orm::Subject s;
  s.Name = "Latin";
  db::Session one = OwnSession(1);
  orm::DB db(one);
  EXPECT_THROW((void)db.Transaction([&](orm::DB& tx) -> base::Error {
    EXPECT_FALSE(tx.Create(s));
    throw Aborted{};
  }),
               Aborted);
  EXPECT_EQ(scalar(one, "SELECT @@in_transaction"), "0");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM subjects"), "0");
}

TEST_F(TransactionTest, APoolRollsBackAConnectionGivenBackInsideATransaction) {
  Sql("CREATE TABLE t (n int) ENGINE=InnoDB");
  db::Session s = OwnSession(1);
  ASSERT_FALSE(s.WithConn([](db::Conn& c) -> base::Error {
    if (base::Error err = c.ExecText("START TRANSACTION")) return err;
    return c.ExecText("INSERT INTO t VALUES (1)");
  }));
  EXPECT_EQ(scalar(s, "SELECT @@in_transaction"), "0");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t"), "0");
  EXPECT_EQ(s.Stats().open, 1);  // rolled back and kept, not replaced
}

TEST_F(TransactionTest, ADeadlockVictimIsRunAgainWholeAndBothWritesLand) {
  Sql("CREATE TABLE t (id int PRIMARY KEY, n int) ENGINE=InnoDB");
  Sql("INSERT INTO t VALUES (1, 0), (2, 0)");
  db::Session s = OwnSession(2);
  std::barrier bothHoldOneRow(2);
  std::atomic<int> runs{0}, deadlocks{0};
  auto crossing = [&](int first, int second) {
    bool firstRun = true;
    return s.Transaction([&](const db::Session& tx) -> base::Error {
      ++runs;
      if (base::Error err = exec(tx, "UPDATE t SET n = n + 1 WHERE id = " + std::to_string(first)))
        return err;
      if (std::exchange(firstRun, false)) bothHoldOneRow.arrive_and_wait();
      base::Error err = exec(tx, "UPDATE t SET n = n + 1 WHERE id = " + std::to_string(second));
      if (db::CodeOf(err) == db::ErrorCode::Deadlock) ++deadlocks;
      return err;
    });
  };
  base::Error a, b;
  std::thread one([&] { a = crossing(1, 2); });
  std::thread two([&] { b = crossing(2, 1); });
  one.join();
  two.join();
  EXPECT_FALSE(a) << a.Message();
  EXPECT_FALSE(b) << b.Message();
  EXPECT_EQ(deadlocks, 1);
  EXPECT_EQ(runs, 3);  // the victim ran twice
  // Each transaction added one to both rows, once.
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(n ORDER BY id) FROM t"), "2,2");
}

TEST_F(TransactionTest, ADeadlockThatKeepsComingBackIsReportedAfterTheLastAttempt) {
  db::Session s = OwnSession(1);
  int runs = 0;
  base::Error err = s.Transaction([&](const db::Session&) {
    ++runs;
    return base::Error("Error 1213 (40001): Deadlock found when trying to get lock", 1213);
  });
  EXPECT_EQ(db::CodeOf(err), db::ErrorCode::Deadlock);
  EXPECT_EQ(runs, db::Session::kTransactionAttempts);
  // Other failures are reported at once, and inner transactions never retry.
  runs = 0;
  err = s.Transaction([&](const db::Session& tx) {
    return tx.Transaction([&](const db::Session&) {
      ++runs;
      return base::Error("Error 1062 (23000): Duplicate entry", 1062);
    });
  });
  EXPECT_EQ(db::CodeOf(err), db::ErrorCode::DuplicateKey);
  EXPECT_EQ(runs, 1);
}

// A statement sent alone in autocommit that the server rolled back as a deadlock victim
// takes the same bounded retry, and other failures none.
TEST_F(TransactionTest, AnAutocommitStatementThatDeadlocksRunsAgainUpToTheBound) {
  db::Session s = OwnSession(1);
  const base::Error deadlock("Error 1213 (40001): Deadlock found when trying to get lock", 1213);
  struct Case {
    int deadlocksFirst;  // how many runs deadlock before one succeeds
    int runs;
    bool fails;
  };
  const Case cases[] = {
      {0, 1, false},
      {1, 2, false},
      {db::Session::kTransactionAttempts - 1, db::Session::kTransactionAttempts, false},
      {100, db::Session::kTransactionAttempts, true}};
  for (const Case& c : cases) {
    int runs = 0;
    base::Error err =
        s.Autocommit([&] { return ++runs <= c.deadlocksFirst ? deadlock : base::Error(); });
    EXPECT_EQ(runs, c.runs) << c.deadlocksFirst;
    EXPECT_EQ(db::CodeOf(err) == db::ErrorCode::Deadlock, c.fails) << c.deadlocksFirst;
  }
  int runs = 0;
  base::Error err = s.Autocommit([&] {
    ++runs;
    return base::Error("Error 1062 (23000): Duplicate entry", 1062);
  });
  EXPECT_EQ(db::CodeOf(err), db::ErrorCode::DuplicateKey);
  EXPECT_EQ(runs, 1);
}

// A write of the record layer sent alone in autocommit (a soft delete of two subjects in
// one statement) deadlocks with a transaction that holds more: the server rolls the
// statement back as the victim, and it runs again once the transaction has committed.
TEST_F(TransactionTest, AnAutocommitWriteChosenAsADeadlockVictimRunsAgain) {
  orm::Subject first, second;
  ASSERT_FALSE(orm::currDB.Create(first));
  ASSERT_FALSE(orm::currDB.Create(second));
  Sql("CREATE TABLE heavy (id int PRIMARY KEY, n int) ENGINE=InnoDB");
  Sql("INSERT INTO heavy SELECT seq, 0 FROM seq_1_to_200");
  db::Session holder = OwnSession(1);
  orm::DB writer(OwnSession(1));
  const std::string deadlocks =
      "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = "
      "'INNODB_DEADLOCKS'";
  const int before = std::stoi(Scalar(deadlocks));
  base::Error deleted;
  std::thread deleting;
  const std::string touch = "UPDATE subjects SET name = 'held' WHERE id = ";
  base::Error held = holder.Transaction([&](const db::Session& tx) -> base::Error {
    if (deleting.joinable()) return {};  // a run after a deadlock of its own: give up
    if (base::Error err = exec(tx, "UPDATE heavy SET n = n + 1")) return err;  // the heavier one
    if (base::Error err = exec(tx, touch + std::to_string(second.ID))) return err;
    deleting = std::thread([&] {
      orm::Subject any;
      std::vector<std::uint64_t> ids{first.ID, second.ID};
      deleted =
          writer.Where("id IN ?", ids).Delete(any);  // takes the first row, waits for the second
    });
    for (int i = 0; i < 1000 && Scalar("SELECT COUNT(*) FROM information_schema.processlist WHERE "
                                       "info LIKE 'UPDATE `subjects` SET `deleted_at`%'") == "0";
         ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return exec(tx, touch + std::to_string(first.ID));
  });
  deleting.join();
  EXPECT_FALSE(held) << held.Message();
  EXPECT_FALSE(deleted) << deleted.Message();
  EXPECT_GE(std::stoi(Scalar(deadlocks)) - before, 1);  // the server did choose a victim
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM subjects WHERE deleted_at IS NOT NULL AND name = 'held'"),
            "2");
}

// The transaction's connection is killed from outside, once: before its COMMIT, the run
// left nothing behind and runs again on a new connection; killed with only the COMMIT
// left to send, the outcome is unknown to the client and reported.
TEST_F(TransactionTest, AConnectionLostBeforeTheCommitRunsTheTransactionAgain) {
  Sql("CREATE TABLE t (n int) ENGINE=InnoDB");
  db::Session s = OwnSession(1);
  for (bool killLast : {false, true}) {
    SCOPED_TRACE(killLast ? "killed before the COMMIT" : "killed mid-transaction");
    Sql("DELETE FROM t");
    int runs = 0;
    base::Error err = s.Transaction([&](const db::Session& tx) -> base::Error {
      const bool first = ++runs == 1;
      if (base::Error err = exec(tx, "INSERT INTO t VALUES (1)")) return err;
      if (first) Sql("KILL CONNECTION " + scalar(tx, "SELECT CONNECTION_ID()"));
      return killLast ? base::Error() : exec(tx, "INSERT INTO t VALUES (2)");
    });
    if (killLast) {
      EXPECT_EQ(db::CodeOf(err), db::ErrorCode::ConnectionLost) << err.Message();
      EXPECT_NE(err.Message().find("not known"), std::string::npos) << err.Message();
      EXPECT_EQ(runs, 1);
      EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t"), "0");
    } else {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(runs, 2);
      EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(n ORDER BY n) FROM t"), "1,2");
    }
  }
}

// Writes whose hooks cannot touch the database and that have no related records to
// save are their one statement in autocommit; the others run in a transaction.
TEST_F(TransactionTest, OnlyWritesWithMoreThanOneStatementBeginATransaction) {
  db::Session one = OwnSession(1);
  orm::DB db(one);
  auto begun = [&] {
    return std::stoi(scalar(one,
                            "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS WHERE "
                            "VARIABLE_NAME = 'COM_BEGIN'"));
  };
  auto transactions = [&](auto write) {
    const int before = begun();
    EXPECT_FALSE(write());
    return begun() - before;
  };
  orm::Teacher t;
  t.Name = "Anna";
  orm::Subject s;
  orm::Class c;
  // A teacher's hooks read which user names are taken, in the transaction that writes one.
  EXPECT_EQ(transactions([&] { return db.Create(t); }), 1);
  EXPECT_NE(Scalar("SELECT username FROM teachers"), "");  // the hook ran
  // A teacher's update counts its hours under its row lock.
  EXPECT_EQ(transactions([&] { return db.Save(t); }), 1);
  EXPECT_EQ(transactions([&] { return db.UpdateColumn(t, "hours", 3); }), 1);
  EXPECT_EQ(transactions([&] { return db.Create(s); }), 0);
  EXPECT_EQ(transactions([&] { return db.Create(c); }), 0);
  EXPECT_EQ(transactions([&] { return db.Delete(s); }), 0);

  orm::Activity a;
  a.TeacherID = t.ID, a.ClassID = c.ID, a.SubjectID = s.ID;
  ASSERT_FALSE(db.Create(s));
  a.SubjectID = s.ID;
  EXPECT_EQ(transactions([&] { return db.Create(a); }), 1);  // its hooks write
  c.Coordinator = t;
  EXPECT_EQ(transactions([&] { return db.Save(c); }), 1);    // and the coordinator with it
  EXPECT_EQ(transactions([&] { return db.Delete(t); }), 1);  // its issues go with it
}

}  // namespace
