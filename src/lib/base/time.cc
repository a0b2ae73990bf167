/*
 * Converts between Unix seconds, civil dates and text, and reads the current time. Both calendar
 * directions count years from 1 March, which puts the leap day last. Formatting goes through
 * breakDown, which adds the local offset before splitting the seconds into a date; parsing
 * subtracts the written offset to get back to UTC. Now asks the clock left by SetClock, if there
 * is one, and otherwise the system clock.
 */
#include "lib/base/time.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace base {
namespace {

// The clock a test set, read by any thread. A thread calling the old clock keeps it alive
// while a test replaces it; the flag spares the real clock the shared pointer's cost.
using Clock = std::shared_ptr<const std::function<Time()>>;
std::atomic<Clock> setClock;
std::atomic<bool> clockSet{false};

// Days from 1970-01-01 to the civil date (proleptic Gregorian), after H. Hinnant.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // falls in era -1, which keeps yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March: January is month 10 here, so 1 January gives (153 * 10 + 2) / 5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 days separate 0000-03-01 from 1970-01-01. For the latter, era is 4 and doe 135080, and
  // 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365, or they would add up to extra years: doe
  // 135080 gives 134991 / 365 = 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp + (mp < 10 ? 3 : -9);
  y += m <= 2;
}

struct Broken : Civil {
  long offset = 0;  // seconds east of UTC
  std::string zone;
};

Broken breakDown(const Time& t) {
  Broken b;
  std::int64_t local = t.UnixSeconds();
  // The zero time is shown in UTC with no zone lookup, so it prints the same wherever the program
  // runs.
  if (!t.IsZero()) {
    std::tm tm = t.Local();
    b.offset = tm.tm_gmtoff;
    b.zone = tm.tm_zone ? tm.tm_zone : "";
    local += b.offset;
  } else {
    b.zone = "UTC";
  }
  static_cast<Civil&>(b) = CivilFromSeconds(local);
  return b;
}

std::string fraction(std::uint32_t nanos) {
  if (nanos == 0) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, ".%09u", nanos);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  return s;
}

}  // namespace

Civil CivilFromSeconds(std::int64_t seconds) {
  Civil c;
  std::int64_t days = seconds / 86400, rem = seconds % 86400;
  // -1 gives day 0 and remainder -1, which become day -1 and 86399: 1969-12-31 23:59:59.
  if (rem < 0) rem += 86400, --days;
  civilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<unsigned>(rem / 3600);
  c.minute = static_cast<unsigned>(rem / 60 % 60);
  c.second = static_cast<unsigned>(rem % 60);
  return c;
}

std::int64_t SecondsFromCivil(const Civil& c) {
  return daysFromCivil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
}

Time Time::FromUnix(std::int64_t seconds, std::uint32_t nanos) {
  Time t;
  t.seconds_ = seconds;
  t.nanos_ = nanos;
  return t;
}

Time Time::FromUTC(std::int64_t year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                   unsigned second, std::uint32_t nanos) {
  return FromUnix(SecondsFromCivil({year, month, day, hour, minute, second}), nanos);
}

std::tm Time::Local() const {
  std::tm tm{};
  std::time_t s = static_cast<std::time_t>(seconds_);
  localtime_r(&s, &tm);
  return tm;
}

std::string Time::RFC3339() const {
  Broken b = breakDown(*this);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(b.year),
                b.month, b.day, b.hour, b.minute, b.second);
  std::string s = buf + fraction(nanos_);
  if (b.offset == 0) return s + "Z";
  // The sign is written apart, so the division works on a positive number: -12600 gives 3 and 30,
  // printed as -03:30.
  long off = b.offset < 0 ? -b.offset : b.offset;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", b.offset < 0 ? '-' : '+', off / 3600,
                off / 60 % 60);
  return s + buf;
}

std::string Time::String() const {
  Broken b = breakDown(*this);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(b.year),
                b.month, b.day, b.hour, b.minute, b.second);
  long off = b.offset < 0 ? -b.offset : b.offset;
  char zone[32];
  std::snprintf(zone, sizeof zone, " %c%02ld%02ld ", b.offset < 0 ? '-' : '+', off / 3600,
                off / 60 % 60);
  return buf + fraction(nanos_) + zone + b.zone;
}

std::optional<Time> Time::ParseRFC3339(std::string_view s) {
  auto digits = [&](std::size_t pos, std::size_t n, unsigned& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + static_cast<unsigned>(s[i] - '0');
    }
    return true;
  };
  unsigned year, month, day, hour, minute, second;
  // The length is tested before the fixed positions are read; 20 is the 19 characters up to the
  // seconds plus at least a Z.
  if (!digits(0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(5, 2, month) || s[7] != '-' ||
      !digits(8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(11, 2, hour) ||
      s[13] != ':' || !digits(14, 2, minute) || s[16] != ':' || !digits(17, 2, second))
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
    return std::nullopt;
  std::size_t pos = 19;
  std::uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    std::size_t n = pos - start;
    if (n == 0 || n > 9) return std::nullopt;
    // Pads to nine digits, so ".25" gives 250000000.
    for (std::size_t i = 0; i < 9; ++i)
      nanos = nanos * 10 + (i < n ? static_cast<std::uint32_t>(s[start + i] - '0') : 0);
  }
  long offset = 0;
  // A Z must be the last character and leaves the offset at zero; a numeric offset must fill
  // exactly the last six.
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z') && pos + 1 == s.size()) {
  } else if (pos + 6 == s.size() && (s[pos] == '+' || s[pos] == '-') && s[pos + 3] == ':') {
    unsigned oh, om;
    if (!digits(pos + 1, 2, oh) || !digits(pos + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset = (s[pos] == '-' ? -1 : 1) * static_cast<long>(oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  return Time::FromUnix(FromUTC(year, month, day, hour, minute, second).UnixSeconds() - offset,
                        nanos);
}

Time Now() {
  if (clockSet.load(std::memory_order_acquire)) {
    // May be null although the flag was seen set, when SetClock restores the system clock in
    // between; the system clock then answers.
    if (Clock c = setClock.load(); c && *c) return (*c)();
  }
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return Time::FromUnix(ns / 1000000000, static_cast<std::uint32_t>(ns % 1000000000));
}

void SetClock(std::function<Time()> c) {
  bool real = !c;
  // Stored before the flag, whose release pairs with the acquire in Now, so a thread that sees the
  // flag set finds this clock or a later one.
  setClock.store(real ? nullptr : std::make_shared<const std::function<Time()>>(std::move(c)));
  clockSet.store(!real, std::memory_order_release);
}

}  // namespace base
