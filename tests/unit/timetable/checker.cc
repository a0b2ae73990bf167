/*
 * Judges a finished timetable by its own count: it marks the placed lessons in day-by-hour grids
 * for teachers, smallest students sets and rooms, and reads the rules off grids and placements.
 * The constructor does all the work, and its steps build on each other: students sets, placements,
 * clashes, off periods and at last the constraints. Broken constraints go through count, which
 * makes hard lines of them from weight 100 up and a weighted soft sum below that. Check runs this
 * once and hands out the report.
 */
#include "unit/timetable/checker.h"

#include <fmt/core.h>

#include <algorithm>
#include <map>
#include <set>

namespace checker {
namespace {

using namespace timetable;

using Grid = std::vector<std::vector<int>>;  // [day][hour] -> lessons there

// Keeps a reference to the model and pointers into its activities, so the model must outlive it.
class Checker {
 public:
  Checker(const Model& m, const Timetable& t)
      : m_(m), D_(int(m.days.size())), H_(int(m.hours.size())) {
    // Maps each name to the undivided sets below it. A year 1 with a group 1A, split into X and Y,
    // and an unsplit group 1B gives 1 -> {X, Y, 1B}, 1A -> {X, Y} and 1B -> {1B}. The references
    // stay valid while entries are added, as std::map does not move its elements.
    for (const Year& y : m.years) {
      std::set<std::string>& year = sets_[y.name];
      if (y.groups.empty()) year.insert(y.name);
      for (const Group& g : y.groups) {
        std::set<std::string>& group = sets_[g.name];
        if (g.subgroups.empty()) group.insert(g.name);
        for (const Subgroup& s : g.subgroups) {
          group.insert(s.name);
          sets_[s.name].insert(s.name);
        }
        year.insert(group.begin(), group.end());
      }
    }
    for (const Activity& a : m.activities)
      if (a.active) activities_[a.id] = &a;
    for (const Placement& p : t) {
      if (!activities_.count(p.activity)) {
        hard(fmt::format("activity {} is placed but not active or not in the school", p.activity));
        continue;
      }
      // The first placement is the one kept and checked further; a second one is reported and
      // otherwise ignored.
      if (!placed_.emplace(p.activity, p).second)
        hard(fmt::format("activity {} is placed twice", p.activity));
    }
    for (auto& [id, a] : activities_) {
      auto p = placed_.find(id);
      if (p == placed_.end()) {
        hard(fmt::format("activity {} is not placed", id));
        continue;
      }
      Slot s = p->second.start;
      // With 6 hours a day, a lesson of 2 starting at hour 5 would need 7. mark and the later
      // checks index the grids without a bounds test, so a placement that fails here is taken out
      // before they see it.
      if (s.day < 0 || s.day >= D_ || s.hour < 0 || s.hour + a->duration > H_) {
        hard(fmt::format("activity {} does not fit in the day", id));
        placed_.erase(p);
        continue;
      }
      for (const std::string& t : a->teachers) mark(teachers_, t, s, a->duration);
      // The union holds a set once, so an activity listed for both a year and one of its groups
      // does not clash with itself.
      for (const std::string& n : smallestOf(*a)) mark(students_, n, s, a->duration);
      if (!p->second.room.empty()) mark(rooms_, p->second.room, s, a->duration);
    }
    for (auto* grids : {&teachers_, &students_, &rooms_})
      for (auto& [name, g] : *grids)
        for (int d = 0; d < D_; ++d)
          for (int h = 0; h < H_; ++h)
            for (int extra = 1; extra < g[d][h]; ++extra)
              hard(fmt::format("{} has {} lessons at once on day {} hour {}", name, g[d][h], d, h));
    // Off periods (breaks, and a resource's unavailable periods that must hold) are no gaps.
    for (const Constraint& c : m.constraints) {
      // All off periods are gathered before the first constraint is checked, because gapsOn reads
      // them and a gap rule may come earlier in the list than the break that excuses the gap.
      if (!c.active || c.weight <= 0) continue;
      if (c.kind == Kind::BreakTimes)
        for (const Slot& s : c.slots) breaks_.insert(s);
      // Below weight 100 the period may still be used, so a hole there counts as a gap.
      if (c.weight >= 100 && c.kind == Kind::TeacherNotAvailableTimes)
        for (const Slot& s : c.slots) off_[c.teacher].insert(s);
      if (c.weight >= 100 && c.kind == Kind::StudentsSetNotAvailableTimes)
        for (const std::string& n : sets_[c.students])
          for (const Slot& s : c.slots) off_[n].insert(s);
    }
    for (const auto& [id, p] : placed_)
      for (int k = 0; k < activities_[id]->duration; ++k)
        if (breaks_.count({p.start.day, p.start.hour + k}))
          hard(fmt::format("activity {} is in a break", id));
    for (const Constraint& c : m.constraints)
      if (c.active && c.weight > 0) check(c);
  }

