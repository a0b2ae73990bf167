/*
 * Checks how Teacher::Balance compares current hours with weekly hours.
 */
#include <gtest/gtest.h>

#include "orm/entities.h"

namespace {

TEST(TeacherTest, BalanceOfCurrentAgainstWeeklyHours) {
  struct Case {
    std::int64_t hours, curr;
    std::string state;
    std::int64_t difference;
  };
  // The difference is a distance without sign: -3 against 4 is 7 under. Weekly hours of 0 or -2
  // give "unset" and 0, even with 5 current hours.
  const Case cases[] = {
      {18, 21, "over", 3}, {18, 12, "under", 6}, {18, 18, "exact", 0}, {18, 0, "under", 18},
      {0, 5, "unset", 0},  {-2, 0, "unset", 0},  {4, -3, "under", 7},
  };
  for (const Case& c : cases) {
    orm::Teacher t;
    t.Hours = c.hours;
    t.CurrHours = c.curr;
    orm::HoursBalance b = t.Balance();
    EXPECT_EQ(b.State, c.state) << c.curr << " / " << c.hours;
    EXPECT_EQ(b.Difference, c.difference) << c.curr << " / " << c.hours;
  }
}

}  // namespace
