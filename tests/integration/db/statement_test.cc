// The statements a connection keeps prepared on the server: bounded however many
// different statements and list lengths it runs.
#include <map>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "orm/orm.h"
#include "support/db_fixture.h"

namespace {

class StatementTest : public support::DatabaseTest {
 protected:
  void SetUp() override {
    support::DatabaseTest::SetUp();
    one_ = OwnSession(1);
  }
  // The server's count of the statements prepared on the pool's one connection and not
  // yet closed, from that session's own status counters.
  int held() {
    struct : db::RowSink {
      std::map<std::string, int> counters;
      void Columns(std::span<const std::string_view>) override {}
      void Row(std::span<const db::Cell> row) override {
        counters[std::string(row[0].text)] = std::stoi(std::string(row[1].text));
      }
    } sink;
    base::Error err = one_.WithConn(
        [&](db::Conn& c) { return c.QueryText("SHOW SESSION STATUS LIKE 'Com_stmt_%'", sink); });
    EXPECT_FALSE(err) << err.Message();
    return sink.counters["Com_stmt_prepare"] - sink.counters["Com_stmt_close"];
  }
  db::Session one_;
};

TEST_F(StatementTest, TenThousandListsOfAThousandLengthsKeepFewStatements) {
  Sql("INSERT INTO subjects (name) SELECT CONCAT('S', seq) FROM seq_1_to_1000");
  orm::DB db(one_);
  std::vector<std::uint64_t> ids;
  for (int i = 1; i <= 1000; ++i) ids.push_back(static_cast<std::uint64_t>(i));
  const int before = held();
  for (int i = 0; i < 10000; ++i) {
    const std::size_t n = static_cast<std::size_t>(i * 7919 % 1000) + 1;  // every length
    std::vector<std::uint64_t> some(ids.begin(), ids.begin() + static_cast<long>(n));
    auto count = db.Where("id IN ?", some).Count<orm::Subject>();
    ASSERT_TRUE(count) << count.error().Message();
    ASSERT_EQ(*count, static_cast<std::int64_t>(n)) << "list of " << n;
  }
  // One statement per power of two from 1 to 1,024.
  EXPECT_LE(held() - before, 11);
}

TEST_F(StatementTest, AThousandDifferentStatementsKeepTheLeastRecentlyUsedOut) {
  orm::DB db(one_);
  for (int round = 0; round < 2; ++round)
    for (int k = 0; k < 1000; ++k) {
      auto count = db.Where(fmt::format("id > {}", -k)).Count<orm::Subject>();
      ASSERT_TRUE(count) << count.error().Message();
    }
  EXPECT_LE(held(), 128);
  EXPECT_GE(held(), 100);  // the cache still serves its recent statements
}

}  // namespace
