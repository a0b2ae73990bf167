// Times across 2026's two changes of clock in Rome, with this process and the database
// server both in Europe/Rome and the server at its SYSTEM zone, as when it is installed
// beside the program: on a server of its own, started in that zone. Each case runs with
// loc=Local and with loc=UTC, and holds the rows the program writes now against the rows
// it wrote while the server converted times itself (the session at the server's zone, wall
// clocks sent and read as they are), which databases in use still hold.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lib/base/time.h"
#include "lib/db/db.h"
#include "orm/orm.h"

namespace {

std::int64_t utc(const char* rfc3339) { return base::Time::ParseRFC3339(rfc3339)->UnixSeconds(); }

// Every ten minutes from two hours before each change to three hours after, and an ordinary
// time of each half of the year.
std::vector<std::int64_t> instants() {
  std::vector<std::int64_t> out{utc("2026-01-15T11:22:33Z"), utc("2026-07-15T11:22:33Z")};
  for (const char* change : {"2026-03-29T01:00:00Z", "2026-10-25T01:00:00Z"})
    for (std::int64_t t = utc(change) - 7200; t <= utc(change) + 10800; t += 600) out.push_back(t);
  return out;
}

// The hour of wall clocks Rome skips when its clocks go forward.
bool skipped(std::int64_t wall) {
  return wall >= utc("2026-03-29T02:00:00Z") && wall < utc("2026-03-29T03:00:00Z");
}
// The instants of the first showing of the hour Rome repeats when its clocks go back.
bool firstShowing(std::int64_t t) {
  return t >= utc("2026-10-25T00:00:00Z") && t < utc("2026-10-25T01:00:00Z");
}

// The wall clock of Rome at an instant, as seconds counted as if it were UTC.
std::int64_t romeWall(std::int64_t t) {
  std::time_t s = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&s, &tm);
  return t + tm.tm_gmtoff;
}

// How the program read a wall clock before: through mktime with loc=Local, as it is with
// loc=UTC.
std::int64_t oldReading(std::int64_t wall, bool locUTC) {
  if (locUTC) return wall;
  base::Civil c = base::CivilFromSeconds(wall);
  std::tm tm{};
  tm.tm_year = static_cast<int>(c.year) - 1900;
  tm.tm_mon = static_cast<int>(c.month) - 1;
  tm.tm_mday = static_cast<int>(c.day);
  tm.tm_hour = static_cast<int>(c.hour);
  tm.tm_min = static_cast<int>(c.minute);
  tm.tm_sec = static_cast<int>(c.second);
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

struct Stored {
  std::int64_t read;     // the time as a connection reads it, in seconds
  std::int64_t instant;  // UNIX_TIMESTAMP(v): what the server keeps
};

struct Rows : db::RowSink {
  std::map<std::int64_t, Stored> rows;  // by key
  void Columns(std::span<const std::string_view>) override {}
  void Row(std::span<const db::Cell> r) override {
    rows[r[0].i] = {r[1].time.UnixSeconds(), r[2].i};
  }
};

class TimeZoneTest : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    // CTest gives this test TZ=Europe/Rome, whatever the machine's zone; the server started
    // here inherits it.
    dir_ = std::filesystem::temp_directory_path() / fmt::format("orvane-tz-test-{}", ::getpid());
    const char* tz = std::getenv("TZ");
    ASSERT_TRUE(tz && std::string_view(tz) == "Europe/Rome") << "run with TZ=Europe/Rome";
    ASSERT_EQ(server("start"), 0) << "cannot start a MariaDB in " << dir_;
  }
  static void TearDownTestSuite() {
    (void)server("stop");
    std::filesystem::remove_all(dir_);
  }
  static int server(const std::string& what) {
    return std::system(
        fmt::format("ORVANE_DB_DIR={} scripts/db {} >/dev/null", dir_.string(), what).c_str());
  }
  static std::string dsn(const std::string& loc) {
    const char* user = std::getenv("USER");
    return fmt::format("{}@unix({}/mariadb.sock)/orvane_dev?charset=utf8mb4&parseTime=True&loc={}",
                       user ? user : "root", dir_.string(), loc);
  }

  void SetUp() override {
    locUTC_ = std::string(GetParam()) == "UTC";
    auto pool = db::Open(dsn(GetParam()), 4);
    ASSERT_TRUE(pool) << pool.error().Message();
    pool_ = *pool;
    // Bare wall clocks: with loc=Local and no zone conversion on the connection, a time of
    // N seconds goes out and comes back as the civil date and time N seconds after 1970.
    auto old = db::Open(dsn("Local"), 1);
    ASSERT_TRUE(old) << old.error().Message();
    old_ = *old;
    for (const char* table : {"written_now", "written_before"})
      ASSERT_FALSE(exec(pool_, fmt::format("CREATE OR REPLACE TABLE {} (k bigint PRIMARY KEY, "
                                           "v timestamp NULL)",
                                           table)));
  }

  static base::Error exec(const std::shared_ptr<db::Pool>& pool, const std::string& sql,
                          std::vector<db::Value> params = {}) {
    return db::Session(pool).WithConn(
        [&](db::Conn& c) { return db::ErrorOf(c.Exec(sql, params)); });
  }
  // The rows of `table` as the program reads them now.
  std::map<std::int64_t, Stored> read(const char* table) {
    Rows sink;
    EXPECT_FALSE(db::Session(pool_).WithConn([&](db::Conn& c) {
      return c.Query(fmt::format("SELECT k, v, UNIX_TIMESTAMP(v) FROM {}", table), {}, sink);
    }));
    return sink.rows;
  }
  // Writes a wall clock the way the program did before: into a session at the server's zone
  // (in the server's strict mode, or with none).
  base::Error writeBefore(std::int64_t key, std::int64_t wall, bool strict = true) {
    return db::Session(old_).WithConn([&](db::Conn& c) {
      if (base::Error err = c.ExecText("SET time_zone = 'SYSTEM'")) return err;
      if (base::Error err = c.ExecText(strict ? "SET sql_mode = DEFAULT" : "SET sql_mode = ''"))
        return err;
      std::vector<db::Value> params{key, base::Time::FromUnix(wall)};
      return db::ErrorOf(c.Exec("INSERT INTO written_before VALUES (?, ?)", params));
    });
  }
  // The wall clocks a session at the server's zone reads (`read` holds them).
  std::map<std::int64_t, Stored> readBefore(const char* table) {
    Rows sink;
    EXPECT_FALSE(db::Session(old_).WithConn([&](db::Conn& c) {
      if (base::Error err = c.ExecText("SET time_zone = 'SYSTEM'")) return err;
      return c.Query(fmt::format("SELECT k, v, UNIX_TIMESTAMP(v) FROM {}", table), {}, sink);
    }));
    return sink.rows;
  }
  // The wall clock the program sent for `t` before.
  std::int64_t wallBefore(std::int64_t t) const { return locUTC_ ? t : romeWall(t); }

  static std::filesystem::path dir_;
  bool locUTC_ = false;
  std::shared_ptr<db::Pool> pool_, old_;
};

