// The model compiled for the search: lessons with the periods and rooms they may take,
// resources (teachers, the smallest students sets, rooms) with the rules on their week,
// and the constraints that tie lessons together.
#pragma once

#include <string>
#include <vector>

#include "timetable/model.h"

namespace timetable::detail {

constexpr double mustWeight = 100;
// The search keeps a day's figures in fixed arrays.
constexpr int maxDays = 64, maxHours = 64;

// A rule on one resource's week. Violations are counted as the checker documents them.
struct Rule {
  enum Type {
    MaxHoursDaily,                   // each day over `value`
    MinHoursDaily,                   // each day under `value` (empty days too unless `flag`)
    MaxDaysPerWeek,                  // each day over `value`
    MinDaysPerWeek,                  // each day short of `value`
    MaxGapsPerWeek,                  // each gap over `value`
    MaxGapsPerDay,                   // each gap over `value` on each day
    MaxHoursContinuously,            // each run of busy hours longer than `value`
    IntervalMaxDaysPerWeek,          // each day over `value` busy within hours [from, to)
    EarlyMaxBeginningsAtSecondHour,  // each day begun at the second hour over `value`,
                                     // and each day begun later
    NotAvailable,                    // each busy hour in `slots`
    EndsDay,                         // lesson `lesson` is not the last of its day
  } type;
  double weight = mustWeight;
  int value = 0;
  bool flag = false;
  int from = 0, to = 0;
  int lesson = -1;
  std::vector<char> slots;  // NotAvailable: per slot of the week
};

struct Resource {
  enum Kind { Teacher, Students, Room } kind;
  std::string name;
  std::vector<Rule> rules;
  // Periods that count as no gap: breaks and the resource's own unavailable periods.
  std::vector<char> offSlot;
  std::vector<int> lessons;  // that use it or may use it
};

// A constraint between lessons: each counts violations among the lessons it lists.
struct Link {
  Kind kind;  // MinDays..., MinGaps..., SameStartingTime, TwoActivitiesGrouped,
              // or a preferred time or room kind on one lesson
  double weight = mustWeight;
  std::vector<int> lessons;
  int value = 0;
  bool flag = false;
  std::vector<char> allowed;      // preferred starts or slots, per slot of the week
  std::vector<char> roomAllowed;  // preferred rooms, per room
};

struct Lesson {
  int activity = 0;  // index into Model::activities
  int duration = 1;
  std::vector<int> resources;  // teachers and students sets, as resource indices
  std::vector<int> starts;     // slots it may start in, every must-rule on times holding
  std::vector<int> rooms;      // room resource indices it may take; empty: no room
  std::vector<int> links;
};

struct Problem {
  int days = 0, hours = 0;
  std::vector<Lesson> lessons;
  std::vector<Resource> resources;
  std::vector<Link> links;
  std::vector<char> breakSlot;
  std::vector<std::string> reasons;  // why it cannot be timetabled, found while compiling

  int Slots() const { return days * hours; }
};

// Compiles the active lessons and constraints of `model`; `locked` lessons may start only
// where they are.
Problem Compile(const Model& model, const Timetable& locked);

}  // namespace timetable::detail
