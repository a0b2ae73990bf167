// The timetable engine's model of a school's week: who teaches whom, in lessons of given
// lengths, under weighted constraints. It is as general as the interchange format: a
// lesson may have any number of teachers and of students sets, or none, and a students
// set is a year, a group of a year or a subgroup of a group.
//
//   timetable::Model m;
//   m.days = {"Lun", "Mar"};  m.hours = {"08:00", "09:00"};
//   m.activities.push_back({.id = 1, .teachers = {"Rossi"}, .subject = "Storia",
//                           .students = {"1A"}, .duration = 1, .totalDuration = 1});
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <vector>

namespace timetable {

// One period of the week: day and hour are indices into Model::days and Model::hours.
struct Slot {
  int day = 0;
  int hour = 0;
  auto operator<=>(const Slot&) const = default;
};

struct Subject {
  std::string name;
  std::string comments;
  bool operator==(const Subject&) const = default;
};

struct ActivityTag {
  std::string name;
  bool printable = true;
  std::string comments;
  bool operator==(const ActivityTag&) const = default;
};

struct Teacher {
  std::string name;
  int targetHours = 0;
  std::vector<std::string> qualifiedSubjects;
  std::string comments;
  bool operator==(const Teacher&) const = default;
};

// Students sets nest: a year holds groups, a group holds subgroups. The smallest sets
// (a subgroup, or a group or year with nothing inside) are what a timetable keeps free of
// clashes; a lesson of a larger set occupies every smallest set inside it.
struct Subgroup {
  std::string name;
  int students = 0;
  std::string comments;
  bool operator==(const Subgroup&) const = default;
};

struct Group {
  std::string name;
  int students = 0;
  std::string comments;
  std::vector<Subgroup> subgroups;
  bool operator==(const Group&) const = default;
};

struct Year {
  std::string name;
  int students = 0;
  std::string comments;
  std::vector<Group> groups;
  bool operator==(const Year&) const = default;
};

struct Building {
  std::string name;
  std::string comments;
  bool operator==(const Building&) const = default;
};

struct Room {
  std::string name;
  std::string building;
  int capacity = 0;
  bool isVirtual = false;
  std::string comments;
  bool operator==(const Room&) const = default;
};

// One lesson: a block of `duration` consecutive hours on one day. The lessons of one
// weekly activity (4 hours as 2+1+1) share `groupId`, the id of the first of them; a
// lesson on its own has groupId 0.
struct Activity {
  int id = 0;
  int groupId = 0;
  std::vector<std::string> teachers;
  std::string subject;
  std::vector<std::string> tags;
  std::vector<std::string> students;
  int duration = 1;
  int totalDuration = 1;
  bool active = true;
  std::string comments;
  bool operator==(const Activity&) const = default;
};

// The kinds of constraint the engine knows. A "Teachers"/"Students" kind applies to
// every teacher or every students set; its singular form to the one it names.
enum class Kind {
  // time
  BasicCompulsoryTime,
  BreakTimes,
  TeacherNotAvailableTimes,
  StudentsSetNotAvailableTimes,
  TeacherMaxHoursDaily,
  TeachersMaxHoursDaily,
  TeacherMinHoursDaily,
  TeacherMaxDaysPerWeek,
  TeachersMaxDaysPerWeek,
  TeacherMinDaysPerWeek,
  TeachersMinDaysPerWeek,
  TeacherMaxGapsPerWeek,
  TeachersMaxGapsPerWeek,
  TeacherMaxGapsPerDay,
  TeachersMaxGapsPerDay,
  TeacherMaxHoursContinuously,
  TeachersMaxHoursContinuously,
  TeacherIntervalMaxDaysPerWeek,
  StudentsMaxGapsPerWeek,
  StudentsSetMaxGapsPerWeek,
  StudentsEarlyMaxBeginningsAtSecondHour,
  StudentsMinHoursDaily,
  StudentsSetMinHoursDaily,
  StudentsSetMaxHoursDaily,
  StudentsSetIntervalMaxDaysPerWeek,
  MinDaysBetweenActivities,
  MinGapsBetweenActivities,
  ActivityPreferredStartingTime,
  ActivityPreferredStartingTimes,
  ActivityPreferredTimeSlots,
  ActivitiesPreferredStartingTimes,
  ActivitiesPreferredTimeSlots,
  SubactivitiesPreferredStartingTimes,
  ActivitiesSameStartingTime,
  ActivityEndsStudentsDay,
  TwoActivitiesGrouped,
  // space
  BasicCompulsorySpace,
  RoomNotAvailableTimes,
  ActivityPreferredRoom,
  SubjectPreferredRoom,
  SubjectPreferredRooms,
  ActivityTagPreferredRoom,
  SubjectActivityTagPreferredRoom,
  // a kind the engine does not know: kept as read, written back, not enforced
  Other,
};

// A constraint of any kind; each kind uses the fields its comment in the interchange
// table names and leaves the others empty.
struct Constraint {
  Kind kind = Kind::Other;
  double weight = 100;  // percent: 100 must hold, less is a preference of that strength
  bool active = true;
  std::string comments;
  // Whom it concerns. Empty in an Activities... kind means "any".
  std::string teacher, students, subject, activityTag, room;
  std::optional<int> duration;  // Activities... kinds: only lessons of this length
  std::vector<int> activities;  // lesson ids
  int value = 0;                // the kind's number: max hours, min days, max gaps...
  int component = 0;            // SubactivitiesPreferredStartingTimes: the n-th lesson (from 1)
  bool flag = false;            // consecutive if same day; allow empty days; permanently locked
  // Periods: not available, preferred starts, preferred slots, breaks. A single preferred
  // starting time may leave its day or its hour open (-1).
  std::vector<Slot> slots;
  std::vector<std::string> rooms;
  int intervalStart = 0, intervalEnd = 0;  // hours [start, end)
  // Kind::Other: the kind's name and its element as read, written back unchanged.
  std::string otherName, otherXml;
  bool otherIsSpace = false;
  bool operator==(const Constraint&) const = default;
};

// True for the kinds about rooms rather than times.
bool IsSpaceKind(Kind k);

struct Model {
  std::string institution;
  std::string comments;
  std::vector<std::string> days;
  std::vector<std::string> hours;  // the names of the periods, often their start times
  std::vector<Subject> subjects;
  std::vector<ActivityTag> tags;
  std::vector<Teacher> teachers;
  std::vector<Year> years;
  std::vector<Activity> activities;
  std::vector<Building> buildings;
  std::vector<Room> rooms;
  std::vector<Constraint> constraints;
  bool operator==(const Model&) const = default;
};

// Where one lesson is: its start and its room ("" for none).
struct Placement {
  int activity = 0;  // Activity::id
  Slot start;
  std::string room;
  bool operator==(const Placement&) const = default;
};

using Timetable = std::vector<Placement>;

}  // namespace timetable