std::filesystem::path TimeZoneTest::dir_;

TEST_P(TimeZoneTest, TimesWrittenNowReadBackAndAreStoredAsBefore) {
  for (std::int64_t t : instants()) {
    ASSERT_FALSE(exec(pool_, "INSERT INTO written_now VALUES (?, ?)",
                      {db::Value(t), db::Value(base::Time::FromUnix(t))}));
    base::Error before = writeBefore(t, wallBefore(t));
    // A UTC wall clock in the hour Rome skips was refused (strict mode); it is stored now.
    // Without strict mode the server stored it too.
    if (locUTC_ && skipped(t)) {
      EXPECT_EQ(before.Code(), 1292) << t << ": " << before.Message();
      ASSERT_FALSE(writeBefore(t, wallBefore(t), /*strict=*/false));
    } else {
      ASSERT_FALSE(before) << t << ": " << before.Message();
    }
  }
  auto now = read("written_now");
  auto prior = read("written_before");
  auto seenNow = readBefore("written_now");
  auto seenPrior = readBefore("written_before");
  ASSERT_EQ(now.size(), instants().size());
  const std::int64_t skipEnd = utc("2026-03-29T01:00:00Z");  // Rome's 03:00 that morning
  for (std::int64_t t : instants()) {
    SCOPED_TRACE(base::Time::FromUnix(t).RFC3339());
    if (locUTC_ && skipped(t)) {
      // Moved to the end of the skipped hour, as the server itself does when not strict.
      EXPECT_EQ(now[t].instant, skipEnd);
      EXPECT_EQ(prior[t].instant, skipEnd);
      EXPECT_EQ(now[t].read, utc("2026-03-29T03:00:00Z"));
      EXPECT_EQ(seenNow[t].read, utc("2026-03-29T03:00:00Z"));
      continue;
    }
    EXPECT_EQ(now[t].read, t);
    // Other clients, and the program as it was, see the same wall clocks in the database.
    EXPECT_EQ(seenNow[t].read, seenPrior[t].read);
    EXPECT_EQ(seenNow[t].read, wallBefore(t));
    if (!locUTC_ && firstShowing(t)) {
      // The server took the repeated hour's wall clock for its second showing, an hour
      // late; the instant itself is kept now.
      EXPECT_EQ(prior[t].instant, t + 3600);
      EXPECT_EQ(now[t].instant, t);
    } else {
      EXPECT_EQ(now[t].instant, prior[t].instant);
    }
    if (!locUTC_) {
      EXPECT_EQ(now[t].instant, t);
    }
  }
}

