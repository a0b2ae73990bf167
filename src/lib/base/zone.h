// The process's local time zone (TZ, as the C library reads it), for converting between
// instants and local wall clocks many times over: the C library's conversions all take one
// lock of the whole process, so an offset it gives is remembered for the day of UTC that it
// holds through, and most conversions take no call at all.
//
//   base::LocalZone zone;
//   std::int64_t wall = zone.WallClock(t.UnixSeconds());  // local date and time, as seconds
//   std::int64_t back = zone.Instant(wall);               // t again, but in a repeated hour
//
// Thread-safe without a lock: one zone serves every thread (the database connections share
// the process's). It keeps what it has looked up, so a change of TZ while the process runs
// is not seen by a zone made before.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace base {

class LocalZone {
 public:
  LocalZone();
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

  // Seconds east of UTC in effect at the instant `unixSeconds`.
  long OffsetAt(std::int64_t unixSeconds);
  // The local wall clock at an instant, counted in seconds from 1970-01-01 00:00:00 as if
  // it were UTC (base::CivilFromSeconds turns it into a date and time).
  std::int64_t WallClock(std::int64_t unixSeconds) { return unixSeconds + OffsetAt(unixSeconds); }
  // The instant at which the local clock shows `wallClock`. A wall clock shown twice (the
  // hour repeated when clocks go back) gives the later instant; one never shown (the hour
  // skipped when clocks go forward) gives the first instant after the skip, which shows the
  // end of the skipped hour. That is also how the database server reads its own zone's
  // wall clocks.
  std::int64_t Instant(std::int64_t wallClock);

 private:
  // A day of UTC and the offset that holds through all of it, in one word (day in the high
  // half), so that a slot is always read and written whole. 4,096 slots, indexed by the
  // day's low bits, remember eleven years of days in 32 KiB.
  std::array<std::atomic<std::uint64_t>, 4096> days_;
};

}  // namespace base
