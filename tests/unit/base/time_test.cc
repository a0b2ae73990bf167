/*
 * Checks formatting, parsing, calendar arithmetic and the replaceable clock against instants
 * worked out beforehand. Local formatting depends on the TZ variable, which the whole process
 * shares, so the fixture puts UTC in place before and after each test and a test picks another
 * zone in its own body. The zones are written as POSIX rules, which carry their own changeover
 * dates and need no zone database.
 */
#include "lib/base/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <tuple>

namespace {

class TimeTest : public ::testing::Test {
 protected:
  void SetUp() override { setZone("UTC0"); }
  void TearDown() override { setZone("UTC0"); }
  static void setZone(const char* tz) {
    setenv("TZ", tz, 1);
    // localtime_r need not read TZ again by itself, so a change of the variable may go unnoticed
    // without this call.
    tzset();
  }
};

TEST_F(TimeTest, ZeroTimeIsYearOneInUtc) {
  base::Time zero;
  EXPECT_TRUE(zero.IsZero());
  // With a zone other than UTC in force, a zero time formatted as local time would not end in Z.
  setZone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(zero.RFC3339(), "0001-01-01T00:00:00Z");
}

TEST_F(TimeTest, RFC3339UsesTheLocalZoneAndDropsZeroFractions) {
  setZone("CET-1CEST,M3.5.0,M10.5.0/3");
  // The instant is 22:09:51 UTC; winter adds one hour here, and the June instant below gets two.
  EXPECT_EQ(base::Time::FromUnix(1766268591).RFC3339(), "2025-12-20T23:09:51+01:00");
  EXPECT_EQ(base::Time::FromUnix(1766268591, 120000000).RFC3339(), "2025-12-20T23:09:51.12+01:00");
  EXPECT_EQ(base::Time::FromUnix(1751000000).RFC3339(), "2025-06-27T06:53:20+02:00");
  setZone("UTC0");
  EXPECT_EQ(base::Time::FromUnix(0, 1).RFC3339(), "1970-01-01T00:00:00.000000001Z");
}

TEST_F(TimeTest, ParsesRFC3339) {
  struct Case {
    const char* text;
    std::int64_t unixSeconds;
    std::uint32_t nanos;
  };
  const Case good[] = {
      {"2025-12-20T22:09:51Z", 1766268591, 0},
      {"2025-12-20T23:09:51+01:00", 1766268591, 0},
      {"2025-12-20T20:09:51.5-02:00", 1766268591, 500000000},
      {"0001-01-01T00:00:00Z", base::Time::kZeroUnix, 0},
  };
  for (const Case& c : good) {
    auto t = base::Time::ParseRFC3339(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->UnixSeconds(), c.unixSeconds) << c.text;
    EXPECT_EQ(t->Nanos(), c.nanos) << c.text;
  }
  for (const char* bad :
       {"", "2025-12-20", "2025-12-20 22:09:51Z", "2025-13-20T22:09:51Z", "2025-12-20T22:09:51",
        "2025-12-20T22:09:51.Z", "2025-12-20T22:09:51+0100"})
    EXPECT_FALSE(base::Time::ParseRFC3339(bad)) << bad;
}

TEST_F(TimeTest, CivilDatesAndSecondsConvertBothWays) {
  struct Case {
    std::int64_t seconds;
    base::Civil civil;
  };
  // -1 must round down to the previous day, 2000 has a leap day and 2100 has none.
  const Case cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},
      {-1, {1969, 12, 31, 23, 59, 59}},
      {951868799, {2000, 2, 29, 23, 59, 59}},
      {4107542400, {2100, 3, 1, 0, 0, 0}},
      {base::Time::kZeroUnix, {1, 1, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    base::Civil got = base::CivilFromSeconds(c.seconds);
    EXPECT_EQ(std::tie(got.year, got.month, got.day, got.hour, got.minute, got.second),
              std::tie(c.civil.year, c.civil.month, c.civil.day, c.civil.hour, c.civil.minute,
                       c.civil.second))
        << c.seconds;
    EXPECT_EQ(base::SecondsFromCivil(c.civil), c.seconds) << c.seconds;
  }
  // The step is a week plus 3601 seconds, so the time of day shifts too while the dates cover over
  // 400 years on either side of 1970.
  for (std::int64_t s = -400LL * 366 * 86400; s < 400LL * 366 * 86400; s += 86400 * 7 + 3601)
    ASSERT_EQ(base::SecondsFromCivil(base::CivilFromSeconds(s)), s);
}

TEST_F(TimeTest, ClockSeamReplacesNow) {
  base::SetClock([] { return base::Time::FromUnix(42); });
  EXPECT_EQ(base::Now().UnixSeconds(), 42);
  // Null brings the real clock back; otherwise later tests in this process would still read 42.
  base::SetClock(nullptr);
  EXPECT_GT(base::Now().UnixSeconds(), 1700000000);
}

}  // namespace