  Report report;

 private:
  void hard(std::string line) { report.hard.push_back(std::move(line)); }

  // A zero or negative number means the rule holds, so callers may pass a plain difference such as
  // days used minus days allowed. From weight 100 up each break adds a line of its own; below, two
  // breaks at weight 50 share one line and add 1 to the soft sum.
  void count(const Constraint& c, int broken, const std::string& about) {
    if (broken <= 0) return;
    std::string line = fmt::format("{} x{} ({})", about, broken, c.weight);
    if (c.weight >= 100) {
      for (int i = 0; i < broken; ++i) hard(line);
    } else {
      report.soft += broken * c.weight / 100;
      report.softLines.push_back(line);
    }
  }

  std::set<std::string> smallestOf(const Activity& a) {
    std::set<std::string> out;
    for (const std::string& s : a.students) out.insert(sets_[s].begin(), sets_[s].end());
    return out;
  }

  void mark(std::map<std::string, Grid>& grids, const std::string& name, Slot s, int duration) {
    Grid& g = grids[name];
    if (g.empty()) g.assign(std::size_t(D_), std::vector<int>(std::size_t(H_), 0));
    for (int k = 0; k < duration; ++k) ++g[s.day][s.hour + k];
  }

  // Gives a copy, all zero for a name without lessons, so rules about too few hours or days still
  // apply to it.
  Grid grid(std::map<std::string, Grid>& grids, const std::string& name) {
    auto it = grids.find(name);
    if (it != grids.end()) return it->second;
    return Grid(std::size_t(D_), std::vector<int>(std::size_t(H_), 0));
  }

  int hoursOn(const Grid& g, int d) {
    return int(std::count_if(g[d].begin(), g[d].end(), [](int n) { return n > 0; }));
  }
  int firstOn(const Grid& g, int d) {
    for (int h = 0; h < H_; ++h)
      if (g[d][h]) return h;
    return -1;
  }
  int lastOn(const Grid& g, int d) {
    for (int h = H_ - 1; h >= 0; --h)
      if (g[d][h]) return h;
    return -1;
  }
  int gapsOn(const Grid& g, int d, const std::string& name) {
    int gaps = 0;
    // On a free day firstOn gives -1, so h begins at 0 and h >= 1 ends the loop at once. With
    // lessons at hours 1 and 4 and a break at 2, hour 3 is the one gap.
    for (int h = firstOn(g, d) + 1; h >= 1 && h < lastOn(g, d); ++h)
      if (!g[d][h] && !breaks_.count({d, h}) && !off_[name].count({d, h})) ++gaps;
    return gaps;
  }

