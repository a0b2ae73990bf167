#include "lib/base/zone.h"

#include <ctime>

namespace base {
namespace {

long offsetOf(std::int64_t unixSeconds) {
  std::tm tm{};
  std::time_t s = static_cast<std::time_t>(unixSeconds);
  localtime_r(&s, &tm);
  return tm.tm_gmtoff;
}

std::int64_t hourOf(std::int64_t unixSeconds) {
  return unixSeconds >= 0 ? unixSeconds / 3600 : (unixSeconds - 3599) / 3600;
}

}  // namespace

long LocalZone::OffsetAt(std::int64_t unixSeconds) {
  const std::int64_t hour = hourOf(unixSeconds);
  Hour& h = hours_[static_cast<std::uint64_t>(hour) % hours_.size()];
  if (h.hour == hour) return h.offset;
  // No zone changes its offset twice within an hour, so an offset found at both ends of
  // the hour holds for all of it; an hour with a change in it is never remembered.
  const long first = offsetOf(hour * 3600), last = offsetOf(hour * 3600 + 3599);
  if (first != last) return offsetOf(unixSeconds);
  h = {hour, first};
  return first;
}

std::int64_t LocalZone::Instant(std::int64_t wallClock) {
  // Every offset is within a day of zero, so the offsets a day before and a day after
  // bracket the instant; no zone changes its offset twice within two days.
  const long before = OffsetAt(wallClock - 86400), after = OffsetAt(wallClock + 86400);
  const std::int64_t byBefore = wallClock - before, byAfter = wallClock - after;
  const bool beforeShows = OffsetAt(byBefore) == before, afterShows = OffsetAt(byAfter) == after;
  if (beforeShows && afterShows) return byBefore > byAfter ? byBefore : byAfter;
  if (beforeShows) return byBefore;
  if (afterShows) return byAfter;
  // Skipped: the clock shows less than `wallClock` at byAfter and more at byBefore; the
  // answer is the first instant of the new offset between them.
  std::int64_t lo = byAfter, hi = byBefore;
  while (hi - lo > 1) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    (WallClock(mid) >= wallClock ? hi : lo) = mid;
  }
  return hi;
}

}  // namespace base
