/*
 * Turns the stored week, people, rooms and activities into the engine's model, and the engine's
 * placements back into rows. Load checks the week first, then settles the names, then cuts
 * activities into numbered lessons, and adds the stored constraints last, since those refer to
 * names and lesson ids made earlier. The vector of lessons grows in step with the model's
 * activities, so id n stands at index n - 1; Store, Locked and LessonID all rest on that. A bad
 * week or constraint ends Load with an error, while an activity lacking its class or subject is
 * only noted as skipped.
 */
#include "core/timetabling/school.h"

#include <algorithm>
#include <charconv>
#include <set>

#include <fmt/format.h>

#include "timetable/generator.h"

namespace timetabling {
namespace {

using timetable::Kind;

// The engine keeps a day's figures in arrays of this size.
constexpr int kMostDays = 64, kMostPeriods = 64;

}  // namespace

// Empty items are kept, so "Lun,,Mar" gives three items and "Lun," gives two. CheckWeek can then
// report a day without a name, and period times keep their positions.
std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::size_t from = 0;
  for (;;) {
    std::size_t comma = text.find(',', from);
    // On the last item comma is npos, and substr cuts the oversized count down to what is left of
    // the text.
    std::string_view item = text.substr(from, comma - from);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    out.emplace_back(item);
    if (comma == std::string_view::npos) return out;
    from = comma + 1;
  }
}

namespace {

// How a stored constraint's kind becomes the engine's: what it concerns, the kind for one
// teacher, class or activity, and for a teacher kind the kind for every teacher (a class
// kind naming no class is given to each class; `all` is unused there).
struct KindMap {
  std::string_view name;
  enum Of { Teacher, Class, Activity } of;
  Kind one;
  Kind all;
};

// The first column is the text stored with a constraint, so renaming an entry makes Load fail on
// rows that still hold the old name. Kind::Other in the last column is a filler that Load does not
// read for class and activity kinds.
const KindMap kKinds[] = {
    {"teacher_max_hours_daily", KindMap::Teacher, Kind::TeacherMaxHoursDaily, Kind::TeachersMaxHoursDaily},
    {"teacher_max_days_per_week", KindMap::Teacher, Kind::TeacherMaxDaysPerWeek, Kind::TeachersMaxDaysPerWeek},
    {"teacher_min_days_per_week", KindMap::Teacher, Kind::TeacherMinDaysPerWeek, Kind::TeachersMinDaysPerWeek},
    {"teacher_max_gaps_per_week", KindMap::Teacher, Kind::TeacherMaxGapsPerWeek, Kind::TeachersMaxGapsPerWeek},
    {"teacher_max_gaps_per_day", KindMap::Teacher, Kind::TeacherMaxGapsPerDay, Kind::TeachersMaxGapsPerDay},
    {"teacher_max_hours_continuously", KindMap::Teacher, Kind::TeacherMaxHoursContinuously,
     Kind::TeachersMaxHoursContinuously},
    {"class_max_gaps_per_week", KindMap::Class, Kind::StudentsSetMaxGapsPerWeek, Kind::Other},
    {"class_min_hours_daily", KindMap::Class, Kind::StudentsSetMinHoursDaily, Kind::Other},
    {"class_max_hours_daily", KindMap::Class, Kind::StudentsSetMaxHoursDaily, Kind::Other},
    {"activity_min_days", KindMap::Activity, Kind::MinDaysBetweenActivities, Kind::Other},
    {"activity_ends_day", KindMap::Activity, Kind::ActivityEndsStudentsDay, Kind::Other},
    {"activity_preferred_room", KindMap::Activity, Kind::ActivityPreferredRoom, Kind::Other},
};

// The pointer leads into the static table and stays valid; nullptr means the name is not a known
// kind.
const KindMap* kindNamed(std::string_view name) {
  for (const KindMap& k : kKinds)
    if (k.name == name) return &k;
  return nullptr;
}

// Names unique among `taken`: a second "Rossi Anna" becomes "Rossi Anna (12)".
std::string uniqueName(std::string name, std::uint64_t id, std::set<std::string>& taken) {
  // An empty name gets the id too, so the record with id 7 becomes " (7)" and can still be
  // referred to by name.
  if (name.empty() || taken.count(name)) name += fmt::format(" ({})", id);
  taken.insert(name);
  return name;
}

template <class T>
std::map<std::uint64_t, T> byID(std::vector<T> records) {
  std::map<std::uint64_t, T> out;
  for (T& r : records) out.emplace(r.ID, std::move(r));
  return out;
}

}  // namespace