  // The week rules of one teacher or smallest students set.
  void weekRule(const Constraint& c, const std::string& name, const Grid& g) {
    int v = 0;
    int busyDays = 0, gaps = 0;
    for (int d = 0; d < D_; ++d) {
      busyDays += hoursOn(g, d) > 0;
      gaps += gapsOn(g, d, name);
    }
    switch (c.kind) {
      case Kind::TeacherMaxHoursDaily:
      case Kind::TeachersMaxHoursDaily:
      case Kind::StudentsSetMaxHoursDaily:
        for (int d = 0; d < D_; ++d) v += hoursOn(g, d) > c.value;
        break;
      case Kind::TeacherMinHoursDaily:
      case Kind::StudentsMinHoursDaily:
      case Kind::StudentsSetMinHoursDaily:
        for (int d = 0; d < D_; ++d) {
          int n = hoursOn(g, d);
          // With the flag set a free day is excused; without it a day of 0 hours breaks the
          // minimum as well.
          v += n < c.value && (n > 0 || !c.flag);
        }
        break;
      case Kind::TeacherMaxDaysPerWeek:
      case Kind::TeachersMaxDaysPerWeek:
        v = busyDays - c.value;
        break;
      case Kind::TeacherMinDaysPerWeek:
      case Kind::TeachersMinDaysPerWeek:
        v = c.value - busyDays;
        break;
      case Kind::TeacherMaxGapsPerWeek:
      case Kind::TeachersMaxGapsPerWeek:
      case Kind::StudentsMaxGapsPerWeek:
      case Kind::StudentsSetMaxGapsPerWeek:
        v = gaps - c.value;
        break;
      case Kind::TeacherMaxGapsPerDay:
      case Kind::TeachersMaxGapsPerDay:
        // Cut off at zero day by day, so a day with gaps to spare does not make up for one with
        // too many.
        for (int d = 0; d < D_; ++d) v += std::max(0, gapsOn(g, d, name) - c.value);
        break;
      case Kind::TeacherMaxHoursContinuously:
      case Kind::TeachersMaxHoursContinuously:
        for (int d = 0; d < D_; ++d) {
          int run = 0;
          for (int h = 0; h < H_; ++h) {
            run = g[d][h] ? run + 1 : 0;
            // A run is counted once, where it grows past the limit.
            v += run == c.value + 1;
          }
        }
        break;
      case Kind::TeacherIntervalMaxDaysPerWeek:
      case Kind::StudentsSetIntervalMaxDaysPerWeek: {
        int days = 0;
        for (int d = 0; d < D_; ++d) {
          bool busy = false;
          // The interval leaves out its end hour: from 2 to 4 means hours 2 and 3.
          for (int h = c.intervalStart; h < c.intervalEnd && h < H_; ++h) busy = busy || g[d][h];
          days += busy;
        }
        v = days - c.value;
        break;
      }
      // Hours count from 0, so f == 1 is a start at the second hour. Up to c.value such days are
      // allowed, and a later start counts whatever the limit: days beginning at 0, 1, 1 and 2 with
      // a limit of 1 give 2 breaks. A free day has -1 and counts as neither.
      case Kind::StudentsEarlyMaxBeginningsAtSecondHour: {
        int second = 0;
        for (int d = 0; d < D_; ++d) {
          int f = firstOn(g, d);
          second += f == 1;
          v += f > 1;
        }
        v += std::max(0, second - c.value);
        break;
      }
      default:
        break;
    }
    count(c, v, fmt::format("{} {}", name, int(c.kind)));
  }

  std::vector<const Placement*> placedOf(const std::vector<int>& ids) {
    std::vector<const Placement*> out;
    for (int id : ids)
      if (placed_.count(id)) out.push_back(&placed_[id]);
    return out;
  }

  int duration(const Placement& p) { return activities_[p.activity]->duration; }

  // An empty field of the constraint lets anything through. Names are compared as the activity
  // lists them, so a constraint on a year does not match an activity given to one of its groups.
  bool matches(const Constraint& c, const Activity& a) {
    auto has = [](const std::vector<std::string>& v, const std::string& x) {
      return std::find(v.begin(), v.end(), x) != v.end();
    };
    return (c.teacher.empty() || has(a.teachers, c.teacher)) &&
           (c.students.empty() || has(a.students, c.students)) &&
           (c.subject.empty() || a.subject == c.subject) &&
           (c.activityTag.empty() || has(a.tags, c.activityTag)) &&
           (!c.duration || a.duration == *c.duration);
  }

  // A negative day or hour in an allowed slot matches any: {-1, 2} allows hour 2 on all days.
  bool startAllowed(const Constraint& c, Slot s) {
    return std::any_of(c.slots.begin(), c.slots.end(), [&](Slot p) {
      return (p.day < 0 || p.day == s.day) && (p.hour < 0 || p.hour == s.hour);
    });
  }

  void preferredTime(const Constraint& c, const Placement& p, bool wholeLesson) {
    bool ok = true;
    // Starting time rules look at the first hour alone, time slot rules at the whole lesson: if
    // hour 3 is the one allowed, a two-hour lesson there passes the first and fails the second.
    for (int k = 0; k < (wholeLesson ? duration(p) : 1); ++k)
      ok = ok && startAllowed(c, {p.start.day, p.start.hour + k});
    count(c, !ok, fmt::format("activity {} at a time it should not be", p.activity));
  }

