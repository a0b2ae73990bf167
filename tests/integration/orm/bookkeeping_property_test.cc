// A long random run of activity stores, saves and deletes, some of them two at once on two
// threads, with teachers, classes and subjects deleted along the way: after every step each live
// teacher's hours and join rows follow from its live activities, and every write succeeds or fails
// as the rules say. The run is seeded and so reproducible; ORVANE_PROPERTY_SEED picks another seed.
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "orm/orm.h"
#include "support/db_fixture.h"

namespace {

using orm::currDB;
using Pairs = std::set<std::pair<std::uint64_t, std::uint64_t>>;  // (teacher, class or subject)

constexpr int kSteps = 500;
constexpr std::uint64_t kDefaultSeed = 20261221;
constexpr std::uint64_t kNoSuchRow = 999999;

// What the database should hold, kept beside it.
struct Model {
  std::vector<std::uint64_t> teachers, classes, subjects;              // live
  std::vector<std::uint64_t> goneTeachers, goneClasses, goneSubjects;  // deleted or missing
  std::map<std::uint64_t, orm::Activity> activities;                   // live, by id
  Pairs handClasses, handSubjects;  // appended directly, as the assignment pages do

  static bool contains(const std::vector<std::uint64_t>& ids, std::uint64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  // A write succeeds unless its teacher, or the class or subject of a teacher's
  // activity, no longer exists.
  bool writable(const orm::Activity& a) const {
    return a.TeacherID == 0 || (contains(teachers, a.TeacherID) && contains(classes, a.ClassID) &&
                                contains(subjects, a.SubjectID));
  }
};

class BookkeepingPropertyTest : public support::DatabaseTest {
 protected:
  std::uint64_t pick(const std::vector<std::uint64_t>& ids) {
    return ids[std::uniform_int_distribution<std::size_t>(0, ids.size() - 1)(random_)];
  }
  bool chance(int percent) { return std::uniform_int_distribution(0, 99)(random_) < percent; }
  // Mostly a live record; now and then one that is gone.
  std::uint64_t choose(const std::vector<std::uint64_t>& live,
                       const std::vector<std::uint64_t>& gone) {
    return chance(10) ? pick(gone) : pick(live);
  }
  std::uint64_t chooseTeacher() { return chance(10) ? 0 : choose(m_.teachers, m_.goneTeachers); }

  template <class R>
  std::uint64_t create() {
    R r;
    r.Name = fmt::format("n{}", ++names_);
    EXPECT_FALSE(currDB.Create(r));
    return r.ID;
  }
  // Deletes a live record of the kind and stores a new one in its place.
  template <class R>
  std::string replace(std::vector<std::uint64_t>& live, std::vector<std::uint64_t>& gone) {
    R r;
    r.ID = pick(live);
    EXPECT_FALSE(currDB.Delete(r));
    std::erase(live, r.ID);
    gone.push_back(r.ID);
    live.push_back(create<R>());
    return fmt::format("delete {} for {}", r.ID, live.back());
  }
  // Runs the write and checks that it succeeds exactly when the model says it should.
  std::string write(orm::Activity& a, bool isNew) {
    bool expected = m_.writable(a);
    base::Error err = isNew ? currDB.Create(a) : currDB.Save(a);
    std::string what =
        fmt::format("{} activity {} teacher {} class {} subject {} hours {}",
                    isNew ? "store" : "save", a.ID, a.TeacherID, a.ClassID, a.SubjectID, a.Hours);
    EXPECT_EQ(!err, expected) << what << ": " << err.Message();
    if (!err) {
      m_.activities[a.ID] = a;
    } else {
      EXPECT_TRUE(orm::IsRecordNotFound(err)) << what << ": " << err.Message();
    }
    return what;
  }

