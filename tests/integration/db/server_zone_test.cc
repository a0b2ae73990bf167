// This process and the database server in different zones, across 2026's two changes of
// clock in Rome: CTest runs it with the process at Europe/Rome and a server of its own
// started at UTC, and the reverse (ORVANE_SERVER_TZ names the server's zone). With loc=Local
// and with loc=UTC, the server keeps for each time the instant it kept when it converted
// times itself (the session at the server's zone, the wall clock of the loc zone sent as it
// is), and the time reads back as it was written.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lib/base/time.h"
#include "lib/base/zone.h"
#include "lib/db/db.h"

namespace {

std::int64_t utc(const char* rfc3339) { return base::Time::ParseRFC3339(rfc3339)->UnixSeconds(); }

// Every ten minutes from two hours before each change to three hours after, and an
// ordinary time of each half of the year.
std::vector<std::int64_t> instants() {
  std::vector<std::int64_t> out{utc("2026-01-15T11:22:33Z"), utc("2026-07-15T11:22:33Z")};
  for (const char* change : {"2026-03-29T01:00:00Z", "2026-10-25T01:00:00Z"})
    for (std::int64_t t = utc(change) - 7200; t <= utc(change) + 10800; t += 600) out.push_back(t);
  return out;
}

std::string civil(std::int64_t s) {
  const base::Civil c = base::CivilFromSeconds(s);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second);
}

struct Stored {
  std::int64_t read = 0;     // as this process reads it
  std::int64_t instant = 0;  // UNIX_TIMESTAMP(v)
};

struct Rows : db::RowSink {
  std::map<std::int64_t, Stored> rows;
  void Columns(std::span<const std::string_view>) override {}
  void Row(std::span<const db::Cell> r) override {
    rows[r[0].i] = {r[1].time.UnixSeconds(), r[2].i};
  }
};

struct Text : db::RowSink {
  std::vector<std::vector<std::string>> rows;
  void Columns(std::span<const std::string_view>) override {}
  void Row(std::span<const db::Cell> r) override {
    auto& row = rows.emplace_back();
    for (const db::Cell& c : r) row.emplace_back(c.text);
  }
};

class ServerZoneTest : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    const char* zone = std::getenv("ORVANE_SERVER_TZ");
    ASSERT_TRUE(zone && std::getenv("TZ")) << "run with TZ and ORVANE_SERVER_TZ";
    serverZone_ = zone;
    dir_ = std::filesystem::temp_directory_path() / fmt::format("orvane-zone-test-{}", ::getpid());
    ASSERT_EQ(std::system(fmt::format("TZ={} ORVANE_DB_DIR={} scripts/db start >/dev/null",
                                      serverZone_, dir_.string())
                              .c_str()),
              0);
  }
  static void TearDownTestSuite() {
    (void)std::system(
        fmt::format("ORVANE_DB_DIR={} scripts/db stop >/dev/null", dir_.string()).c_str());
    std::filesystem::remove_all(dir_);
  }
  static std::string dsn(const std::string& loc) {
    const char* user = std::getenv("USER");
    return fmt::format("{}@unix({}/mariadb.sock)/orvane_dev?charset=utf8mb4&parseTime=True&loc={}",
                       user ? user : "root", dir_.string(), loc);
  }
  // A statement as the program sent it before: a session at the server's zone, text only.
  static base::Error before(const std::shared_ptr<db::Pool>& pool, const std::string& sql,
                            db::RowSink* sink = nullptr) {
    return db::Session(pool).WithConn([&](db::Conn& c) {
      if (base::Error err = c.ExecText("SET time_zone = 'SYSTEM'")) return err;
      return sink ? c.QueryText(sql, *sink) : c.ExecText(sql);
    });
  }

  static std::string serverZone_;
  static std::filesystem::path dir_;
};

std::string ServerZoneTest::serverZone_;
std::filesystem::path ServerZoneTest::dir_;

TEST_P(ServerZoneTest, TimesAreStoredAsTheServerStoredThemAndReadBack) {
  const bool locUTC = std::string_view(GetParam()) == "UTC";
  // The server converts exactly here when at UTC; in another zone than this process's, the
  // sessions stay at its zone.
  const bool exact = serverZone_ == "UTC";
  testing::internal::CaptureStderr();
  auto pool = db::Open(dsn(GetParam()), 2);
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(pool) << pool.error().Message();
  EXPECT_EQ(said.find("neither UTC nor this machine's") == std::string::npos, exact) << said;
  auto old = db::Open(dsn("UTC"), 1);  // for text statements only
  ASSERT_TRUE(old) << old.error().Message();
  Text zone;
  ASSERT_FALSE(db::Session(*pool).WithConn(
      [&](db::Conn& c) { return c.QueryText("SELECT @@session.time_zone", zone); }));
  EXPECT_EQ(zone.rows.at(0).at(0), exact ? "+00:00" : "SYSTEM");

  for (const char* table : {"now_written", "before_written"})
    ASSERT_FALSE(before(*old, fmt::format("CREATE OR REPLACE TABLE {} (k bigint PRIMARY KEY, "
                                          "v timestamp NULL)",
                                          table)));
  base::LocalZone local;
  std::map<std::int64_t, int> refused;  // by the server, before and now alike
  for (std::int64_t t : instants()) {
    const std::int64_t wall = locUTC ? t : local.WallClock(t);
    base::Error now = db::Session(*pool).WithConn([&](db::Conn& c) {
      std::vector<db::Value> params{t, base::Time::FromUnix(t)};
      return db::ErrorOf(c.Exec("INSERT INTO now_written VALUES (?, ?)", params));
    });
    base::Error was =
        before(*old, fmt::format("INSERT INTO before_written VALUES ({}, '{}')", t, civil(wall)));
    EXPECT_EQ(now.Code(), was.Code())
        << civil(t) << ": " << now.Message() << " / " << was.Message();
    if (was) refused[t] = was.Code();
  }

  Rows now;
  ASSERT_FALSE(db::Session(*pool).WithConn([&](db::Conn& c) {
    return c.Query("SELECT k, v, UNIX_TIMESTAMP(v) FROM now_written", {}, now);
  }));
  Text was;
  ASSERT_FALSE(before(*old, "SELECT k, UNIX_TIMESTAMP(v) FROM before_written", &was));
  std::map<std::int64_t, std::int64_t> wasInstant;
  for (const auto& row : was.rows) wasInstant[std::stoll(row[0])] = std::stoll(row[1]);
  for (std::int64_t t : instants()) {
    if (refused.contains(t)) continue;
    SCOPED_TRACE(civil(t) + " UTC");
    EXPECT_EQ(now.rows[t].instant, wasInstant[t]);
    // A local wall clock shown twice stands for its later showing.
    const bool shownTwice = !locUTC && local.Instant(local.WallClock(t)) != t;
    EXPECT_EQ(now.rows[t].read, shownTwice ? local.Instant(local.WallClock(t)) : t);
  }
}

INSTANTIATE_TEST_SUITE_P(Loc, ServerZoneTest, ::testing::Values("Local", "UTC"));

}  // namespace
