/*
 * Gives each integration test a MariaDB database of its own. SetUp picks a unique name, creates
 * the database over a separate connection, points the global orm::currDB at it and migrates if the
 * test class wants that; TearDown undoes this in reverse. The query helpers go through currDB, so
 * they work only between the two, and tests in one process must run one after another.
 */
#include "support/db_fixture.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>

#include <fmt/format.h>

#include "orm/orm.h"

namespace support {
namespace {

// Can be appended to any DSN from TestDsn, which cuts off whatever options the variable had.
const char* kOptions = "?charset=utf8mb4&parseTime=True&loc=Local";

// Turns each row into text. A NULL cell and the text "NULL" look the same in the result.
struct TextSink : db::RowSink {
  std::vector<std::vector<std::string>> rows;
  void Columns(std::span<const std::string_view>) override {}
  void Row(std::span<const db::Cell> row) override {
    auto& out = rows.emplace_back();
    for (const db::Cell& c : row) {
      switch (c.kind) {
        case db::Cell::Kind::Null:
          out.push_back("NULL");
          break;
        case db::Cell::Kind::Int:
          out.push_back(std::to_string(c.i));
          break;
        case db::Cell::Kind::UInt:
          out.push_back(std::to_string(c.u));
          break;
        case db::Cell::Kind::Double:
          out.push_back(fmt::format("{}", c.d));
          break;
        case db::Cell::Kind::Text:
          out.emplace_back(c.text);
          break;
        case db::Cell::Kind::Time:
          out.push_back(c.time.RFC3339());
          break;
      }
    }
  }
};

// Runs on a connection of its own, so that the test's pool is not involved.
base::Error onServer(const std::string& dsn, const std::string& sql) {
  auto pool = db::Open(dsn + kOptions, 1);
  if (!pool) return pool.error();
  db::Session s(*pool);
  return s.WithConn([&](db::Conn& c) { return c.ExecText(sql); });
}

}  // namespace

std::string TestDsn(const std::string& database) {
  const char* env = std::getenv("ORVANE_TEST_DSN");
  if (!env || !*env) return "";
  std::string dsn = env;
  dsn = dsn.substr(0, dsn.find('?'));
  // The last slash is the one before the database, as a socket path has slashes too:
  // "root@unix(/run/db.sock)/app" with "t1" gives "root@unix(/run/db.sock)/t1".
  return dsn.substr(0, dsn.rfind('/') + 1) + database;
}

void DatabaseTest::SetUp() {
  if (TestDsn("").empty())
    FAIL() << "ORVANE_TEST_DSN is not set: integration tests need a MariaDB server, e.g. "
              "ORVANE_TEST_DSN=$(scripts/db dsn orvane_test)";
  static std::atomic<int> counter;
  std::random_device rd;
  // The process id separates parallel runs, the counter the tests within one.
  name_ = fmt::format("orvane_test_{}_{}_{:06x}", ::getpid(), counter++, rd() & 0xFFFFFF);
  server_ = TestDsn("");
  dsn_ = TestDsn(name_);
  if (base::Error err =
          onServer(server_, fmt::format("CREATE DATABASE `{}` CHARACTER SET utf8mb4", name_)))
    FAIL() << "cannot create the test database: " << err.Message();
  auto db = orm::New(dsn_ + kOptions);
  if (!db) FAIL() << "cannot open the test database: " << db.error().Message();
  orm::currDB = std::move(*db);
  if (Migrated())
    if (base::Error err = orm::AutoMigrate()) FAIL() << "AutoMigrate: " << err.Message();
}

void DatabaseTest::TearDown() {
  // Lets go of the test's database before it is dropped.
  orm::currDB = orm::DB();
  // The name is empty if SetUp stopped early; IF EXISTS covers a failed creation.
  if (!name_.empty()) (void)onServer(server_, fmt::format("DROP DATABASE IF EXISTS `{}`", name_));
}

void DatabaseTest::Sql(const std::string& sql) {
  base::Error err = orm::currDB.Exec(sql);
  ASSERT_FALSE(err) << sql << ": " << err.Message();
}

db::Session DatabaseTest::OwnSession(int size) {
  auto pool = db::Open(dsn_ + kOptions, size);
  EXPECT_TRUE(pool) << pool.error().Message();
  return pool ? db::Session(*pool) : db::Session();
}

std::vector<std::vector<std::string>> DatabaseTest::Rows(const std::string& sql) {
  TextSink sink;
  base::Error err =
      orm::currDB.Session().WithConn([&](db::Conn& c) { return c.Query(sql, {}, sink); });
  EXPECT_FALSE(err) << sql << ": " << err.Message();
  return sink.rows;
}

std::string DatabaseTest::Scalar(const std::string& sql) {
  auto rows = Rows(sql);
  return rows.empty() || rows[0].empty() ? "" : rows[0][0];
}

}  // namespace support
