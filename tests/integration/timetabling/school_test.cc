// The model built from the school's stored records, and a generated timetable stored and
// read back, on a real database.
#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "core/timetabling/school.h"
#include "support/db_fixture.h"
#include "timetable/generator.h"

namespace {

using timetable::Kind;

// Stores the records a test needs through orm::currDB, which the base fixture opens on a fresh,
// migrated database for each test, so no rows carry over. The helpers that return an id check with
// EXPECT because ASSERT compiles only in functions that return void; after a failed Create the
// test goes on with whatever id the record holds.
class SchoolTest : public support::DatabaseTest {
 protected:
  std::uint64_t teacher(std::string name, std::string surname) {
    orm::Teacher t;
    t.Name = std::move(name);
    t.Surname = std::move(surname);
    // Create returns an error that tests true on failure. The id is read from the same record
    // afterwards, so Create has to come first.
    EXPECT_FALSE(orm::currDB.Create(t));
    return t.ID;
  }
  template <class T>
  std::uint64_t named(std::string name) {
    T r;
    r.Name = std::move(name);
    EXPECT_FALSE(orm::currDB.Create(r));
    return r.ID;
  }
  // The three ids share one integer type, so swapped arguments still compile. A teacher of 0
  // stores an activity without a teacher.
  std::uint64_t activity(std::uint64_t cls, std::uint64_t subject, std::uint64_t teacher,
                         std::int64_t hours) {
    orm::Activity a;
    a.ClassID = cls;
    a.SubjectID = subject;
    a.TeacherID = teacher;
    a.Hours = hours;
    EXPECT_FALSE(orm::currDB.Create(a));
    return a.ID;
  }
  // A failed ASSERT leaves only this helper, not the test that called it; the test is still marked
  // as failed.
  template <class T>
  void store(T record) {
    ASSERT_FALSE(orm::currDB.Create(record));
  }
};

// Returns the first constraint of the kind whose teacher or students name equals `who`; an empty
// `who` matches on the kind alone. The pointer leads into m.constraints, so it is good only while
// the model lives unchanged. Null means no match, hence the ASSERT_TRUE before a result is
// dereferenced.
const timetable::Constraint* findKind(const timetable::Model& m, Kind k, std::string_view who = {}) {
  for (const auto& c : m.constraints)
    if (c.kind == k && (who.empty() || c.teacher == who || c.students == who)) return &c;
  return nullptr;
}

// An own split counts only if every part is a positive number and the parts add up to the hours:
// "1 + 2" passes with its blanks, "2+1" for 4 hours does not, and "0+2" is refused although its
// sum is right. Zero or negative hours give no lessons, whatever the split says.
TEST(SplitHours, OwnSplitWhenItAddsUpElseTheDefaultRule) {
  struct Case {
    std::int64_t hours;
    std::string own;
    // The longest lesson the default rule makes: 5 hours with 2 become 2+2+1, and 4 hours with 1
    // become four single lessons.
    int most;
    std::vector<int> want;
  } cases[] = {
      {4, "2+1+1", 1, {2, 1, 1}}, {4, "", 1, {1, 1, 1, 1}},  {5, "", 2, {2, 2, 1}},
      {4, "2+1", 2, {2, 2}},      {3, "1 + 2", 1, {1, 2}},    {3, "1++2", 3, {3}},
      {2, "0+2", 1, {1, 1}},      {0, "", 1, {}},             {-2, "1+1", 1, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(timetabling::SplitHours(c.hours, c.own, c.most), c.want) << c.hours << " " << c.own;
}

TEST_F(SchoolTest, ActivitiesBecomeLessonsOfTheirTeacherAndClassWithTheTablesRules) {
  const auto rossi = teacher("Anna", "Rossi"), rossi2 = teacher("Anna", "Rossi"),
             verdi = teacher("Bruno", "Verdi");
  const auto a1 = named<orm::Class>("1A"), b2 = named<orm::Class>("2B");
  const auto ita = named<orm::Subject>("Italiano"), mat = named<orm::Subject>("Matematica");
  const auto split = activity(a1, ita, rossi, 4);
  const auto stale = activity(a1, mat, verdi, 3);  // its own split adds up to 4: not used
  const auto noTeacher = activity(b2, ita, 0, 1);
  activity(b2, mat, rossi2, 0);       // no hours: no lessons
  // A subject deleted since (the activity's own write refuses one that is gone).
  Sql("INSERT INTO activities (name, class_id, subject_id, hours) VALUES ('2B Gone 2h', " +
      std::to_string(b2) + ", 999, 2)");
  // The blanks around the day names are deliberate: the model must hold "Mar" without its leading
  // one.
  store(orm::TimetableWeek{.Days = "Lun, Mar,Mer", .Periods = 5, .PeriodTimes = "8,9,10,11,12"});
  store(orm::TimetableSplit{.ActivityID = split, .Lessons = "2+1+1"});
  store(orm::TimetableSplit{.ActivityID = stale, .Lessons = "2+2"});
  store(orm::TimetableUnavailability{.TeacherID = verdi, .Day = 1, .Period = 4});
  store(orm::TimetableUnavailability{.ClassID = b2, .Day = 2, .Period = 0});
  store(orm::TimetableUnavailability{.TeacherID = verdi, .Day = 9, .Period = 0});  // off the week
  store(orm::TimetableConstraint{.Kind = "teacher_max_hours_daily", .Weight = 100, .Value = 4});
  store(orm::TimetableConstraint{.Kind = "teacher_max_gaps_per_week", .Weight = 80, .TeacherID = verdi, .Value = 1});
  store(orm::TimetableConstraint{.Kind = "class_max_hours_daily", .Weight = 100, .Value = 5});
  // The office's own rule for the activity whose split is not used; its weight of 100 tells it
  // apart from the default rule's 95 below.
  store(orm::TimetableConstraint{.Kind = "activity_min_days", .Weight = 100, .ActivityID = stale, .Value = 1});

  auto school = timetabling::Load(orm::currDB);
  // ASSERT rather than EXPECT, since the model is reached through `school` right after.
  ASSERT_TRUE(school) << school.error().Message();
  const timetable::Model& m = school->model;
  EXPECT_EQ(m.days, (std::vector<std::string>{"Lun", "Mar", "Mer"}));
  EXPECT_EQ(m.hours, (std::vector<std::string>{"8", "9", "10", "11", "12"}));
  ASSERT_EQ(m.teachers.size(), 3u);
  EXPECT_NE(m.teachers[0].name, m.teachers[1].name) << "two teachers of one name stay two";

  // Lessons in stored order: 2+1+1, then the stale split's default 1+1+1, then one.
  std::vector<int> durations;
  for (const auto& a : m.activities) durations.push_back(a.duration);
  EXPECT_EQ(durations, (std::vector<int>{2, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(m.activities[0].teachers, std::vector<std::string>{"Rossi Anna"});
  EXPECT_EQ(m.activities[0].students, std::vector<std::string>{"1A"});
  // The group is the 1-based number of the activity's first lesson: positions 0 to 2 belong to
  // group 1, positions 3 to 5 to group 4. An activity with a single lesson has group 0.
  EXPECT_EQ(m.activities[2].groupId, 1);
  EXPECT_EQ(m.activities[3].groupId, 4);
  EXPECT_TRUE(m.activities[6].teachers.empty());
  EXPECT_EQ(m.activities[6].groupId, 0);
  // `lessons` runs parallel to the model's activities, so position 6 in both is the lesson without
  // a teacher. `index` counts from 0 within one activity, which makes position 2 the third lesson
  // of the 2+1+1.
  EXPECT_EQ(school->lessons[6].activity, noTeacher);
  EXPECT_EQ(school->lessons[2].index, 2);
  EXPECT_EQ(school->skipped, std::vector<std::string>{"2B Gone 2h has no subject"});

  // The lessons of a split activity on different days, unless the office's own rule says.
  std::vector<const timetable::Constraint*> minDays;
  for (const auto& c : m.constraints)
    if (c.kind == Kind::MinDaysBetweenActivities) minDays.push_back(&c);
  // Two and not three: the stored activity_min_days rule takes the place of the default one for
  // its activity instead of being added to it.
  ASSERT_EQ(minDays.size(), 2u);
  EXPECT_EQ(minDays[0]->activities, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(minDays[0]->weight, 95);
  EXPECT_EQ(minDays[1]->activities, (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(minDays[1]->weight, 100);

  const auto* off = findKind(m, Kind::TeacherNotAvailableTimes, "Verdi Bruno");
  ASSERT_TRUE(off);
  // Days and periods count from 0, so {1, 4} is the fifth period of Mar. The row for day 9 leaves
  // no slot, as the week has only days 0 to 2.
  EXPECT_EQ(off->slots, (std::vector<timetable::Slot>{{1, 4}}));
  ASSERT_TRUE(findKind(m, Kind::StudentsSetNotAvailableTimes, "2B"));
  const auto* all = findKind(m, Kind::TeachersMaxHoursDaily);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->value, 4);
  const auto* gaps = findKind(m, Kind::TeacherMaxGapsPerWeek, "Verdi Bruno");
  ASSERT_TRUE(gaps);
  EXPECT_EQ(gaps->weight, 80);
  // A class rule stored without a class becomes one constraint for each class, while the teacher
  // rule without a teacher stays a single constraint for all of them.
  EXPECT_TRUE(findKind(m, Kind::StudentsSetMaxHoursDaily, "1A"));
  EXPECT_TRUE(findKind(m, Kind::StudentsSetMaxHoursDaily, "2B"));
  EXPECT_TRUE(timetable::Explain(m).empty());
}

TEST_F(SchoolTest, ConstraintsThatMakeNoSenseStopTheLoad) {
  const auto c = named<orm::Class>("1A"), s = named<orm::Subject>("Storia");
  const auto a = activity(c, s, teacher("Anna", "Rossi"), 2);
  // Each record pairs with a piece of text its error must contain. The weights 0 and 101 are
  // refused, while 100 loads in the test above.
  const std::vector<std::pair<orm::TimetableConstraint, std::string>> cases{
      {{.Kind = "teacher_max_naps"}, "unknown kind"},
      {{.Kind = "teacher_max_hours_daily", .Weight = 0}, "weight"},
      {{.Kind = "teacher_max_hours_daily", .Weight = 101}, "weight"},
      {{.Kind = "activity_preferred_room", .ActivityID = a, .Room = "Lab"}, "no room \"Lab\""},
  };
  for (const auto& [constraint, want] : cases) {
    // Without this the bad record of the previous case would still be there and could be the one
    // Load reports.
    Sql("DELETE FROM timetable_constraints");
    store(constraint);
    auto school = timetabling::Load(orm::currDB);
    ASSERT_FALSE(school) << want;
    EXPECT_NE(school.error().Message().find(want), std::string::npos) << school.error().Message();
  }
  // Clears the last bad constraint, so that the repeated day name is what makes the load fail.
  Sql("DELETE FROM timetable_constraints");
  store(orm::TimetableWeek{.Days = "Lun,Lun", .Periods = 5});
  EXPECT_FALSE(timetabling::Load(orm::currDB));
}

TEST_F(SchoolTest, AGeneratedTimetableIsStoredAndItsLocksReadBack) {
  const auto a1 = named<orm::Class>("1A");
  const auto ita = named<orm::Subject>("Italiano");
  const auto rossi = teacher("Anna", "Rossi");
  const auto act = activity(a1, ita, rossi, 3);
  // Three days of two periods give six slots for three one-hour lessons, enough for one lesson a
  // day.
  store(orm::TimetableWeek{.Days = "Lun,Mar,Mer", .Periods = 2});
  store(orm::TimetableRoom{.Name = "Aula 1", .Capacity = 25});
  store(orm::TimetableConstraint{.Kind = "activity_preferred_room", .Weight = 100, .ActivityID = act, .Room = "Aula 1"});
  auto school = timetabling::Load(orm::currDB);
  ASSERT_TRUE(school) << school.error().Message();
  auto out = timetable::Generate(school->model, {.seconds = 20, .threads = 1});
  ASSERT_TRUE(out) << out.error().Message();
  ASSERT_EQ(out->hardBroken, 0);

  // Store only builds the rows; the loop below writes them. The 7 becomes their run_id, and the
  // last argument lists the placements to mark as locked, here the middle one.
  auto rows = school->Store(out->timetable, 7, {out->timetable[1]});
  for (auto& row : rows) ASSERT_FALSE(orm::currDB.Create(row));
  std::vector<orm::TimetableLesson> stored;
  ASSERT_FALSE(orm::currDB.Where("run_id = ?", std::uint64_t{7}).Find(stored));
  ASSERT_EQ(stored.size(), 3u);
  // A set, so two lessons on one day would leave fewer than three entries.
  std::set<std::int64_t> days;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(stored[i].ActivityID, act);
    EXPECT_EQ(stored[i].Index, static_cast<std::int64_t>(i));
    EXPECT_EQ(stored[i].Room, "Aula 1");
    EXPECT_EQ(stored[i].Locked, i == 1);
    EXPECT_EQ(stored[i].Day, out->timetable[i].start.day);
    EXPECT_EQ(stored[i].Period, out->timetable[i].start.hour);
    days.insert(stored[i].Day);
  }
  EXPECT_EQ(days.size(), 3u) << "one lesson a day, as the default rule prefers";

  // Turns stored rows back into placements, keeping only the locked ones: of three rows, the one
  // with index 1 returns, equal to what was generated.
  timetable::Timetable locked = school->Locked(stored);
  ASSERT_EQ(locked.size(), 1u);
  EXPECT_EQ(locked[0], out->timetable[1]);
  // A lesson whose activity has fewer lessons now, or of another length, is no longer kept.
  Sql("UPDATE timetable_lessons SET `index` = 5, locked = 1 WHERE `index` = 0");
  // This row is still locked and its index still exists, but its length of 2 no longer matches the
  // one-hour lesson of the model. The row moved to index 5 fails on the other ground, as the
  // activity has only indexes 0 to 2.
  Sql("UPDATE timetable_lessons SET duration = 2 WHERE `index` = 1");
  stored.clear();
  ASSERT_FALSE(orm::currDB.Find(stored));
  EXPECT_TRUE(school->Locked(stored).empty());
}

}  // namespace
