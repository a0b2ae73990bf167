/*
 * Generates timetables on a background thread and keeps their state in the database, so that
 * several processes can share one timetable. Start claims a run under a row lock, launches the
 * Runner's thread and returns; the thread reports progress to memory and, about once a second, to
 * the run's row, then stores the lessons and the final state in one transaction. The heartbeat in
 * that row tells other processes that the run is alive, and a cancel request travels back through
 * the same row. Move edits the latest finished timetable by hand, guarded by the version on its
 * run.
 */
#include "core/timetabling/generation.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/timetabling/school.h"
#include "lib/log/log.h"
#include "orm/orm.h"
#include "timetable/generator.h"

namespace timetabling {
namespace {

// A "running" row whose heartbeat is older than this has lost its process.
constexpr int kHeartbeatSeconds = 30;

// `text` cut to what a text column holds (255 bytes), at a line end where there is one,
// never inside a character.
std::string fitted(std::string text) {
  constexpr std::size_t kColumnBytes = 255;
  if (text.size() <= kColumnBytes) return text;
  // The search starts at index 255, so a line end found there leaves at most 255 bytes, and the
  // line end itself is dropped.
  std::size_t end = text.rfind('\n', kColumnBytes);
  if (end == std::string::npos || end == 0) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut backs up to a lead byte.
    // If a two-byte character fills bytes 254 and 255, the cut moves to 254 and drops it whole.
    end = kColumnBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  }
  text.resize(end);
  return text;
}

base::Error exec(const orm::DB& db, std::string_view sql, std::vector<db::Value> params) {
  return db.Session().WithConn([&](db::Conn& c) { return db::ErrorOf(c.Exec(sql, params)); });
}

// The generation this process runs, if any. Its figures are read by requests while its
// thread updates them.
class Runner {
 public:
  // Destroying a std::thread that is still joinable would end the program.
  ~Runner() { Stop(); }

  // Joins the thread of a generation that has finished; false while one runs.
  bool Idle() {
    std::lock_guard lock(mu_);
    if (running_) return false;
    // Joining under the lock cannot deadlock: the thread clears running_ in its last locked
    // section and never takes mu_ again.
    if (thread_.joinable()) thread_.join();
    return true;
  }

  void Launch(School school, timetable::Timetable locked, orm::TimetableRun run,
              StartOptions options) {
    // Call only after Idle has returned true, since assigning to a joinable std::thread ends the
    // program. running_ is set before the thread exists, so Idle cannot mistake a fresh launch for
    // a finished one.
    std::lock_guard lock(mu_);
    running_ = true;
    runID_ = run.ID;
    cancel_ = false;
    progress_ = {};
    thread_ = std::thread([this, school = std::move(school), locked = std::move(locked), run,
                           options]() mutable { generate(school, std::move(locked), run, options); });
  }

  // Overlays this process's figures on `run` when it is the one running here.
  void Overlay(orm::TimetableRun& run) {
    std::lock_guard lock(mu_);
    // A run of another process keeps the figures read from its row, which that process refreshes
    // about once a second.
    if (!running_ || run.ID != runID_) return;
    run.Lessons = progress_.lessons;
    run.Placed = progress_.placed;
    run.HardBroken = progress_.hardBroken;
    run.SoftBroken = progress_.softBroken;
    run.Elapsed = progress_.seconds;
  }

  void CancelLocal() { cancel_ = true; }

  void Stop() {
    cancel_ = true;
    // The thread is moved out under the lock but joined outside it: generate takes mu_ for each
    // progress report and at its end, so joining while holding it would deadlock.
    std::thread t;
    {
      std::lock_guard lock(mu_);
      t = std::move(thread_);
    }
    if (t.joinable()) t.join();
  }

 private:
  void generate(const School& school, timetable::Timetable locked, orm::TimetableRun run,
                const StartOptions& options) {
    auto lastBeat = std::chrono::steady_clock::now();
    timetable::Options o{.seconds = options.seconds, .seed = options.seed, .threads = options.threads};
    // Half the hardware threads by default, so 8 give 4. hardware_concurrency may return 0 when
    // unknown, and 0 or 1 halves to 0, hence the minimum of 1.
    if (o.threads <= 0) o.threads = std::max(1u, std::thread::hardware_concurrency() / 2);
    o.cancel = &cancel_;
    o.locked = locked;
    o.progress = [&](const timetable::Progress& p) {
      {
        std::lock_guard lock(mu_);
        progress_ = p;
      }
      auto now = std::chrono::steady_clock::now();
      // Memory gets every report, the database at most one a second. The heartbeat moves only when
      // a report arrives, so reports must come well within kHeartbeatSeconds of each other.
      if (now - lastBeat < std::chrono::seconds(1)) return;
      lastBeat = now;
      beat(run.ID, p);
    };
    auto out = timetable::Generate(school.model, o);
    // running_ stays true until the result is stored, so Idle also waits for the store.
    base::Error err = finish(school, locked, run, out);
    if (err) logging::Progressf("timetable: run {} not stored: {}", run.ID, err.Message());
    std::lock_guard lock(mu_);
    running_ = false;
  }

