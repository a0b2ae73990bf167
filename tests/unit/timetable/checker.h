// A timetable checker for the tests, written from the constraints' meaning alone and
// sharing no code with the generator: every must (weight 100) that a timetable breaks is
// named, and the broken preferences' weight is summed (a 95% preference broken once
// counts 0.95).
#pragma once

#include <string>
#include <vector>

#include "timetable/model.h"

namespace checker {

struct Report {
  std::vector<std::string> hard;  // one line per broken instance of a must
  double soft = 0;
  std::vector<std::string> softLines;
};

Report Check(const timetable::Model& model, const timetable::Timetable& timetable);

}  // namespace checker