Week WeekOf(const orm::TimetableWeek& stored) {
  Week w;
  w.days = SplitList(stored.Days);
  if (w.days.empty()) w.days = {"Lun", "Mar", "Mer", "Gio", "Ven"};
  // The cap is applied before narrowing, so a huge stored number cannot wrap round to a plausible
  // one. It is still far above kMostPeriods, so CheckWeek refuses such a week instead of quietly
  // shortening it.
  if (stored.Periods > 0) w.periods = static_cast<int>(std::min<std::int64_t>(stored.Periods, 1000));
  w.periodTimes = SplitList(stored.PeriodTimes);
  if (stored.MaxLessonHours > 0)
    w.maxLessonHours = static_cast<int>(std::min<std::int64_t>(stored.MaxLessonHours, 1000));
  return w;
}

base::Result<Week> LoadWeek(const orm::DB& db) {
  orm::TimetableWeek stored;
  // A missing row is not a failure: `stored` stays as constructed and WeekOf fills in the
  // defaults. Other database errors are passed on.
  base::Error err = db.First(stored, 1);
  if (err && !orm::IsRecordNotFound(err)) return err;
  return WeekOf(stored);
}

// Returns the first problem found. Load relies on a pass here: it indexes the period times by
// period, and the engine's arrays have fixed sizes.
std::string CheckWeek(const Week& w) {
  if (w.days.empty()) return "the week has no days";
  if (static_cast<int>(w.days.size()) > kMostDays)
    return fmt::format("a week has at most {} days", kMostDays);
  std::set<std::string> seen;
  for (const std::string& d : w.days) {
    if (d.empty()) return "a day has no name";
    if (!seen.insert(d).second) return fmt::format("the day {} is named twice", d);
  }
  if (w.periods < 1 || w.periods > kMostPeriods)
    return fmt::format("a day has from 1 to {} periods", kMostPeriods);
  if (!w.periodTimes.empty() && static_cast<int>(w.periodTimes.size()) != w.periods)
    return fmt::format("{} period times for {} periods", w.periodTimes.size(), w.periods);
  if (w.maxLessonHours < 1) return "a lesson lasts at least one hour";
  return "";
}

// One bad part voids the whole text: "2+x", "2+" and "2+0" all give an empty list, which
// SplitHours takes as no split of its own.
std::vector<int> ParseSplit(std::string_view text) {
  std::vector<int> out;
  std::size_t from = 0;
  for (;;) {
    std::size_t plus = text.find('+', from);
    std::string_view part = text.substr(from, plus - from);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    int n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // from_chars stops at the first character it cannot use, so the check on `end` is what refuses
    // "2h". The limit of 1000 per part also keeps absurd lengths out of the sum.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() || n < 1 || n > 1000)
      return {};
    out.push_back(n);
    if (plus == std::string_view::npos) return out;
    from = plus + 1;
  }
}

std::vector<int> SplitHours(std::int64_t hours, std::string_view own, int maxLessonHours) {
  if (hours <= 0) return {};
  std::vector<int> lengths = ParseSplit(own);
  std::int64_t sum = 0;
  for (int n : lengths) sum += n;
  // The own split counts only if it still adds up, so "2+1" is dropped once the activity has 5
  // hours. A valid one keeps its written order: "1+2+2" stays as it is.
  if (!lengths.empty() && sum == hours) return lengths;
  lengths.clear();
  // At least 1, or the loop below would never use up the hours. With 5 hours and at most 2 per
  // lesson, `left` goes 5, 3, 1 and the lengths are 2, 2, 1.
  const int most = std::max(1, maxLessonHours);
  for (std::int64_t left = hours; left > 0; left -= most)
    lengths.push_back(static_cast<int>(std::min<std::int64_t>(left, most)));
  return lengths;
}