  // Writes the figures and the heartbeat, and reads whether a cancel was asked.
  void beat(std::uint64_t runID, const timetable::Progress& p) {
    (void)exec(orm::currDB,
               "UPDATE `timetable_runs` SET `lessons` = ?, `placed` = ?, `hard_broken` = ?, "
               "`soft_broken` = ?, `elapsed` = ?, `heartbeat_at` = UNIX_TIMESTAMP() WHERE `id` = ?",
               {std::int64_t{p.lessons}, std::int64_t{p.placed}, std::int64_t{p.hardBroken},
                p.softBroken, p.seconds, runID});
    orm::TimetableRun stored;
    // First returns an error that is false on success. When the read fails, the run simply goes on
    // and the next beat asks again.
    if (!orm::currDB.First(stored, runID) && stored.CancelRequested) cancel_ = true;
  }

  base::Error finish(const School& school, const timetable::Timetable& locked,
                     const orm::TimetableRun& claimed,
                     const base::Result<timetable::Outcome>& out) {
    return orm::currDB.Transaction([&](orm::DB& tx) -> base::Error {
      orm::TimetableRun run;
      // Read again under a row lock, because another process may have changed the state or asked
      // for a cancel since the claim.
      if (base::Error err = tx.ForUpdate().First(run, claimed.ID)) return err;
      // Taken over meanwhile as a run whose process had died: its result is not wanted.
      if (run.State != "running") return {};
      if (!out) {
        run.State = "failed";
        run.Message = fitted(out.error().Message());
      } else {
        const timetable::Progress& p = out->last;
        run.Lessons = p.lessons;
        run.Placed = p.placed;
        run.HardBroken = out->hardBroken;
        run.SoftBroken = out->softBroken;
        run.Elapsed = p.seconds;
        // A cancel that comes after the solver finished but before this point still counts: the
        // figures are kept and the lessons are not stored.
        if (out->cancelled || run.CancelRequested || cancel_) {
          run.State = "cancelled";
        } else {
          run.State = "done";
          // Versions start at 1 and grow with each move, which leaves 0 free to mean "do not
          // check" in Move.
          run.Version = 1;
          // The lessons commit together with the "done" state, so LoadStored never finds a
          // finished run with only part of its lessons.
          for (orm::TimetableLesson& row : school.Store(out->timetable, run.ID, locked))
            if (base::Error err = tx.Create(row)) return err;
        }
      }
      return tx.Save(run);
    });
  }

  // Guards the fields below except cancel_, which is atomic so that it can be set and polled
  // without the lock.
  std::mutex mu_;
  std::thread thread_;
  bool running_ = false;
  std::uint64_t runID_ = 0;
  std::atomic<bool> cancel_ = false;
  timetable::Progress progress_;
};

Runner runner;

// The one row every claim locks first: the week's, made when there is none yet.
base::Error lockWeek(const orm::DB& tx) {
  // Locking the running rows alone would not do: with none there, two claims would have nothing in
  // common to wait on.
  if (base::Error err = tx.Exec("INSERT IGNORE INTO `timetable_weeks` (`id`) VALUES (1)"))
    return err;
  orm::TimetableWeek week;
  return tx.ForUpdate().First(week, 1);
}

// The newest run in any state, for showing progress; LoadStored takes the newest finished one
// instead.
const char* const kLatest =
    "`id` = (SELECT MAX(`id`) FROM `timetable_runs` WHERE `deleted_at` IS NULL)";

}  // namespace

base::Result<Stored> LoadStored(const orm::DB& db) {
  Stored s;
  if (base::Error err = db.Where(
          "`id` = (SELECT MAX(`id`) FROM `timetable_runs` WHERE `state` = ? AND `deleted_at` IS "
          "NULL)",
          std::string("done"))
                            .First(s.run))
    return err;
  if (base::Error err = db.Where("run_id = ?", s.run.ID).Find(s.lessons)) return err;
  std::sort(s.lessons.begin(), s.lessons.end(),
            [](const auto& a, const auto& b) { return a.ID < b.ID; });
  return s;
}

