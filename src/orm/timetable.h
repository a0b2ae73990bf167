// The school's timetable, stored beside its records: the week, how each activity's hours
// split into lessons, who is unavailable when, rooms, weighted constraints, and the
// generations with the lessons each placed. The engine's model is built from these and the
// school's activities (core/timetabling).
//
// Periods are numbered from 0 within the day, days from 0 within the week.
#pragma once

#include <cstdint>
#include <string>

#include <boost/describe.hpp>

#include "orm/entities.h"

namespace orm {

// The school's week, one row (id 1). Unset members (a row never saved) take the defaults
// of core/timetabling.
struct TimetableWeek : RecordBase {
  std::string Days;         // the days' names, comma-separated: "Lun,Mar,Mer,Gio,Ven"
  std::int64_t Periods = 0;  // periods a day
  std::string PeriodTimes;  // optional start times, comma-separated: "08:00,09:00,..."
  // The default split: an activity's hours in lessons of at most this many hours, the
  // longer ones first (5 with 2: 2+2+1).
  std::int64_t MaxLessonHours = 0;
};
BOOST_DESCRIBE_STRUCT(TimetableWeek, (RecordBase), (Days, Periods, PeriodTimes, MaxLessonHours))

// An activity's own split, in place of the default: "2+1+1". Used while its lengths add up
// to the activity's hours.
struct TimetableSplit : RecordBase {
  std::uint64_t ActivityID = 0;
  std::string Lessons;
};
BOOST_DESCRIBE_STRUCT(TimetableSplit, (RecordBase), (ActivityID, Lessons))

// A period in which a teacher (TeacherID) or a class (ClassID) cannot have lessons.
struct TimetableUnavailability : RecordBase {
  std::uint64_t TeacherID = 0;
  std::uint64_t ClassID = 0;
  std::int64_t Day = 0;
  std::int64_t Period = 0;
};
BOOST_DESCRIBE_STRUCT(TimetableUnavailability, (RecordBase), (TeacherID, ClassID, Day, Period))

struct TimetableRoom : RecordBase {
  std::string Name;
  std::int64_t Capacity = 0;
  std::string Kind;  // "laboratorio", "palestra"...: free text
};
BOOST_DESCRIBE_STRUCT(TimetableRoom, (RecordBase), (Name, Capacity, Kind))

// A rule on the timetable with its weight: 100 must hold, less is a preference of that
// strength. Kind names what it says (core/timetabling lists them); it concerns the teacher,
// class or activity it names, or, for a teacher or class kind naming none, all of them.
struct TimetableConstraint : RecordBase {
  std::string Kind;  // "teacher_max_hours_daily", "activity_min_days", ...
  double Weight = 100;
  std::uint64_t TeacherID = 0;
  std::uint64_t ClassID = 0;
  std::uint64_t ActivityID = 0;
  std::int64_t Value = 0;  // the kind's number: the most hours, the fewest days...
  std::string Room;        // the preferred-room kinds: the room's name
};
BOOST_DESCRIBE_STRUCT(TimetableConstraint, (RecordBase),
                      (Kind, Weight, TeacherID, ClassID, ActivityID, Value, Room))

// One generation, and the timetable it stored. At most one is "running" at a time; the
// row is claimed in a transaction that first locks the week's row, so the rule holds
// across processes serving one database. While it runs, its process writes its progress
// and HeartbeatAt (the server's Unix time) every second or so; a "running" row whose
// heartbeat is older than half a minute is taken to have lost its process.
struct TimetableRun : RecordBase {
  std::string State;  // "running", "done", "cancelled", "failed"
  std::int64_t Seed = 1;
  double Seconds = 0;  // the time budget asked
  std::int64_t Lessons = 0;
  std::int64_t Placed = 0;
  std::int64_t HardBroken = 0;
  double SoftBroken = 0;
  double Elapsed = 0;
  std::string Message;  // a failure's reasons, one a line
  std::int64_t HeartbeatAt = 0;
  bool CancelRequested = false;
  // Counts the changes of its stored lessons: 1 when stored, one more per move.
  std::int64_t Version = 0;
};
BOOST_DESCRIBE_STRUCT(TimetableRun, (RecordBase),
                      (State, Seed, Seconds, Lessons, Placed, HardBroken, SoftBroken, Elapsed,
                       Message, HeartbeatAt, CancelRequested, Version))

// Where a run placed the Index-th lesson (from 0) of an activity. Locked: placed by hand,
// kept where it is by the next generation.
struct TimetableLesson : RecordBase {
  std::uint64_t RunID = 0;
  std::uint64_t ActivityID = 0;
  std::int64_t Index = 0;
  std::int64_t Duration = 1;
  std::int64_t Day = 0;
  std::int64_t Period = 0;
  std::string Room;
  bool Locked = false;
};
BOOST_DESCRIBE_STRUCT(TimetableLesson, (RecordBase),
                      (RunID, ActivityID, Index, Duration, Day, Period, Room, Locked))

}  // namespace orm
