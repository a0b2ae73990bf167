// The timetable generator: places every active lesson of a model so that every constraint
// of weight 100 holds, then lowers the weight of the preferences it breaks, within a time
// budget, on several threads. A school that cannot be timetabled is explained first, in
// the office's words, and not searched.
//
//   timetable::Options o{.seconds = 30, .seed = 7};
//   base::Result<timetable::Outcome> out = timetable::Generate(model, o);
//   if (!out) show(out.error().Message());  // "Rossi has 22 hours of lessons and 20 ..."
//   else if (out->hardBroken == 0) save(out->timetable);
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "timetable/model.h"

namespace timetable {

// How far a generation has come, as it goes and when it ends.
struct Progress {
  double seconds = 0;
  int lessons = 0;  // active lessons to place
  // Lessons placed without sharing a teacher, a students set or a room with another lesson
  // at the same time.
  int placed = 0;
  int hardBroken = 0;     // broken instances of constraints of weight 100
  double softBroken = 0;  // the broken preferences' weight: a 95% preference counts 0.95
};

struct Options {
  double seconds = 60;  // the time budget; the search ends sooner when nothing is broken
  std::uint64_t seed = 1;
  int threads = 0;  // 0: one per core
  // Steps per thread, 0 for no limit. With a limit and no time budget reached, the result
  // is a function of the model, the seed and the number of threads only.
  std::int64_t maxSteps = 0;
  // Called from the calling thread about five times a second.
  std::function<void(const Progress&)> progress;
  // Set from any thread to end the search early with the best timetable so far.
  const std::atomic<bool>* cancel = nullptr;
  // Lessons the office has placed by hand: they stay where they are.
  Timetable locked;
};

struct Outcome {
  Timetable timetable;  // every active lesson, in the model's order
  int hardBroken = 0;
  double softBroken = 0;
  double secondsToFeasible = -1;  // when the first timetable with nothing hard broken was found
  Progress last;
  bool cancelled = false;
  std::int64_t steps = 0;  // moves tried, over all threads
};

// The reasons the model cannot be timetabled that are plain without searching: a lesson
// longer than the day, a teacher or class with more hours than available periods, a lesson
// that may start nowhere. Empty when none is found.
std::vector<std::string> Explain(const Model& model, const Timetable& locked = {});

// Fails with Explain's reasons, one a line, when there are any.
base::Result<Outcome> Generate(const Model& model, const Options& options);

}  // namespace timetable