  // The member function passed as about picks the activities the rule is for.
  void preferredRoom(const Constraint& c, const std::vector<std::string>& rooms,
                     bool (Checker::*about)(const Constraint&, const Activity&)) {
    for (const auto& [id, p] : placed_) {
      if (!(this->*about)(c, *activities_[id])) continue;
      bool ok = std::find(rooms.begin(), rooms.end(), p.room) != rooms.end();
      count(c, !ok, fmt::format("activity {} in room '{}'", id, p.room));
    }
  }
  bool bySubject(const Constraint& c, const Activity& a) {
    return (c.subject.empty() || a.subject == c.subject) &&
           (c.activityTag.empty() ||
            std::find(a.tags.begin(), a.tags.end(), c.activityTag) != a.tags.end());
  }
  bool byId(const Constraint& c, const Activity& a) {
    return std::find(c.activities.begin(), c.activities.end(), a.id) != c.activities.end();
  }

  // The caller keeps out inactive constraints and those without a positive weight. A kind with no
  // case here adds nothing, and one judged by weekRule needs a case in both switches.
  void check(const Constraint& c) {
    switch (c.kind) {
      case Kind::TeacherNotAvailableTimes:
      case Kind::StudentsSetNotAvailableTimes:
      case Kind::RoomNotAvailableTimes: {
        std::vector<std::pair<std::string, Grid>> who;
        if (c.kind == Kind::TeacherNotAvailableTimes)
          who.push_back({c.teacher, grid(teachers_, c.teacher)});
        if (c.kind == Kind::RoomNotAvailableTimes) who.push_back({c.room, grid(rooms_, c.room)});
        if (c.kind == Kind::StudentsSetNotAvailableTimes)
          for (const std::string& n : sets_[c.students]) who.push_back({n, grid(students_, n)});
        std::set<Slot> slots(c.slots.begin(), c.slots.end());
        for (auto& [name, g] : who) {
          int v = 0;
          // Adds the number of lessons, so two at once in a closed period count twice; the set
          // keeps a slot listed twice from doubling that.
          for (Slot s : slots) v += g[s.day][s.hour];
          count(c, v, name + " busy when not available");
        }
        return;
      }
      case Kind::TeacherMaxHoursDaily:
      case Kind::TeacherMinHoursDaily:
      case Kind::TeacherMaxDaysPerWeek:
      case Kind::TeacherMinDaysPerWeek:
      case Kind::TeacherMaxGapsPerWeek:
      case Kind::TeacherMaxGapsPerDay:
      case Kind::TeacherMaxHoursContinuously:
      case Kind::TeacherIntervalMaxDaysPerWeek:
        return weekRule(c, c.teacher, grid(teachers_, c.teacher));
      case Kind::TeachersMaxHoursDaily:
      case Kind::TeachersMaxDaysPerWeek:
      case Kind::TeachersMinDaysPerWeek:
      case Kind::TeachersMaxGapsPerWeek:
      case Kind::TeachersMaxGapsPerDay:
      case Kind::TeachersMaxHoursContinuously:
        for (const Teacher& t : m_.teachers) weekRule(c, t.name, grid(teachers_, t.name));
        return;
      case Kind::StudentsSetMaxGapsPerWeek:
      case Kind::StudentsSetMinHoursDaily:
      case Kind::StudentsSetMaxHoursDaily:
      case Kind::StudentsSetIntervalMaxDaysPerWeek:
        for (const std::string& n : sets_[c.students]) weekRule(c, n, grid(students_, n));
        return;
      case Kind::StudentsMaxGapsPerWeek:
      case Kind::StudentsEarlyMaxBeginningsAtSecondHour:
      case Kind::StudentsMinHoursDaily: {
        // A smallest set appears under its year, its group and its own name; the union has it
        // judged once.
        std::set<std::string> all;
        for (auto& [name, set] : sets_) all.insert(set.begin(), set.end());
        for (const std::string& n : all) weekRule(c, n, grid(students_, n));
        return;
      }
      case Kind::MinDaysBetweenActivities:
      case Kind::MinGapsBetweenActivities:
      case Kind::ActivitiesSameStartingTime: {
        std::vector<const Placement*> ps = placedOf(c.activities);
        for (std::size_t i = 0; i < ps.size(); ++i)
          for (std::size_t j = i + 1; j < ps.size(); ++j) {
            const Placement& a = *ps[i];
            const Placement& b = *ps[j];
            bool sameDay = a.start.day == b.start.day;
            bool adjacent = sameDay && (a.start.hour + duration(a) == b.start.hour ||
                                        b.start.hour + duration(b) == a.start.hour);
            int v = 0;
            if (c.kind == Kind::MinDaysBetweenActivities) {
              // Both parts can count: for two lessons on one day that do not touch, with the flag
              // set and a minimum of 1 day, v is 2.
              v = (std::abs(a.start.day - b.start.day) < c.value) +
                  (sameDay && c.flag && !adjacent);
            } else if (c.kind == Kind::MinGapsBetweenActivities) {
              // An early lesson at hour 1 lasting 2 and a late one at hour 4 leave 1 hour between
              // them, which breaks a minimum of 2. When both start together the difference is
              // negative.
              const Placement& early = a.start.hour < b.start.hour ? a : b;
              const Placement& late = &early == &a ? b : a;
              v = sameDay && late.start.hour - (early.start.hour + duration(early)) < c.value;
            } else {
              v = !(a.start == b.start);
            }
            count(c, v, fmt::format("activities {} and {}", a.activity, b.activity));
          }
        return;
      }
      case Kind::TwoActivitiesGrouped: {
        std::vector<const Placement*> ps = placedOf(c.activities);
        if (ps.size() < 2) return;
        const Placement& a = *ps[0];
        const Placement& b = *ps[1];
        bool ok = a.start.day == b.start.day && (a.start.hour + duration(a) == b.start.hour ||
                                                 b.start.hour + duration(b) == a.start.hour);
        count(c, !ok, fmt::format("activities {} and {} not grouped", a.activity, b.activity));
        return;
      }
      case Kind::ActivityEndsStudentsDay:
        for (const Placement* p : placedOf(c.activities)) {
          int end = p->start.hour + duration(*p);
          // Each smallest set is judged by its own day, so the rule can hold for one subgroup and
          // be broken for another.
          for (const std::string& n : smallestOf(*activities_[p->activity])) {
            Grid g = grid(students_, n);
            bool later = false;
            for (int h = end; h < H_; ++h) later = later || g[p->start.day][h];
            count(c, later, fmt::format("{} has lessons after activity {}", n, p->activity));
          }
        }
        return;
      case Kind::ActivityPreferredStartingTime:
      case Kind::ActivityPreferredStartingTimes:
      case Kind::ActivityPreferredTimeSlots:
        for (const Placement* p : placedOf(c.activities))
          preferredTime(c, *p, c.kind == Kind::ActivityPreferredTimeSlots);
        return;
      case Kind::ActivitiesPreferredStartingTimes:
      case Kind::ActivitiesPreferredTimeSlots:
        for (const auto& [id, p] : placed_)
          if (matches(c, *activities_[id]))
            preferredTime(c, p, c.kind == Kind::ActivitiesPreferredTimeSlots);
        return;
      case Kind::SubactivitiesPreferredStartingTimes: {
        std::map<int, std::vector<int>> groups;  // the matching lessons of each weekly activity
        // An activity with groupId 0 forms a group of its own. The ids come from activities_, not
        // placed_, so an unplaced lesson does not shift the numbering of the others.
        for (const auto& [id, a] : activities_)
          if (matches(c, *a)) groups[a->groupId ? a->groupId : id].push_back(id);
        for (auto& [group, ids] : groups) {
          std::sort(ids.begin(), ids.end());
          // component counts from 1 among the matching ids in ascending order: of 12, 14 and 15,
          // component 2 is 14. A group with fewer lessons is passed over.
          if (c.component >= 1 && c.component <= int(ids.size()) &&
              placed_.count(ids[c.component - 1]))
            preferredTime(c, placed_[ids[c.component - 1]], false);
        }
        return;
      }
      case Kind::ActivityPreferredRoom:
        return preferredRoom(c, {c.room}, &Checker::byId);
      case Kind::SubjectPreferredRoom:
      case Kind::ActivityTagPreferredRoom:
      case Kind::SubjectActivityTagPreferredRoom:
        return preferredRoom(c, {c.room}, &Checker::bySubject);
      case Kind::SubjectPreferredRooms:
        return preferredRoom(c, c.rooms, &Checker::bySubject);
      // Break times end here too; the constructor has dealt with them.
      default:
        return;
    }
  }

  const Model& m_;
  int D_, H_;
  std::map<std::string, std::set<std::string>> sets_;  // students set -> its smallest sets
  std::map<int, const Activity*> activities_;
  std::map<int, Placement> placed_;
  std::map<std::string, Grid> teachers_, students_, rooms_;
  std::set<Slot> breaks_;
  std::map<std::string, std::set<Slot>> off_;
};

}  // namespace

Report Check(const Model& model, const Timetable& timetable) {
  Checker c(model, timetable);
  // A plain return would copy the member, so it is moved out explicitly; the checker is not used
  // again.
  return std::move(c.report);
}

}  // namespace checker