TEST_P(TimeZoneTest, TimesWrittenBeforeReadBackAsTheyDid) {
  for (std::int64_t t : instants()) {
    if (!(locUTC_ && skipped(t))) {
      ASSERT_FALSE(writeBefore(t, wallBefore(t)));
    }
  }
  auto rows = read("written_before");
  auto seen = readBefore("written_before");
  for (auto& [t, row] : rows) {
    SCOPED_TRACE(base::Time::FromUnix(t).RFC3339());
    // Only the first showing of the repeated hour was ever stored an hour late.
    EXPECT_EQ(row.read, !locUTC_ && firstShowing(t) ? t + 3600 : t);
    // mktime resolves a repeated wall clock by what it converted before, so the program
    // read either showing; now it reads the one stored.
    if (!locUTC_ && (firstShowing(t) || firstShowing(t - 3600))) {
      EXPECT_EQ(romeWall(row.read), seen[t].read);
    } else {
      EXPECT_EQ(row.read, oldReading(seen[t].read, locUTC_));
    }
  }
}

// A server whose zone this process cannot convert exactly (here a fixed +05:00) keeps the
// sessions at its zone and converts itself, as the program did before; one progress line
// says so. A server at UTC gets sessions at UTC and the conversion here.
TEST_P(TimeZoneTest, TheSessionsZoneFollowsWhatTheServersZoneAllows) {
  struct Case {
    const char* global;
    const char* session;
    std::int64_t offset;  // the server's, seconds east of UTC
    bool said;
  };
  for (const Case& c :
       {Case{"'+05:00'", "+05:00", 5 * 3600, true}, Case{"'+00:00'", "+00:00", 0, false}}) {
    SCOPED_TRACE(c.global);
    ASSERT_FALSE(exec(pool_, fmt::format("SET GLOBAL time_zone = {}", c.global)));
    testing::internal::CaptureStderr();
    auto pool = db::Open(dsn(GetParam()), 1);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(exec(pool_, "SET GLOBAL time_zone = 'SYSTEM'"));
    ASSERT_TRUE(pool) << pool.error().Message();
    EXPECT_EQ(said.find("neither UTC nor this machine's") != std::string::npos, c.said) << said;
    struct Zone : db::RowSink {
      std::string zone;
      void Columns(std::span<const std::string_view>) override {}
      void Row(std::span<const db::Cell> r) override { zone = r[0].text; }
    } sink;
    ASSERT_FALSE(db::Session(*pool).WithConn(
        [&](db::Conn& conn) { return conn.QueryText("SELECT @@session.time_zone", sink); }));
    EXPECT_EQ(sink.zone, c.session);
    ASSERT_FALSE(exec(pool_, "DELETE FROM written_now"));
    for (std::int64_t t : instants())
      ASSERT_FALSE(exec(*pool, "INSERT INTO written_now VALUES (?, ?)",
                        {db::Value(t), db::Value(base::Time::FromUnix(t))}));
    Rows rows;
    ASSERT_FALSE(db::Session(*pool).WithConn([&](db::Conn& conn) {
      return conn.Query("SELECT k, v, UNIX_TIMESTAMP(v) FROM written_now", {}, rows);
    }));
    for (std::int64_t t : instants()) {
      SCOPED_TRACE(base::Time::FromUnix(t).RFC3339());
      // The wall clock in the loc zone, taken in the server's zone.
      EXPECT_EQ(rows.rows[t].instant, wallBefore(t) - c.offset);
      // Read back as written, but for loc=Local the first showing of Rome's repeated
      // hour, whose wall clock stands for the second.
      EXPECT_EQ(rows.rows[t].read, !locUTC_ && firstShowing(t) ? t + 3600 : t);
    }
  }
}

// Records stamped in both showings of the repeated hour keep them apart, in their own
// offsets, and a record stamped in the skipped hour reads back as it is stored.
TEST_P(TimeZoneTest, RecordTimesAcrossTheRepeatedHourKeepTheirOffsets) {
  auto db = orm::New(dsn(GetParam()));
  ASSERT_TRUE(db) << db.error().Message();
  orm::currDB = *db;
  ASSERT_FALSE(orm::AutoMigrate());
  struct Case {
    const char* now;
    const char* shown;
  };
  const Case cases[] = {
      {"2026-10-25T00:30:00Z", "2026-10-25T02:30:00+02:00"},
      {"2026-10-25T01:30:00Z", "2026-10-25T02:30:00+01:00"},
      {"2026-03-29T00:59:59Z", "2026-03-29T01:59:59+01:00"},
      {"2026-03-29T01:00:00Z", "2026-03-29T03:00:00+02:00"},
  };
  for (const Case& c : cases) {
    base::SetClock([&] { return base::Time::FromUnix(utc(c.now)); });
    orm::Subject s;
    s.Name = c.now;
    ASSERT_FALSE(orm::currDB.Create(s));
    orm::Subject read;
    ASSERT_FALSE(orm::currDB.First(read, s.ID));
    EXPECT_EQ(read.CreatedAt.RFC3339(), c.shown) << c.now;
    EXPECT_EQ(read.UpdatedAt, s.UpdatedAt) << c.now;
  }
  base::SetClock(nullptr);
  ASSERT_FALSE(orm::currDB.Exec("DROP TABLE IF EXISTS subjects, teacher_subjects"));
  orm::currDB = orm::DB();
}

INSTANTIATE_TEST_SUITE_P(Loc, TimeZoneTest, ::testing::Values("Local", "UTC"));

}  // namespace
