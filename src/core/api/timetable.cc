// The school's timetable for the browser's scripts: its week and splits, generations in the
// background with their progress, the stored result, and moves of its lessons by hand.
// Writes take form fields, as every other route here; every reply is JSON, an error one
// as {"error": "..."}.
#include <charconv>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <boost/describe.hpp>

#include "core/api/handler.h"
#include "core/api/handlers.h"
#include "core/timetabling/generation.h"
#include "core/timetabling/school.h"
#include "orm/timetable.h"

namespace api {
namespace {

// The reply structs are written as they are named: their members are the JSON keys.
struct ErrorReply {
  std::string error;
  std::vector<std::string> reasons;
};
BOOST_DESCRIBE_STRUCT(ErrorReply, (), (error, reasons))

struct ProgressReply {
  std::uint64_t id = 0;
  std::string state;
  std::int64_t seed = 0;
  double seconds = 0;
  double elapsed = 0;
  std::int64_t lessons = 0;
  std::int64_t placed = 0;
  std::int64_t hard_broken = 0;
  double soft_broken = 0;
  std::string message;
};
BOOST_DESCRIBE_STRUCT(ProgressReply, (),
                      (id, state, seed, seconds, elapsed, lessons, placed, hard_broken,
                       soft_broken, message))

struct BusyReply {
  std::string error;
  ProgressReply running;
};
BOOST_DESCRIBE_STRUCT(BusyReply, (), (error, running))

struct SplitReply {
  std::uint64_t activity_id = 0;
  std::vector<int> lessons;
};
BOOST_DESCRIBE_STRUCT(SplitReply, (), (activity_id, lessons))

struct WeekReply {
  std::vector<std::string> days;
  int periods = 0;
  std::vector<std::string> period_times;
  int max_lesson_hours = 0;
  std::vector<SplitReply> splits;  // the activities' own splits
  std::vector<std::string> constraint_kinds;
};
BOOST_DESCRIBE_STRUCT(WeekReply, (),
                      (days, periods, period_times, max_lesson_hours, splits, constraint_kinds))

struct LessonReply {
  // timetableHandler fills the first seven members by position, from `id` to `locked`, and the
  // three names later. A new member belongs after those seven, or the initialiser has to change
  // with it.
  std::uint64_t id = 0;
  std::uint64_t activity_id = 0;
  std::int64_t day = 0;
  std::int64_t period = 0;
  std::int64_t duration = 1;
  std::string room;
  bool locked = false;
  std::string subject;
  std::string teacher;
  std::string class_name;
};
BOOST_DESCRIBE_STRUCT(LessonReply, (),
                      (id, activity_id, day, period, duration, room, locked, subject, teacher,
                       class_name))

struct ResultReply {
  ProgressReply run;
  // A script sends this back as `version` when it moves a lesson, so that a move planned on an
  // older timetable can be answered as stale.
  std::int64_t version = 0;
  std::vector<std::string> days;
  std::vector<std::string> periods;
  std::vector<LessonReply> lessons;
};
BOOST_DESCRIBE_STRUCT(ResultReply, (), (run, version, days, periods, lessons))

struct ConflictReply {
  std::string kind;
  std::string text;
  double weight = 100;
};
BOOST_DESCRIBE_STRUCT(ConflictReply, (), (kind, text, weight))

struct MoveReply {
  bool moved = false;
  std::int64_t version = 0;
  std::vector<ConflictReply> conflicts;
};
BOOST_DESCRIBE_STRUCT(MoveReply, (), (moved, version, conflicts))

template <class T>
void reply(W& w, int status, const T& value) {
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  w.Write(json::Marshal(value) + "\n");
}

void fail(W& w, int status, std::string error, std::vector<std::string> reasons = {}) {
  reply(w, status, ErrorReply{std::move(error), std::move(reasons)});
}

// The integer a form field holds; `fallback` when it is absent, nothing when it is not one.
std::optional<std::int64_t> intField(R& r, std::string_view key, std::int64_t fallback) {
  std::string text = r.FormValue(key);
  if (text.empty()) return fallback;
  std::int64_t n = 0;
  // from_chars takes no leading blank or plus sign and stops at the first character that is no
  // digit: "12x" gives 12 with `end` at the x and is refused by the next check, as is a number too
  // large for 64 bits, which sets `ec`.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// Filled by position, so the order must match ProgressReply's fields. Lessons, Placed and
// HardBroken go into three neighbouring integers, and swapping two of them would still compile.
ProgressReply progressOf(const orm::TimetableRun& run) {
  return {run.ID,      run.State,  run.Seed,       run.Seconds,    run.Elapsed,
          run.Lessons, run.Placed, run.HardBroken, run.SoftBroken, run.Message};
}

}  // namespace

void timetableStartHandler(W& w, R& r) {
  // An empty field counts as absent, so a start without fields runs for 60 seconds with seed 1.
  auto seconds = intField(r, "seconds", 60);
  auto seed = intField(r, "seed", 1);
  if (!seconds || *seconds < 1 || *seconds > 3600)
    return fail(w, 400, "seconds: a whole number from 1 to 3600");
  // A negative seed has to stop here: cast to unsigned below, -1 would become
  // 18446744073709551615.
  if (!seed || *seed < 0) return fail(w, 400, "seed: a whole number from 0");
  auto claim = timetabling::Start(
      {.seconds = static_cast<double>(*seconds), .seed = static_cast<std::uint64_t>(*seed)});
  if (!claim) return fail(w, 400, claim.error().Message());
  // A started generation goes on in the background, hence 202 and not 200;
  // timetableProgressHandler tells how it fares. When one is already running, its progress goes
  // out with the 409, so the script can follow that one instead.
  switch (claim->status) {
    case timetabling::Claim::Running:
      return reply(w, 409, BusyReply{"a generation is already running", progressOf(claim->run)});
    case timetabling::Claim::Unplaceable:
      return fail(w, 422, "the school cannot be timetabled", claim->reasons);
    case timetabling::Claim::Started:
      return reply(w, 202, progressOf(claim->run));
  }
}

void timetableProgressHandler(W& w, R&) {
  auto run = timetabling::Latest();
  if (!run && orm::IsRecordNotFound(run.error())) return fail(w, 404, "no generation yet");
  reply(w, 200, progressOf(must(std::move(run))));
}

void timetableCancelHandler(W& w, R&) {
  if (!must(timetabling::Cancel())) return fail(w, 409, "no generation is running");
  reply(w, 200, progressOf(must(timetabling::Latest())));
}

void timetableHandler(W& w, R&) {
  auto stored = timetabling::LoadStored(orm::currDB);
  if (!stored && orm::IsRecordNotFound(stored.error())) return fail(w, 404, "no timetable yet");
  // Having no timetable got its 404 above; this aborts on the other failures and leaves `stored`
  // in place, since it is read further down.
  must(stored ? base::Error() : stored.error());
  const timetabling::Week week = must(timetabling::LoadWeek(orm::currDB));
  std::vector<orm::Activity> list;
  must(orm::currDB.Preload("Teacher").Preload("Class").Preload("Subject").Find(list));
  // The map points into `list`, so `list` must not grow or move while the lessons are being
  // written.
  std::map<std::uint64_t, const orm::Activity*> activities;
  for (const orm::Activity& a : list) activities[a.ID] = &a;

  ResultReply out{.run = progressOf(stored->run), .version = stored->run.Version, .days = week.days};
  // Without stored times the periods are numbered from 1: six of them give "1" to "6". A non-empty
  // periodTimes must hold at least `periods` entries, since each period indexes it.
  for (int p = 0; p < week.periods; ++p)
    out.periods.push_back(week.periodTimes.empty() ? std::to_string(p + 1)
                                                   : week.periodTimes[static_cast<std::size_t>(p)]);
  for (const orm::TimetableLesson& l : stored->lessons) {
    LessonReply lesson{l.ID, l.ActivityID, l.Day, l.Period, l.Duration, l.Room, l.Locked};
    // A lesson whose activity is not found still goes out, with its three names empty.
    if (auto it = activities.find(l.ActivityID); it != activities.end()) {
      const orm::Activity& a = *it->second;
      lesson.subject = a.Subject->Name;
      // A TeacherID of 0 means that no teacher is set, so `Teacher` is not touched and the name
      // stays empty.
      if (a.TeacherID != 0) lesson.teacher = a.Teacher->Name + " " + a.Teacher->Surname;
      lesson.class_name = a.Class->Name;
    }
    out.lessons.push_back(std::move(lesson));
  }
  reply(w, 200, out);
}

void timetableWeekHandler(W& w, R& r) {
  if (r.Method() == "PUT") {
    std::string wrong;
    must(orm::currDB.Transaction([&](orm::DB& tx) -> base::Error {
      // Cleared on entry so that, should the transaction run this body again, a message of the
      // earlier attempt does not refuse a good week.
      wrong.clear();
      // Creates row 1 when there is none and leaves an existing one alone, so that ForUpdate below
      // has a row to lock. The lock keeps two changes at once from overwriting each other's
      // fields, as each reads the row, alters it and saves it whole.
      if (base::Error err = tx.Exec("INSERT IGNORE INTO `timetable_weeks` (`id`) VALUES (1)"))
        return err;
      orm::TimetableWeek stored;
      if (base::Error err = tx.ForUpdate().First(stored, 1)) return err;
      const timetabling::Week current = timetabling::WeekOf(stored);
      auto periods = intField(r, "periods", current.periods);
      auto longest = intField(r, "max_lesson_hours", current.maxLessonHours);
      if (!periods || !longest) {
        wrong = "periods and max_lesson_hours are whole numbers";
        return {};
      }
      timetabling::Week next = timetabling::WeekOf(stored);
      // Has tells an absent field, which keeps the stored list, from one sent empty, which
      // replaces it.
      if (r.Form().Has("days")) next.days = timetabling::SplitList(r.FormValue("days"));
      if (r.Form().Has("period_times"))
        next.periodTimes = timetabling::SplitList(r.FormValue("period_times"));
      // Clamped before the narrowing cast, which could wrap: 4294967298 would turn into 2, whereas
      // now CheckWeek is handed 1000. Likewise -5 becomes -1 and so stays negative.
      next.periods = static_cast<int>(std::clamp<std::int64_t>(*periods, -1, 1000));
      next.maxLessonHours = static_cast<int>(std::clamp<std::int64_t>(*longest, -1, 1000));
      wrong = timetabling::CheckWeek(next);
      // The refusal leaves in `wrong` and not as a database error, so the week is not saved and
      // the 400 is sent after the transaction has ended.
      if (!wrong.empty()) return {};
      stored.Days = fmt::format("{}", fmt::join(next.days, ","));
      stored.PeriodTimes = fmt::format("{}", fmt::join(next.periodTimes, ","));
      stored.Periods = next.periods;
      stored.MaxLessonHours = next.maxLessonHours;
      return tx.Save(stored);
    }));
    if (!wrong.empty()) return fail(w, 400, wrong);
  }
  // A plain read and a PUT both end here; after a PUT the week is read anew, so the reply holds
  // what was stored.
  timetabling::Week week = must(timetabling::LoadWeek(orm::currDB));
  WeekReply out{.days = week.days, .periods = week.periods, .period_times = week.periodTimes,
                .max_lesson_hours = week.maxLessonHours,
                .constraint_kinds = timetabling::ConstraintKinds()};
  std::vector<orm::TimetableSplit> splits;
  must(orm::currDB.Find(splits));
  for (const orm::TimetableSplit& s : splits)
    out.splits.push_back({s.ActivityID, timetabling::ParseSplit(s.Lessons)});
  reply(w, 200, out);
}

void timetableSplitHandler(W& w, R& r) {
  orm::Activity activity;
  if (base::Error err = find(activity, r.PathValue("id"))) {
    if (orm::IsRecordNotFound(err)) return fail(w, 404, "no such activity");
    must(err);
  }
  const std::string lessons = r.FormValue("lessons");
  std::int64_t sum = 0;
  // For an activity of 4 hours, "2+1+1" sums to 4 and passes, while "2+1" gives 3 and is refused.
  // Empty text skips the check, since it asks for the activity's own split to be removed.
  for (int n : timetabling::ParseSplit(lessons)) sum += n;
  if (!lessons.empty() && sum != activity.Hours)
    return fail(w, 400, fmt::format("lessons: lengths such as 2+1+1 adding up to the activity's {} hours",
                                    activity.Hours));
  must(orm::currDB.Transaction([&](orm::DB& tx) -> base::Error {
    std::vector<orm::TimetableSplit> own;
    if (base::Error err = tx.Where("activity_id = ?", activity.ID).Find(own)) return err;
    // The old splits go first, so that the new one takes their place. As it is all one
    // transaction, a create that fails leaves the former split standing.
    for (orm::TimetableSplit& s : own)
      if (base::Error err = tx.Delete(s)) return err;
    if (lessons.empty()) return {};  // back to the week's default
    orm::TimetableSplit split{.ActivityID = activity.ID, .Lessons = lessons};
    return tx.Create(split);
  }));
  const timetabling::Week week = must(timetabling::LoadWeek(orm::currDB));
  reply(w, 200, SplitReply{activity.ID,
                           timetabling::SplitHours(activity.Hours, lessons, week.maxLessonHours)});
}

void timetableMoveHandler(W& w, R& r) {
  std::optional<std::uint64_t> id = parseID(r.PathValue("id"));
  auto day = intField(r, "day", -1);
  auto period = intField(r, "period", -1);
  auto version = intField(r, "version", 0);
  if (!day || !period || !version) return fail(w, 400, "day, period and version are whole numbers");
  const std::string confirm = r.FormValue("confirm");
  // An id that does not parse is passed as 0, and an absent day or period as -1, leaving Move to
  // judge them.
  auto moved = timetabling::Move(id.value_or(0), static_cast<int>(*day), static_cast<int>(*period),
                                 confirm == "1" || confirm == "true", *version);
  if (!moved && orm::IsRecordNotFound(moved.error()))
    return fail(w, 404, "no such lesson in the stored timetable");
  auto outcome = must(std::move(moved));
  MoveReply out{.moved = outcome.status == timetabling::MoveOutcome::Moved, .version = outcome.version};
  for (const timetabling::Conflict& c : outcome.conflicts) out.conflicts.push_back({c.kind, c.text, c.weight});
  switch (outcome.status) {
    case timetabling::MoveOutcome::OutsideWeek:
      return fail(w, 400, "the lesson does not fit there in the week");
    case timetabling::MoveOutcome::Stale:
      return fail(w, 409, "the timetable changed meanwhile: read it again");
    case timetabling::MoveOutcome::Refused:
      // A refused move brings its conflicts, so that the user can weigh them and send the move
      // again with `confirm` set to 1 or true.
      return reply(w, 409, out);
    case timetabling::MoveOutcome::Moved:
      return reply(w, 200, out);
  }
}

}  // namespace api