  // Two writes at once, on two threads, mostly on activities of one teacher (in one class
  // when it has two there): a delete of one activity beside a delete of another, a change
  // of its teacher and hours, or the store of a new one for the same teacher. Either order
  // ends the same, which is what the model holds.
  std::string concurrentStep() {
    auto first = std::next(m_.activities.begin(), std::uniform_int_distribution<std::size_t>(
                                                      0, m_.activities.size() - 1)(random_));
    const orm::Activity gone = first->second;
    std::vector<std::uint64_t> near, sameClass;
    for (const auto& [id, a] : m_.activities) {
      if (id == gone.ID) continue;
      if (a.TeacherID == gone.TeacherID) near.push_back(id);
      if (a.TeacherID == gone.TeacherID && a.ClassID == gone.ClassID) sameClass.push_back(id);
    }
    if (near.empty())
      for (const auto& [id, a] : m_.activities)
        if (id != gone.ID) near.push_back(id);
    orm::Activity other = m_.activities[pick(sameClass.empty() ? near : sameClass)];
    const int kind = std::uniform_int_distribution(0, 2)(random_);
    if (kind == 1) {
      if (chance(50)) other.TeacherID = chance(50) ? gone.TeacherID : chooseTeacher();
      other.Hours = std::uniform_int_distribution(-1, 8)(random_);
    } else if (kind == 2) {
      other = orm::Activity{};
      other.TeacherID = gone.TeacherID;
      other.ClassID = gone.ClassID;
      other.SubjectID = gone.SubjectID;
      other.Hours = std::uniform_int_distribution(1, 8)(random_);
    }
    // A delete always goes through (a teacher that is gone is passed over).
    const bool otherOk = kind == 0 || m_.writable(other);
    base::Error deleted, written;
    std::thread second([&] {
      written = kind == 0   ? currDB.Delete(other)
                : kind == 1 ? currDB.Save(other)
                            : currDB.Create(other);
    });
    orm::Activity deleting = gone;
    deleted = currDB.Delete(deleting);
    second.join();
    std::string what = fmt::format(
        "at once: delete activity {}, {} activity {} teacher {} class {} hours {}", gone.ID,
        kind == 0   ? "delete"
        : kind == 1 ? "save"
                    : "store",
        other.ID, other.TeacherID, other.ClassID, other.Hours);
    EXPECT_FALSE(deleted) << what << ": " << deleted.Message();
    EXPECT_EQ(!written, otherOk) << what << ": " << written.Message();
    if (!deleted) m_.activities.erase(gone.ID);
    if (!written) {
      if (kind == 0)
        m_.activities.erase(other.ID);
      else
        m_.activities[other.ID] = other;
    }
    return what;
  }

  std::string step() {
    int roll = std::uniform_int_distribution(0, 99)(random_);
    if (m_.activities.size() >= 2 && roll < 15) return concurrentStep();
    if (m_.activities.empty() || roll < 30) {
      orm::Activity a;
      a.TeacherID = chooseTeacher();
      a.ClassID = choose(m_.classes, m_.goneClasses);
      a.SubjectID = choose(m_.subjects, m_.goneSubjects);
      a.Hours = std::uniform_int_distribution(-1, 8)(random_);
      return write(a, true);
    }
    auto it = std::next(m_.activities.begin(), std::uniform_int_distribution<std::size_t>(
                                                   0, m_.activities.size() - 1)(random_));
    if (roll < 65) {
      orm::Activity a;
      EXPECT_FALSE(currDB.First(a, it->first));
      if (chance(50)) a.TeacherID = chooseTeacher();
      if (chance(40)) a.ClassID = choose(m_.classes, m_.goneClasses);
      if (chance(40)) a.SubjectID = choose(m_.subjects, m_.goneSubjects);
      if (chance(40)) a.Hours = std::uniform_int_distribution(-1, 8)(random_);
      return write(a, false);
    }
    if (roll < 84) {
      orm::Activity a = it->second;
      EXPECT_FALSE(currDB.Delete(a)) << "delete activity " << a.ID;
      m_.activities.erase(it);
      return fmt::format("delete activity {}", a.ID);
    }
    if (roll < 89) return "teacher: " + replace<orm::Teacher>(m_.teachers, m_.goneTeachers);
    if (roll < 94) return "class: " + replace<orm::Class>(m_.classes, m_.goneClasses);
    if (roll < 96) return "subject: " + replace<orm::Subject>(m_.subjects, m_.goneSubjects);
    orm::Teacher t;
    t.ID = pick(m_.teachers);
    if (chance(50)) {
      orm::Class c;
      c.ID = pick(m_.classes);
      EXPECT_FALSE(currDB.Model(t).Association("Classes").Append(c));
      m_.handClasses.emplace(t.ID, c.ID);
      return fmt::format("give teacher {} class {}", t.ID, c.ID);
    }
    orm::Subject s;
    s.ID = pick(m_.subjects);
    EXPECT_FALSE(currDB.Model(t).Association("Subjects").Append(s));
    m_.handSubjects.emplace(t.ID, s.ID);
    return fmt::format("give teacher {} subject {}", t.ID, s.ID);
  }

