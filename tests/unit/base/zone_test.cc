#include "lib/base/zone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/time.h"

namespace {

class LocalZoneTest : public ::testing::Test {
 protected:
  void TearDown() override { setZone("UTC0"); }
  static void setZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  static std::int64_t utc(const char* rfc3339) {
    auto t = base::Time::ParseRFC3339(rfc3339);
    EXPECT_TRUE(t) << rfc3339;
    return t ? t->UnixSeconds() : 0;
  }
  // "2026-03-29 02:30:00" as wall-clock seconds.
  static std::int64_t wall(const std::string& civil) {
    return utc((civil.substr(0, 10) + "T" + civil.substr(11) + "Z").c_str());
  }
  static long libraryOffset(std::int64_t s) {
    std::tm tm{};
    std::time_t t = static_cast<std::time_t>(s);
    localtime_r(&t, &tm);
    return tm.tm_gmtoff;
  }
};

// Zones with the shapes of change that matter: an hour forward and back on either side of
// UTC, half an hour (Lord Howe), and none at all at a half-hour offset.
struct Zone {
  const char* tz;
  const char* changes[2];  // instants around which the offset changes (or not)
};
constexpr Zone kZones[] = {
    {"Europe/Rome", {"2026-03-29T01:00:00Z", "2026-10-25T01:00:00Z"}},
    {"America/New_York", {"2026-03-08T07:00:00Z", "2026-11-01T06:00:00Z"}},
    {"Australia/Lord_Howe", {"2026-04-04T15:00:00Z", "2026-10-03T15:30:00Z"}},
    {"Asia/Kolkata", {"2026-03-29T01:00:00Z", "2026-10-25T01:00:00Z"}},
};

TEST_F(LocalZoneTest, OffsetsAreTheLibrarysToTheSecondAcrossEveryChange) {
  for (const Zone& z : kZones) {
    setZone(z.tz);
    base::LocalZone zone;
    for (const char* change : z.changes) {
      const std::int64_t at = utc(change);
      // Every second of the three hours around the change, then the days around it and
      // those that land on the same remembered slots eleven years away, in other seasons.
      for (std::int64_t s = at - 5400; s < at + 5400; ++s)
        ASSERT_EQ(zone.OffsetAt(s), libraryOffset(s)) << z.tz << " at " << s;
      for (std::int64_t years : {0, 1, -1, 2, -2})
        for (std::int64_t s = at - 3 * 86400; s < at + 3 * 86400; s += 3600 + 7) {
          const std::int64_t t = s + years * 4096 * 86400;
          ASSERT_EQ(zone.OffsetAt(t), libraryOffset(t)) << z.tz << " at " << t;
        }
    }
  }
}

// One zone serves every database connection at once.
TEST_F(LocalZoneTest, ThreadsSharingAZoneAllSeeTheLibrarysOffsets) {
  setZone("Europe/Rome");
  base::LocalZone zone;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (unsigned seed = 1; seed <= 8; ++seed)
    threads.emplace_back([&, seed] {
      std::mt19937_64 random(seed);
      // Forty years of instants, more than the zone remembers, so that slots are refilled.
      std::uniform_int_distribution<std::int64_t> instant(utc("2000-01-01T00:00:00Z"),
                                                          utc("2040-01-01T00:00:00Z"));
      for (int i = 0; i < 20000; ++i) {
        const std::int64_t s = instant(random);
        if (zone.OffsetAt(s) != libraryOffset(s)) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(LocalZoneTest, WallClocksOfRepeatedAndSkippedHoursResolveLikeTheServer) {
  struct Case {
    const char* tz;
    const char* wall;
    const char* instant;
  };
  const Case cases[] = {
      {"Europe/Rome", "2026-12-21 10:00:00", "2026-12-21T09:00:00Z"},
      {"Europe/Rome", "2026-07-01 12:00:00", "2026-07-01T10:00:00Z"},
      // Clocks go forward at 02:00: the skipped hour shows the first instant after it.
      {"Europe/Rome", "2026-03-29 01:59:59", "2026-03-29T00:59:59Z"},
      {"Europe/Rome", "2026-03-29 02:00:00", "2026-03-29T01:00:00Z"},
      {"Europe/Rome", "2026-03-29 02:30:00", "2026-03-29T01:00:00Z"},
      {"Europe/Rome", "2026-03-29 02:59:59", "2026-03-29T01:00:00Z"},
      {"Europe/Rome", "2026-03-29 03:00:00", "2026-03-29T01:00:00Z"},
      // Clocks go back at 03:00: the repeated hour is its second showing.
      {"Europe/Rome", "2026-10-25 01:59:59", "2026-10-24T23:59:59Z"},
      {"Europe/Rome", "2026-10-25 02:00:00", "2026-10-25T01:00:00Z"},
      {"Europe/Rome", "2026-10-25 02:59:59", "2026-10-25T01:59:59Z"},
      {"Europe/Rome", "2026-10-25 03:00:00", "2026-10-25T02:00:00Z"},
      {"America/New_York", "2026-03-08 02:30:00", "2026-03-08T07:00:00Z"},
      {"America/New_York", "2026-11-01 01:30:00", "2026-11-01T06:30:00Z"},
      {"Australia/Lord_Howe", "2026-04-05 01:45:00", "2026-04-04T15:15:00Z"},
      {"Australia/Lord_Howe", "2026-10-04 02:15:00", "2026-10-03T15:30:00Z"},
      {"Asia/Kolkata", "2026-10-25 02:30:00", "2026-10-24T21:00:00Z"},
  };
  for (const Case& c : cases) {
    setZone(c.tz);
    base::LocalZone zone;
    EXPECT_EQ(zone.Instant(wall(c.wall)), utc(c.instant)) << c.tz << " " << c.wall;
  }
}

TEST_F(LocalZoneTest, EveryInstantShowsAWallClockThatLeadsBackToItOrToItsLaterTwin) {
  for (const Zone& z : kZones) {
    setZone(z.tz);
    base::LocalZone zone;
    for (const char* change : z.changes) {
      const std::int64_t at = utc(change);
      for (std::int64_t s = at - 3 * 3600; s < at + 3 * 3600; s += 17) {
        const std::int64_t w = zone.WallClock(s), back = zone.Instant(w);
        ASSERT_EQ(zone.WallClock(back), w) << z.tz << " at " << s;
        // Only a repeated wall clock leads elsewhere: to its second showing, later.
        if (back != s) {
          ASSERT_TRUE(back > s && back - s <= 3600) << z.tz << " at " << s;
        }
      }
    }
  }
}

}  // namespace
