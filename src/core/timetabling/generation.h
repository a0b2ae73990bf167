// Generations of the school's timetable in the background, one at a time for the whole
// database, and the hand moves of the stored timetable's lessons.
//
// A start claims a row of timetable_runs in a transaction that locks the week's row, so
// that two processes serving one school cannot both start. The generation then runs on a
// thread of its own; its progress is kept here and written to its row about once a second
// (with a heartbeat, so that a run whose process died does not block the next start), and
// a cancel asked of any process is seen there. The finished timetable is stored with its
// run in one transaction.
//
//   auto claim = timetabling::Start({.seconds = 30, .seed = 7});
//   if (claim && claim->status == timetabling::Claim::Running) reply409();
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "orm/orm.h"
#include "orm/timetable.h"

namespace timetabling {

struct StartOptions {
  double seconds = 60;
  std::uint64_t seed = 1;
  int threads = 0;  // 0: half the cores, so that the requests keep theirs
};

struct Claim {
  enum Status { Started, Running, Unplaceable } status = Started;
  orm::TimetableRun run;             // Started: the new run; Running: the one running
  std::vector<std::string> reasons;  // Unplaceable: why, in the office's words
};

// Claims the next run and starts it, keeping the lessons locked in the stored timetable
// where they are. A school that plainly cannot be timetabled is not started.
base::Result<Claim> Start(const StartOptions& options);

// The last run, with the progress of this process's generation when it is that one.
// "record not found" when there was none.
base::Result<orm::TimetableRun> Latest();

// Asks the running generation, wherever it runs, to stop; it stores nothing. False when
// none is running.
base::Result<bool> Cancel();

// Stops this process's generation and waits for its thread: at shutdown.
void Stop();

// The stored timetable: the last run that finished, and its lessons. "record not found"
// when none did.
struct Stored {
  orm::TimetableRun run;
  std::vector<orm::TimetableLesson> lessons;
};
base::Result<Stored> LoadStored(const orm::DB& db);

// What a lesson's move to another start would break, each in the office's words; all of
// them must hold (weight 100).
struct Conflict {
  std::string kind;  // "teacher_busy", "class_busy", "room_busy", "teacher_unavailable",
                     // "class_unavailable"
  std::string text;
  double weight = 100;
};

struct MoveOutcome {
  enum Status { Moved, Refused, OutsideWeek, Stale } status = Moved;
  std::vector<Conflict> conflicts;
  std::int64_t version = 0;  // the stored timetable's version after the move
};

// Moves the stored lesson `lessonID` to start at (day, period) and locks it there. A move
// that would break something is refused unless `confirm`; one made with `expectVersion`
// other than the stored timetable's current version (when given) is Stale.
base::Result<MoveOutcome> Move(std::uint64_t lessonID, int day, int period, bool confirm,
                               std::int64_t expectVersion = 0);

}  // namespace timetabling