  // The stored activities are the model's; each live teacher's hours are the sum of its
  // activities' hours; its join rows are those its activities imply, plus at most the
  // rows given by hand.
  void check() {
    std::vector<std::string> expected, stored;
    std::map<std::uint64_t, std::int64_t> sums;
    Pairs classes, subjects;
    for (const auto& [id, a] : m_.activities) {
      expected.push_back(
          fmt::format("{} {} {} {} {}", id, a.TeacherID, a.ClassID, a.SubjectID, a.Hours));
      sums[a.TeacherID] += a.Hours;
      if (Model::contains(m_.teachers, a.TeacherID)) {
        classes.emplace(a.TeacherID, a.ClassID);
        subjects.emplace(a.TeacherID, a.SubjectID);
      }
    }
    for (const auto& row : Rows("SELECT id, teacher_id, class_id, subject_id, hours FROM "
                                "activities WHERE deleted_at IS NULL ORDER BY id"))
      stored.push_back(fmt::format("{}", fmt::join(row, " ")));
    EXPECT_EQ(stored, expected);

    for (const auto& row : Rows("SELECT id, curr_hours FROM teachers WHERE deleted_at IS NULL"))
      EXPECT_EQ(row[1], std::to_string(sums[std::stoull(row[0])])) << "hours of teacher " << row[0];

    checkJoins("teacher_classes", "class_id", classes, m_.handClasses);
    checkJoins("teacher_subjects", "subject_id", subjects, m_.handSubjects);
  }
  void checkJoins(const std::string& table, const std::string& column, const Pairs& implied,
                  const Pairs& byHand) {
    Pairs rows;
    for (const auto& row : Rows("SELECT teacher_id, " + column + " FROM " + table))
      if (Model::contains(m_.teachers, std::stoull(row[0])))
        rows.emplace(std::stoull(row[0]), std::stoull(row[1]));
    Pairs missing, extra;
    for (const auto& p : implied)
      if (!rows.contains(p)) missing.insert(p);
    for (const auto& p : rows)
      if (!implied.contains(p) && !byHand.contains(p)) extra.insert(p);
    EXPECT_EQ(fmt::format("{}", missing), "{}") << table << " lacks rows";
    EXPECT_EQ(fmt::format("{}", extra), "{}") << table << " keeps rows no activity needs";
  }

  void SetUp() override {
    support::DatabaseTest::SetUp();
    const char* seed = std::getenv("ORVANE_PROPERTY_SEED");
    seed_ = seed ? std::strtoull(seed, nullptr, 10) : kDefaultSeed;
    random_.seed(seed_);
    for (int i = 0; i < 10; ++i) m_.teachers.push_back(create<orm::Teacher>());
    for (int i = 0; i < 5; ++i) m_.classes.push_back(create<orm::Class>());
    for (int i = 0; i < 5; ++i) m_.subjects.push_back(create<orm::Subject>());
    m_.goneTeachers = m_.goneClasses = m_.goneSubjects = {kNoSuchRow};
  }

  std::uint64_t seed_ = 0;
  std::mt19937_64 random_;
  Model m_;
  int names_ = 0;
};

TEST_F(BookkeepingPropertyTest, HoursAndJoinRowsFollowTheLiveActivities) {
  for (int i = 0; i < kSteps; ++i) {
    SCOPED_TRACE(fmt::format("seed {}, step {}", seed_, i));
    std::string what = step();
    SCOPED_TRACE(what);
    check();
    if (HasFailure()) return;  // the first step that goes wrong is the one worth reading
  }
}

}  // namespace