base::Result<Claim> Start(const StartOptions& options) {
  auto school = Load(orm::currDB);
  if (!school) return school.error();
  timetable::Timetable locked;
  // No finished timetable yet is not a failure: the generation then starts with nothing locked.
  if (auto stored = LoadStored(orm::currDB)) {
    locked = school->Locked(stored->lessons);
  } else if (!orm::IsRecordNotFound(stored.error())) {
    return stored.error();
  }
  Claim claim;
  // Asked before the claim, so an impossible timetable leaves no run row behind.
  claim.reasons = timetable::Explain(school->model, locked);
  if (!claim.reasons.empty()) {
    claim.status = Claim::Unplaceable;
    return claim;
  }
  base::Error err = orm::currDB.Transaction([&](orm::DB& tx) -> base::Error {
    // Cleared inside the body, so nothing from an earlier pass survives if the transaction is run
    // again.
    claim = Claim{};
    if (base::Error err = lockWeek(tx)) return err;
    std::vector<orm::TimetableRun> running;
    if (base::Error err = tx.Where("state = ?", std::string("running")).Find(running)) return err;
    for (orm::TimetableRun& r : running) {
      orm::TimetableRun fresh;
      // The age is judged by the database's clock, which also writes the heartbeats, so clock
      // differences between processes do not matter.
      base::Error alive = tx.Where("heartbeat_at >= UNIX_TIMESTAMP() - ?", std::int64_t{kHeartbeatSeconds})
                              .First(fresh, r.ID);
      // No error means the row was found with a recent heartbeat, so that run is alive and is
      // reported instead of starting a second one. Not found means it is lost; any other error
      // aborts the claim.
      if (!alive) {
        claim.status = Claim::Running;
        claim.run = fresh;
        return {};
      }
      if (!orm::IsRecordNotFound(alive)) return alive;
      r.State = "failed";
      r.Message = "its process stopped before it finished";
      if (base::Error err = tx.Save(r)) return err;
    }
    claim.run.State = "running";
    claim.run.Seed = static_cast<std::int64_t>(options.seed);
    claim.run.Seconds = options.seconds;
    claim.run.Lessons = static_cast<std::int64_t>(school->model.activities.size());
    if (base::Error err = tx.Create(claim.run)) return err;
    // Set in the same transaction as the row, so another claim never sees this run without a
    // heartbeat and takes it for lost.
    return exec(tx, "UPDATE `timetable_runs` SET `heartbeat_at` = UNIX_TIMESTAMP() WHERE `id` = ?",
                {claim.run.ID});
  });
  if (err) return err;
  if (claim.status == Claim::Running) {
    runner.Overlay(claim.run);
    return claim;
  }
  // The claim holds for the database. A generation of this process still on its thread is
  // one whose run was just given up as lost, or one finishing its store: it is stopped
  // (a given-up run stores nothing) and waited for.
  if (!runner.Idle()) runner.CancelLocal();
  while (!runner.Idle()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Launched only after the commit, so the thread's updates find the row.
  runner.Launch(std::move(*school), std::move(locked), claim.run, options);
  return claim;
}

base::Result<orm::TimetableRun> Latest() {
  orm::TimetableRun run;
  if (base::Error err = orm::currDB.Where(kLatest).First(run)) return err;
  runner.Overlay(run);
  return run;
}

base::Result<bool> Cancel() {
  std::vector<orm::TimetableRun> running;
  if (base::Error err = orm::currDB.Where("state = ?", std::string("running")).Find(running))
    return err;
  if (running.empty()) return false;
  // The column reaches a run in another process at its next beat; CancelLocal below stops one in
  // this process without waiting for that.
  for (orm::TimetableRun& r : running)
    if (base::Error err = exec(orm::currDB,
                               "UPDATE `timetable_runs` SET `cancel_requested` = 1 WHERE `id` = ?",
                               {r.ID}))
      return err;
  runner.CancelLocal();
  return true;
}

void Stop() { runner.Stop(); }

base::Result<MoveOutcome> Move(std::uint64_t lessonID, int day, int period, bool confirm,
                               std::int64_t expectVersion) {
  auto week = LoadWeek(orm::currDB);
  if (!week) return week.error();
  MoveOutcome outcome;
  base::Error err = orm::currDB.Transaction([&](orm::DB& tx) -> base::Error {
    outcome = MoveOutcome{};
    orm::TimetableLesson lesson;
    if (base::Error err = tx.First(lesson, lessonID)) return err;
    // Moves of one timetable take its run's row one after the other.
    orm::TimetableRun run;
    if (base::Error err = tx.ForUpdate().First(run, lesson.RunID)) return err;
    // Read after the row lock is granted, so the conflict check sees the lessons as the previous
    // move left them.
    auto stored = LoadStored(tx);
    if (!stored) return stored.error();
    // Only the stored timetable's lessons move; an older run's are history.
    if (stored->run.ID != run.ID) return db::RecordNotFound();
    if (expectVersion != 0 && expectVersion != run.Version) {
      outcome.status = MoveOutcome::Stale;
      outcome.version = run.Version;
      return {};
    }
    // Days and periods count from 0. With 8 periods a lesson of 2 may start at 6 at the latest,
    // since 6 + 2 = 8.
    if (day < 0 || day >= static_cast<int>(week->days.size()) || period < 0 ||
        period + lesson.Duration > week->periods) {
      outcome.status = MoveOutcome::OutsideWeek;
      return {};
    }
    std::map<std::uint64_t, orm::Activity> activities;
    {
      std::vector<orm::Activity> list;
      if (base::Error err = tx.Preload("Teacher").Preload("Class").Find(list)) return err;
      for (orm::Activity& a : list) activities.emplace(a.ID, std::move(a));
    }
    const orm::Activity& mine = activities[lesson.ActivityID];
    auto teacherName = [](const orm::Teacher& t) { return t.Name + " " + t.Surname; };
    auto overlaps = [&](std::int64_t d, std::int64_t p, std::int64_t len) {
      // Both spans exclude their end. A lesson of 2 at period 3 covers 3 and 4, so it overlaps one
      // starting at 4 but not one starting at 5.
      return d == day && p < period + lesson.Duration && period < p + len;
    };
    for (const orm::TimetableLesson& other : stored->lessons) {
      if (other.ID == lesson.ID || !overlaps(other.Day, other.Period, other.Duration)) continue;
      auto it = activities.find(other.ActivityID);
      if (it == activities.end()) continue;
      const orm::Activity& a = it->second;
      // A TeacherID of 0 stands for no teacher, and two such lessons do not clash.
      if (mine.TeacherID != 0 && a.TeacherID == mine.TeacherID)
        outcome.conflicts.push_back({"teacher_busy", fmt::format("{} teaches {} then",
                                                                 teacherName(*mine.Teacher), a.Name)});
      if (a.ClassID == mine.ClassID)
        outcome.conflicts.push_back({"class_busy", fmt::format("{} has {} then", mine.Class->Name, a.Name)});
      if (!lesson.Room.empty() && other.Room == lesson.Room)
        outcome.conflicts.push_back(
            {"room_busy", fmt::format("the room {} holds {} then", lesson.Room, a.Name)});
    }
    std::vector<orm::TimetableUnavailability> off;
    if (base::Error err = tx.Where("day = ? AND period >= ? AND period < ?", std::int64_t{day},
                                   std::int64_t{period}, std::int64_t{period + lesson.Duration})
                              .Find(off))
      return err;
    // Collected as flags, so a lesson over several blocked periods reports each reason once.
    bool teacherOff = false, classOff = false;
    for (const auto& u : off) {
      teacherOff |= mine.TeacherID != 0 && u.TeacherID == mine.TeacherID;
      classOff |= u.ClassID == mine.ClassID;
    }
    if (teacherOff)
      outcome.conflicts.push_back(
          {"teacher_unavailable", fmt::format("{} is not available then", teacherName(*mine.Teacher))});
    if (classOff)
      outcome.conflicts.push_back(
          {"class_unavailable", fmt::format("{} is not available then", mine.Class->Name)});
    outcome.version = run.Version;
    // Confirming overrides conflicts only; a stale version or a place outside the week has already
    // been turned down above.
    if (!outcome.conflicts.empty() && !confirm) {
      outcome.status = MoveOutcome::Refused;
      return {};
    }
    lesson.Day = day;
    lesson.Period = period;
    lesson.Locked = true;
    if (base::Error err = tx.Save(lesson)) return err;
    // Saved with the lesson in one transaction. After a move from version 4 to 5, a caller still
    // expecting 4 gets Stale and the current number.
    run.Version += 1;
    outcome.version = run.Version;
    return tx.Save(run);
  });
  if (err) return err;
  return outcome;
}

}  // namespace timetabling
