// The pool across a restart of the server, on a second server of its own.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orm/orm.h"

namespace {

// Drives orm::New and the pool behind it against a throwaway MariaDB that the fixture starts and
// stops through scripts/db. Each fixture test gets its own directory and socket, so it can stop
// the server or change its global limits without touching the shared database. The tests then
// check what callers see: errors during an outage, recovery on the next call, and a bounded number
// of prepared statements. The last test needs no server, since its connection strings must all
// fail.
int run(const std::string& command) { return std::system(command.c_str()); }

class PoolRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory
    // and socket.
    dir_ =
        std::filesystem::temp_directory_path() / ("orvane-pool-test-" + std::to_string(::getpid()));
    ASSERT_EQ(server("start"), 0) << "cannot start a second MariaDB in " << dir_;
  }
  // GoogleTest calls this even when SetUp failed, so the result of the stop is ignored. The stop
  // comes first because the server still uses the files being removed.
  void TearDown() override {
    (void)server("stop");
    std::filesystem::remove_all(dir_);
  }
  // Returns 0 on success. The script path is relative, so the test must run from the directory
  // that holds scripts/.
  int server(const std::string& what) {
    return run("ORVANE_DB_DIR=" + dir_.string() + " scripts/db " + what + " >/dev/null");
  }
  std::string dsn() const {
    return std::string(getenv("USER") ? getenv("USER") : "root") + "@unix(" + dir_.string() +
           "/mariadb.sock)/orvane_dev?charset=utf8mb4&parseTime=True&loc=Local&timeout=2s";
  }
  std::filesystem::path dir_;
};

TEST_F(PoolRestartTest, OperationsFailDuringTheOutageAndSucceedRightAfter) {
  auto pool = orm::New(dsn());
  ASSERT_TRUE(pool) << pool.error().Message();
  orm::DB db = *pool;
  ASSERT_FALSE(db.Exec("CREATE TABLE t (n int)"));
  // Several connections open and idle.
  std::vector<std::thread> threads;
  // How many connections this opens depends on how far the four inserts overlap, so only a minimum
  // of one can be asserted below.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] { EXPECT_FALSE(db.Exec("INSERT INTO t VALUES (1)")); });
  for (auto& t : threads) t.join();
  int openBefore = db.Stats().open;
  EXPECT_GE(openBefore, 1);

  ASSERT_EQ(server("stop"), 0);
  auto start = std::chrono::steady_clock::now();
  base::Error down = db.Exec("INSERT INTO t VALUES (2)");
  EXPECT_TRUE(down);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_NE(down.Code(), 0) << down.Message();

  ASSERT_EQ(server("start"), 0);
  // The very first call must succeed, although connections opened before the stop may still have
  // been pooled.
  EXPECT_FALSE(db.Exec("INSERT INTO t VALUES (3)"));
  // Every dead connection was dropped; what is open now is alive and idle.
  auto stats = db.Stats();
  EXPECT_EQ(stats.open, stats.idle);
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(db.Exec("INSERT INTO t VALUES (4)"));
}

TEST_F(PoolRestartTest, AServerFullOfStatementsIsMetByGivingBackTheLeastRecentlyUsed) {
  auto pool = orm::New(dsn());
  ASSERT_TRUE(pool) << pool.error().Message();
  orm::DB db = *pool;
  ASSERT_FALSE(db.Exec("SET GLOBAL max_prepared_stmt_count = 16"));
  ASSERT_FALSE(db.Exec("CREATE TABLE t (n int)"));
  struct Rows : db::RowSink {
    std::string last;
    void Columns(std::span<const std::string_view>) override {}
    void Row(std::span<const db::Cell> row) override {
      // The sum may arrive as text or as an integer, so both are reduced to one string.
      last =
          row[0].kind == db::Cell::Kind::Text ? std::string(row[0].text) : std::to_string(row[0].i);
    }
  };
  for (int k = 0; k < 100; ++k) {
    Rows sink;
    // k is both in the SQL text and bound, so every round is a different statement and k = 7 must
    // give 14. A mixed-up statement would show as a wrong sum.
    const db::Value param(std::int64_t{k});
    base::Error err = db.Session().WithConn([&](db::Conn& c) {
      return c.Query(fmt::format("SELECT ? + {}", k), std::span(&param, 1), sink);
    });
    ASSERT_FALSE(err) << "statement " << k << ": " << err.Message();
    EXPECT_EQ(sink.last, std::to_string(2 * k));
  }
  Rows held;
  ASSERT_FALSE(db.Session().WithConn([&](db::Conn& c) {
    return c.QueryText(
        "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE "
        "VARIABLE_NAME = 'PREPARED_STMT_COUNT'",
        held);
  }));
  // The counter is global, so the limit covers all of the pool's connections together.
  EXPECT_LE(std::stoi(held.last), 16);
}

TEST(PoolTest, BadConnectionsFailWithClearErrors) {
  // error is only the expected start of the message, as the 2002 cases leave out the rest.
  struct Case {
    std::string dsn, error;
  };
  const Case cases[] = {
      {"root@unix(/nonexistent/sock)/x", "Error 2002"},
      {"root@tcp(127.0.0.1:1)/x", "Error 2002"},
      {"root@tcp(127.0.0.1:3306)",
       "invalid database connection: missing \"/\" before the database name"},
      {"root@ftp(x)/db", "invalid database connection: unknown network \"ftp\""},
      {"root@tcp(h:99999)/db", "invalid database connection: bad port in address \"h:99999\""},
      {"u:secret@unix(/s)/db?colour=blue",
       "invalid database connection: unknown option \"colour\""},
      {"u:secret@unix(/s)/db?parseTime=false",
       "invalid database connection: parseTime must be True, not \"false\""},
      {"u@unix(/s)/db?loc=Europe%2FRome",
       "invalid database connection: loc must be Local or UTC, not \"Europe%2FRome\""},
      {"u@unix(/s)/db?timeout=soon",
       "invalid database connection: timeout is not a duration: \"soon\""},
  };
  for (const Case& c : cases) {
    auto db = orm::New(c.dsn);
    ASSERT_FALSE(db) << c.dsn;
    EXPECT_EQ(db.error().Message().substr(0, c.error.size()), c.error) << db.error().Message();
    // Two of the strings carry this password, which must not leak into an error.
    EXPECT_EQ(db.error().Message().find("secret"), std::string::npos);
  }
  orm::DB unopened;
  EXPECT_EQ(unopened.Exec("SELECT 1").Message(), "database: not opened");
}

}  // namespace
