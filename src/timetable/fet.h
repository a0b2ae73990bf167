// The interchange with the free timetabler's files: its school files (.fet) read into the
// model and written from it, and its activities-timetable XML (each lesson's day, hour and
// room) read and written.
//
//   base::Result<timetable::FetImport> in = timetable::ReadFet(bytes);
//   if (!in) return in.error();  // "line 12, column 2: <Activity> has no <Duration>"
//   for (const auto& [kind, count] : in->report.otherKinds) ...  // kept, not enforced
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "timetable/model.h"

namespace timetable {

struct FetImportReport {
  // Constraint kinds the engine does not know, by name with how many of each, in the order
  // first met. They are kept in the model (Kind::Other) and written back, not enforced.
  std::vector<std::pair<std::string, int>> otherKinds;
};

struct FetImport {
  Model model;
  FetImportReport report;
};

// Reads a school file. Fails with "line L, column C: <what was expected>" on malformed XML,
// a missing or misplaced element, a value that is not what its element holds, or a name
// that refers to nothing (a teacher, a students set, a day...).
base::Result<FetImport> ReadFet(std::string_view data);

// The model as a school file; ReadFet of it gives back the same model.
std::string WriteFet(const Model& model);

// Reads an activities timetable of `model`'s lessons, in the order written.
base::Result<Timetable> ReadFetTimetable(std::string_view data, const Model& model);

// The timetable as an activities timetable, placements in their order.
std::string WriteFetTimetable(const Model& model, const Timetable& timetable);

}  // namespace timetable