const std::vector<std::string>& ConstraintKinds() {
  // Built once from kKinds, in table order, so the names offered and the names Load accepts cannot
  // drift apart.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const KindMap& k : kKinds) out.emplace_back(k.name);
    return out;
  }();
  return names;
}

int School::LessonID(std::uint64_t activity, int index) const {
  // Ids count from 1, which leaves 0 free to mean that no such lesson exists; callers must test
  // for it before subtracting one.
  for (std::size_t i = 0; i < lessons.size(); ++i)
    if (lessons[i].activity == activity && lessons[i].index == index) return static_cast<int>(i) + 1;
  return 0;
}

std::vector<orm::TimetableLesson> School::Store(const timetable::Timetable& placements,
                                                std::uint64_t runID,
                                                const timetable::Timetable& locked) const {
  // The engine ids that were locked going into the run. A placement's row is marked locked by its
  // id alone, not by comparing its slot with the locked one.
  std::set<int> held;
  for (const timetable::Placement& p : locked) held.insert(p.activity);
  std::vector<orm::TimetableLesson> rows;
  rows.reserve(placements.size());
  for (const timetable::Placement& p : placements) {
    // The id is used as an index just below, so one outside 1 to lessons.size() is passed over.
    if (p.activity < 1 || p.activity > static_cast<int>(lessons.size())) continue;
    const Lesson& l = lessons[static_cast<std::size_t>(p.activity - 1)];
    orm::TimetableLesson row;
    row.RunID = runID;
    row.ActivityID = l.activity;
    row.Index = l.index;
    row.Duration = l.duration;
    row.Day = p.start.day;
    row.Period = p.start.hour;
    row.Room = p.room;
    row.Locked = held.count(p.activity) > 0;
    rows.push_back(std::move(row));
  }
  return rows;
}

timetable::Timetable School::Locked(const std::vector<orm::TimetableLesson>& stored) const {
  timetable::Timetable out;
  for (const orm::TimetableLesson& row : stored) {
    if (!row.Locked) continue;
    // Rows are matched by stored activity and index, not by engine id, because engine ids are
    // handed out afresh at each Load and shift when activities are added or removed.
    int id = LessonID(row.ActivityID, static_cast<int>(row.Index));
    // A lesson whose activity changed length since no longer fits where it was put.
    if (id == 0 || lessons[static_cast<std::size_t>(id - 1)].duration != row.Duration) continue;
    out.push_back({.activity = id,
                   .start = {static_cast<int>(row.Day), static_cast<int>(row.Period)},
                   .room = row.Room});
  }
  return out;
}

