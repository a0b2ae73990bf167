// A point in time with nanosecond precision, and the one clock the program reads.
//
// The default `Time` is the zero time, 0001-01-01 00:00:00 UTC, which stands for
// "not set" (a record's CreatedAt before it is stored). Times are shown in the
// process's local zone, as the database hands them out.
//
//   base::Time t = base::Now();
//   t.RFC3339();           // "2026-12-20T23:09:51+01:00"
//   base::SetClock(fake);  // tests make expiry and record times exact
#pragma once

#include <compare>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// A date and time of day on the proleptic Gregorian calendar (month 1 to 12), in no zone.
struct Civil {
  std::int64_t year = 1970;
  unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Whole seconds counted from 1970-01-01 00:00:00 as a civil date and time, and back: plain
// arithmetic, so that converting a column value takes no lock of the C library.
Civil CivilFromSeconds(std::int64_t seconds);
std::int64_t SecondsFromCivil(const Civil& c);

class Time {
 public:
  // Seconds from the Unix epoch to 0001-01-01 00:00:00 UTC.
  static constexpr std::int64_t kZeroUnix = -62135596800;

  Time() = default;
  static Time FromUnix(std::int64_t seconds, std::uint32_t nanos = 0);
  // A civil date and time in UTC (month 1 to 12).
  static Time FromUTC(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                      unsigned minute, unsigned second, std::uint32_t nanos = 0);

  bool IsZero() const { return seconds_ == kZeroUnix && nanos_ == 0; }
  std::int64_t UnixSeconds() const { return seconds_; }
  std::uint32_t Nanos() const { return nanos_; }
  // The broken-down local time (whole seconds).
  std::tm Local() const;

  // RFC 3339 with the local zone offset ("Z" for the zero time and in UTC), and a
  // fraction of a second only when it is not zero, trailing zeros dropped.
  std::string RFC3339() const;
  // "2006-01-02 15:04:05.999999999 -0700 MST": how templates print a time.
  std::string String() const;
  // Parses RFC 3339 ("2006-01-02T15:04:05Z", "...+01:00", fractions allowed).
  static std::optional<Time> ParseRFC3339(std::string_view text);

  friend auto operator<=>(const Time&, const Time&) = default;

 private:
  std::int64_t seconds_ = kZeroUnix;
  std::uint32_t nanos_ = 0;
};

// The current time through the clock seam.
Time Now();
// Replaces the clock (tests); an empty function restores the system clock.
void SetClock(std::function<Time()> clock);

}  // namespace base
