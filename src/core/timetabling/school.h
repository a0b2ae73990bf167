// The school's records as the timetable engine's model, and the engine's timetable as
// stored lessons. An activity of this program is the engine's one-teacher, one-class
// case: each becomes the lessons its split gives, in a students set (a year with no
// groups) of its class.
//
//   auto school = timetabling::Load(orm::currDB);
//   auto out = timetable::Generate(school->model, options);
//   std::vector<orm::TimetableLesson> rows = school->Store(out->timetable, runID);
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "orm/orm.h"
#include "orm/timetable.h"
#include "timetable/model.h"

namespace timetabling {

// The week as set, with the defaults filled in where nothing is: Monday to Friday in
// Italian, six periods, lessons of one hour.
struct Week {
  std::vector<std::string> days;
  int periods = 6;
  std::vector<std::string> periodTimes;  // empty, or one per period
  int maxLessonHours = 1;
};
Week WeekOf(const orm::TimetableWeek& stored);
// The items of a comma-separated list, blanks around them dropped; none for "".
std::vector<std::string> SplitList(std::string_view text);
// Reads the week's row (none yet: the defaults).
base::Result<Week> LoadWeek(const orm::DB& db);
// What a week may not be: no days, a day named twice, no periods, more days or periods
// than the engine keeps, times not one per period, lessons shorter than an hour. Empty
// when it is sound.
std::string CheckWeek(const Week& week);

// The lengths of the lessons an activity of `hours` splits into: `own` ("2+1+1") when its
// lengths are whole hours adding up to `hours`, else lessons of at most `maxLessonHours`,
// longer ones first. Nothing for no hours.
std::vector<int> SplitHours(std::int64_t hours, std::string_view own, int maxLessonHours);
// `text` as lesson lengths ("2+1+1"), or nothing when it is not a sum of whole hours from 1.
std::vector<int> ParseSplit(std::string_view text);

// The constraint kinds that may be stored, each mapped onto the engine's kind.
const std::vector<std::string>& ConstraintKinds();

// The school's records for one generation: the engine's model, and for each of its
// lessons (its Activity::id less one) the stored activity and which of its lessons it is.
struct School {
  struct Lesson {
    std::uint64_t activity = 0;
    int index = 0;
    int duration = 1;
  };
  Week week;
  timetable::Model model;
  std::vector<Lesson> lessons;
  // Records left out, in the office's words ("1A Storia 2h has no subject").
  std::vector<std::string> skipped;

  // The model's id of the index-th lesson of an activity, or 0 when there is none.
  int LessonID(std::uint64_t activity, int index) const;
  // The stored rows of `placements`, for the run `runID`; those among `locked` stay locked.
  std::vector<orm::TimetableLesson> Store(const timetable::Timetable& placements,
                                          std::uint64_t runID,
                                          const timetable::Timetable& locked = {}) const;
  // The locked rows among `stored` that still name a lesson of the model, as placements.
  timetable::Timetable Locked(const std::vector<orm::TimetableLesson>& stored) const;
};

// Builds the model from the live teachers, classes, subjects and activities, and the
// timetable's own tables. Fails when the stored constraints or the week do not make sense.
base::Result<School> Load(const orm::DB& db);

}  // namespace timetabling