base::Result<School> Load(const orm::DB& db) {
  School s;
  auto week = LoadWeek(db);
  if (!week) return week.error();
  s.week = std::move(*week);
  if (std::string wrong = CheckWeek(s.week); !wrong.empty()) return base::Error(wrong);

  std::vector<orm::Teacher> teacherList;
  std::vector<orm::Class> classList;
  std::vector<orm::Subject> subjectList;
  std::vector<orm::Activity> activities;
  std::vector<orm::TimetableSplit> splits;
  std::vector<orm::TimetableUnavailability> unavailable;
  std::vector<orm::TimetableRoom> rooms;
  std::vector<orm::TimetableConstraint> constraints;
  // All the reads run while the list is being built, before the first error is looked at; the
  // earliest in the list is the one returned.
  for (base::Error err : {db.Find(teacherList), db.Find(classList), db.Find(subjectList),
                          db.Find(activities), db.Find(splits), db.Find(unavailable),
                          db.Find(rooms), db.Find(constraints)})
    if (err) return err;

  timetable::Model& m = s.model;
  m.days = s.week.days;
  for (int p = 0; p < s.week.periods; ++p)
    m.hours.push_back(s.week.periodTimes.empty() ? std::to_string(p + 1)
                                                 : s.week.periodTimes[static_cast<std::size_t>(p)]);

  // The model refers to teachers, classes, subjects and rooms by name, so names must differ within
  // each sort. The set is cleared between sorts, as a class and a subject may share a name.
  std::set<std::string> taken;
  std::map<std::uint64_t, std::string> teachers, classes, subjects;
  for (const orm::Teacher& t : teacherList) {
    // The maps hold the final names, suffix included. Later steps must take names from them and
    // not from the records, or a constraint could point at a namesake.
    teachers[t.ID] = uniqueName(t.Surname.empty() ? t.Name : t.Surname + " " + t.Name, t.ID, taken);
    m.teachers.push_back({.name = teachers[t.ID], .targetHours = static_cast<int>(t.Hours)});
  }
  taken.clear();
  for (const orm::Class& c : classList) {
    classes[c.ID] = uniqueName(c.Name, c.ID, taken);
    m.years.push_back({.name = classes[c.ID]});
  }
  taken.clear();
  for (const orm::Subject& sub : subjectList) {
    subjects[sub.ID] = uniqueName(sub.Name, sub.ID, taken);
    m.subjects.push_back({.name = subjects[sub.ID]});
  }
  taken.clear();
  std::set<std::string> roomNames;
  for (const orm::TimetableRoom& r : rooms) {
    m.rooms.push_back({.name = uniqueName(r.Name, r.ID, taken), .capacity = static_cast<int>(r.Capacity)});
    roomNames.insert(m.rooms.back().name);
  }

  std::map<std::uint64_t, std::string> ownSplit;
  for (const orm::TimetableSplit& sp : splits) ownSplit[sp.ActivityID] = sp.Lessons;

  m.constraints.push_back({.kind = Kind::BasicCompulsoryTime});
  // The space constraint is added only when rooms are recorded.
  if (!m.rooms.empty()) m.constraints.push_back({.kind = Kind::BasicCompulsorySpace});

  // Each activity's lessons, and the model ids of them by stored activity.
  std::map<std::uint64_t, std::vector<int>> lessonsOf;
  std::map<std::uint64_t, std::uint64_t> classOf;
  // Gathered before the activities are walked, because the default spacing is added in that loop
  // and must give way to a stored one, whatever its weight.
  std::set<std::uint64_t> withOwnMinDays;
  for (const orm::TimetableConstraint& c : constraints)
    if (c.Kind == "activity_min_days") withOwnMinDays.insert(c.ActivityID);
  for (const orm::Activity& a : activities) {
    if (a.Hours <= 0) continue;
    if (!classes.count(a.ClassID)) {
      s.skipped.push_back(fmt::format("{} has no class", a.Name));
      continue;
    }
    if (!subjects.count(a.SubjectID)) {
      s.skipped.push_back(fmt::format("{} has no subject", a.Name));
      continue;
    }
    // An activity without a split row gets an empty string from the map, which leads SplitHours to
    // its even split.
    std::vector<int> lengths = SplitHours(a.Hours, ownSplit[a.ID], s.week.maxLessonHours);
    // The id of this activity's first lesson, which also names the group. With 3 lessons already
    // made, a 2+2+1 activity gets ids 4, 5 and 6, all with group 4; a single lesson has group 0.
    const int first = static_cast<int>(s.lessons.size()) + 1;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      timetable::Activity lesson{.id = static_cast<int>(s.lessons.size()) + 1,
                                 .groupId = lengths.size() > 1 ? first : 0,
                                 .subject = subjects[a.SubjectID],
                                 .students = {classes[a.ClassID]},
                                 .duration = lengths[i],
                                 .totalDuration = static_cast<int>(a.Hours),
                                 .comments = a.Name};
      // Unlike a missing class or subject, a missing teacher does not drop the activity; its
      // lessons go in with no teacher.
      if (teachers.count(a.TeacherID)) lesson.teachers = {teachers[a.TeacherID]};
      m.activities.push_back(std::move(lesson));
      // Must stay paired with the push to m.activities above: skipping either one would shift the
      // ids of all later lessons.
      s.lessons.push_back({.activity = a.ID, .index = static_cast<int>(i), .duration = lengths[i]});
      lessonsOf[a.ID].push_back(first + static_cast<int>(i));
    }
    classOf[a.ID] = a.ClassID;
    // The lessons of one activity go on different days unless the office says otherwise:
    // a strong preference, as schools usually set it.
    if (lengths.size() > 1 && !withOwnMinDays.count(a.ID))
      m.constraints.push_back({.kind = Kind::MinDaysBetweenActivities, .weight = 95,
                               .activities = lessonsOf[a.ID], .value = 1, .flag = true});
  }

  // Slots are gathered by name so that each teacher or class ends up with one constraint listing
  // all its slots.
  std::map<std::string, std::vector<timetable::Slot>> teacherOff, classOff;
  for (const orm::TimetableUnavailability& u : unavailable) {
    if (u.Day < 0 || u.Day >= static_cast<int>(m.days.size()) || u.Period < 0 ||
        u.Period >= s.week.periods)
      continue;  // outside the week as it is now set
    timetable::Slot slot{static_cast<int>(u.Day), static_cast<int>(u.Period)};
    if (teachers.count(u.TeacherID)) teacherOff[teachers[u.TeacherID]].push_back(slot);
    if (classes.count(u.ClassID)) classOff[classes[u.ClassID]].push_back(slot);
  }
  for (auto& [name, slots] : teacherOff)
    m.constraints.push_back({.kind = Kind::TeacherNotAvailableTimes, .teacher = name, .slots = slots});
  for (auto& [name, slots] : classOff)
    m.constraints.push_back({.kind = Kind::StudentsSetNotAvailableTimes, .students = name, .slots = slots});

  for (const orm::TimetableConstraint& c : constraints) {
    const KindMap* k = kindNamed(c.Kind);
    if (!k) return base::Error(fmt::format("constraint {}: unknown kind \"{}\"", c.ID, c.Kind));
    // Written as a negated range so that a NaN weight, which fails both comparisons, is refused
    // too.
    if (!(c.Weight > 0 && c.Weight <= 100))
      return base::Error(fmt::format("constraint {}: the weight is from above 0 to 100", c.ID));
    timetable::Constraint one{.kind = k->one, .weight = c.Weight, .value = static_cast<int>(c.Value)};
    switch (k->of) {
      case KindMap::Teacher:
        // Id 0 means every teacher and becomes a single constraint of the `all` kind. A nonzero id
        // not among the loaded teachers adds nothing and raises no error.
        if (c.TeacherID == 0) {
          one.kind = k->all;
          m.constraints.push_back(one);
        } else if (teachers.count(c.TeacherID)) {
          one.teacher = teachers[c.TeacherID];
          m.constraints.push_back(one);
        }
        break;
      case KindMap::Class:
        // Class id 0 adds a copy for each class, and another id adds one for that class, or none
        // if it was not loaded.
        for (const auto& [id, name] : classes) {
          if (c.ClassID != 0 && c.ClassID != id) continue;
          one.students = name;
          m.constraints.push_back(one);
        }
        break;
      case KindMap::Activity: {
        auto lessons = lessonsOf.find(c.ActivityID);
        // An activity that was skipped or has no hours has no lessons here, so its constraint is
        // dropped, before any check of its room.
        if (lessons == lessonsOf.end()) break;
        one.activities = lessons->second;
        if (k->one == Kind::MinDaysBetweenActivities) one.flag = true;
        if (k->one == Kind::ActivityPreferredRoom) {
          // Compared with the names as made unique above, so a second room "Lab" with id 4 is
          // found only as "Lab (4)".
          if (!roomNames.count(c.Room))
            return base::Error(fmt::format("constraint {}: there is no room \"{}\"", c.ID, c.Room));
          one.room = c.Room;
          // One constraint per lesson, each listing a single id: a 2+1+1 activity gets three.
          for (int l : lessons->second) {
            one.activities = {l};
            m.constraints.push_back(one);
          }
          break;
        }
        m.constraints.push_back(one);
        break;
      }
    }
  }
  return s;
}

}  // namespace timetabling
