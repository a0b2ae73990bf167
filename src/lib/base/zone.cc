#include "lib/base/zone.h"

#include <ctime>
#include <limits>

namespace base {
namespace {

long offsetOf(std::int64_t unixSeconds) {
  std::tm tm{};
  std::time_t s = static_cast<std::time_t>(unixSeconds);
  localtime_r(&s, &tm);
  return tm.tm_gmtoff;
}

std::int64_t dayOf(std::int64_t unixSeconds) {
  return unixSeconds >= 0 ? unixSeconds / 86400 : (unixSeconds - 86399) / 86400;
}

constexpr std::uint64_t pack(std::int64_t day, long offset) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(day)) << 32 |
         static_cast<std::uint32_t>(offset);
}

// No slot holds this day: it is not one that is remembered (see OffsetAt).
constexpr std::int64_t kNoDay = std::numeric_limits<std::int32_t>::min();

}  // namespace

LocalZone::LocalZone() {
  for (auto& slot : days_) slot.store(pack(kNoDay, 0), std::memory_order_relaxed);
}

long LocalZone::OffsetAt(std::int64_t unixSeconds) {
  const std::int64_t day = dayOf(unixSeconds);
  if (day <= kNoDay || day > std::numeric_limits<std::int32_t>::max()) return offsetOf(unixSeconds);
  // A slot stands alone (nothing else is published through it), so relaxed order suffices.
  auto& slot = days_[static_cast<std::uint64_t>(day) % days_.size()];
  const std::uint64_t seen = slot.load(std::memory_order_relaxed);
  if (seen >> 32 == static_cast<std::uint32_t>(day))
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(seen));
  // No zone changes its offset twice within a day, so an offset found at both ends of the
  // day holds for all of it; a day with a change in it is never remembered.
  const long first = offsetOf(day * 86400), last = offsetOf(day * 86400 + 86399);
  if (first != last) return offsetOf(unixSeconds);
  slot.store(pack(day, first), std::memory_order_relaxed);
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
