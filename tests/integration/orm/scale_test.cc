// Every preload shape over 70,000 records: more identifiers than one statement can bind.
#include <algorithm>
#include <unordered_map>

#include <gtest/gtest.h>

#include "orm/orm.h"
#include "support/db_fixture.h"

namespace {

using orm::currDB;

// The MySQL protocol counts the parameters of a prepared statement in 16 bits, so 65,535 is the
// most one can bind. Even without the deleted teacher, 69,999 identifiers are too many.
constexpr int kRows = 70000;

// kRows of each: teacher t teaches subject t in class t through activity t, has issue t,
// and sits in class 1 (so class 1 has every teacher); teacher 5 is deleted.
class ScaleTest : public support::DatabaseTest {
 protected:
  // The base SetUp must run first: it creates the database and the tables that these statements
  // fill.
  void SetUp() override {
    support::DatabaseTest::SetUp();
    // seq_1_to_70000 is a virtual table of MariaDB's Sequence engine with one row per number, so
    // each table is filled by a single statement.
    const std::string seq = "FROM seq_1_to_" + std::to_string(kRows);
    const std::string now = "NOW(), NOW()";
    Sql("INSERT INTO teachers (id, created_at, updated_at, name, surname, hours) SELECT seq, " +
        now + ", CONCAT('N', seq), CONCAT('S', seq), 18 " + seq);
    Sql("INSERT INTO subjects (id, created_at, updated_at, name) SELECT seq, " + now +
        ", CONCAT('Subject ', seq) " + seq);
    // Minuters run against the ids: class 1 has coordinator 1 and minuter 70000, class 70000 has
    // them the other way round.
    Sql("INSERT INTO classes (id, created_at, updated_at, name, coordinator_id, minuter_id) "
        "SELECT seq, " +
        now + ", CONCAT('Class ', seq), seq, " + std::to_string(kRows + 1) + " - seq " + seq);
    Sql("INSERT INTO activities (id, created_at, updated_at, name, class_id, teacher_id, "
        "subject_id, hours) SELECT seq, " +
        now + ", CONCAT('A', seq), seq, seq, seq, 2 " + seq);
    Sql("INSERT INTO issues (created_at, updated_at, description, type, teacher_id) SELECT " + now +
        ", CONCAT('I', seq), 7, seq " + seq);
    Sql("INSERT INTO teacher_subjects (subject_id, teacher_id) SELECT seq, seq " + seq);
    Sql("INSERT INTO teacher_classes (teacher_id, class_id) SELECT seq, 1 " + seq);
    // Plain SQL marks the teacher as deleted and leaves its join rows, activity and issue in
    // place. The tests rely on these leftovers to see how related rows of a deleted teacher are
    // treated.
    Sql("UPDATE teachers SET deleted_at = NOW() WHERE id = 5");
  }

  // The ids a plain query returns, in its order.
  std::vector<std::uint64_t> ids(const std::string& sql) {
    std::vector<std::uint64_t> out;
    for (const auto& row : Rows(sql)) out.push_back(std::stoull(row[0]));
    return out;
  }
  // Keeps the order of the records, so a comparison with ids() also checks that both reads return
  // rows in the same order.
  template <class T>
  static std::vector<std::uint64_t> idsOf(const std::vector<T>& records) {
    std::vector<std::uint64_t> out;
    for (const T& r : records) out.push_back(r.ID);
    return out;
  }
};

TEST_F(ScaleTest, ManyToManyFromEitherSide) {
  std::vector<orm::Teacher> teachers;
  ASSERT_FALSE(currDB.Preload("Classes").Preload("Subjects").Find(teachers));
  // Asserted before the loop: with the right teachers loaded, a failure below can only come from
  // the preloads.
  ASSERT_EQ(idsOf(teachers), ids("SELECT id FROM teachers WHERE deleted_at IS NULL"));
  for (const orm::Teacher& t : teachers) {
    ASSERT_TRUE(t.Classes && t.Subjects) << t.ID;
    ASSERT_EQ(t.Classes->size(), 1u) << t.ID;
    EXPECT_EQ(t.Classes->front().Name, "Class 1");
    ASSERT_EQ(t.Subjects->size(), 1u) << t.ID;
    ASSERT_EQ(t.Subjects->front().ID, t.ID);
  }

  std::vector<orm::Subject> subjects;
  ASSERT_FALSE(currDB.Preload("Teachers").Find(subjects));
  ASSERT_EQ(subjects.size(), static_cast<std::size_t>(kRows));
  for (const orm::Subject& s : subjects) {
    if (s.ID == 5) {
      // The join row of subject 5 still exists, but its teacher is filtered out. The list is then
      // left unset, not set to an empty one.
      EXPECT_FALSE(s.Teachers) << "the only teacher of subject 5 is deleted";
      continue;
    }
    ASSERT_TRUE(s.Teachers && s.Teachers->size() == 1) << s.ID;
    ASSERT_EQ(s.Teachers->front().Name, "N" + std::to_string(s.ID));
  }

  std::vector<orm::Class> classes;
  ASSERT_FALSE(currDB.Preload("Teachers").Find(classes));
  ASSERT_EQ(classes.size(), static_cast<std::size_t>(kRows));
  ASSERT_TRUE(classes.front().Teachers);
  auto inClass = idsOf(*classes.front().Teachers);
  // The order of teachers within a class is not part of the check, so both sides are put in id
  // order.
  std::sort(inClass.begin(), inClass.end());
  EXPECT_EQ(inClass, ids("SELECT id FROM teachers WHERE deleted_at IS NULL ORDER BY id"));
  // Every join row points to class 1. A list on any other class would mean that teachers were
  // handed to the wrong owner.
  EXPECT_TRUE(std::none_of(classes.begin() + 1, classes.end(),
                           [](const orm::Class& c) { return c.Teachers.has_value(); }));
}

// Part of the table, scattered over the ids (a third) or filling most of their range (two
// thirds, read by range): every loaded teacher gets its own related rows and no other's,
// through a join table from its leading column and from its second, and one-to-many.
TEST_F(ScaleTest, PreloadsOfPartOfTheTable) {
  // The first condition matches 23,333 teachers. The second matches 46,667 ids, less the deleted
  // teacher 5, so 46,666.
  for (const std::string condition : {"id % 3 = 0", "id % 3 <> 0"}) {
    SCOPED_TRACE(condition);
    std::vector<orm::Teacher> teachers;
    ASSERT_FALSE(currDB.Where(condition)
                     .Preload("Classes")
                     .Preload("Subjects")
                     .Preload("Activities")
                     .Find(teachers));
    ASSERT_EQ(idsOf(teachers),
              ids("SELECT id FROM teachers WHERE deleted_at IS NULL AND " + condition));
    for (const orm::Teacher& t : teachers) {
      ASSERT_TRUE(t.Classes && t.Classes->size() == 1) << t.ID;
      // Comparing the subject's ID with the teacher's shows that rows were not shifted between
      // owners, which the size alone would miss.
      ASSERT_TRUE(t.Subjects && t.Subjects->size() == 1 && t.Subjects->front().ID == t.ID) << t.ID;
      ASSERT_TRUE(t.Activities && t.Activities->size() == 1) << t.ID;
      ASSERT_EQ(t.Activities->front().TeacherID, t.ID);
    }
  }
}

TEST_F(ScaleTest, RelatedRecordsWithTheirOwnPreload) {
  orm::Class first;
  ASSERT_FALSE(currDB.First(first, 1));
  std::vector<orm::Teacher> teachers;
  // Two steps in one call: the teachers of class 1 are found through the join table, then the
  // subjects of those teachers are preloaded. The second step starts from 69,999 identifiers.
  ASSERT_FALSE(currDB.Model(first).Preload("Subjects").Related(teachers, "Teachers"));
  ASSERT_EQ(teachers.size(), static_cast<std::size_t>(kRows - 1));
  for (const orm::Teacher& t : teachers)
    ASSERT_TRUE(t.Subjects && t.Subjects->size() == 1 && t.Subjects->front().ID == t.ID) << t.ID;
}

TEST_F(ScaleTest, BelongsToAndOneToMany) {
  std::vector<orm::Activity> activities;
  // Three belongs-to preloads on one query. Each activity has its own subject, teacher and class,
  // so each preload has to look up about 70,000 different records.
  ASSERT_FALSE(currDB.Preload("Subject").Preload("Teacher").Preload("Class").Find(activities));
  ASSERT_EQ(idsOf(activities), ids("SELECT id FROM activities WHERE deleted_at IS NULL"));
  for (const orm::Activity& a : activities) {
    ASSERT_EQ(a.Class->ID, a.ClassID);
    // The name is compared and not just the ID, to show that the whole subject row was loaded.
    ASSERT_EQ(a.Subject->Name, "Subject " + std::to_string(a.SubjectID));
    // A deleted teacher leaves the nested record in its empty form.
    ASSERT_EQ(a.Teacher->ID, a.TeacherID == 5 ? 0 : a.TeacherID);
  }

  std::vector<orm::Issue> issues;
  ASSERT_FALSE(currDB.Preload("Teacher").Find(issues));
  // Issue 5 is still returned although its teacher is deleted; only its nested Teacher is empty,
  // so the surname is "" and not "S5".
  ASSERT_EQ(issues.size(), static_cast<std::size_t>(kRows));
  for (const orm::Issue& i : issues)
    ASSERT_EQ(i.Teacher->Surname, i.TeacherID == 5 ? "" : "S" + std::to_string(i.TeacherID));

  std::vector<orm::Teacher> teachers;
  ASSERT_FALSE(currDB.Preload("Activities").Preload("Issues").Find(teachers));
  // Here the deleted teacher is itself among the records searched for, so it drops out and one
  // fewer than kRows remains.
  ASSERT_EQ(teachers.size(), static_cast<std::size_t>(kRows - 1));
  for (const orm::Teacher& t : teachers) {
    ASSERT_TRUE(t.Activities && t.Activities->size() == 1) << t.ID;
    ASSERT_EQ(t.Activities->front().TeacherID, t.ID);
    ASSERT_TRUE(t.Issues && t.Issues->size() == 1) << t.ID;
  }
}

TEST_F(ScaleTest, RemovingManyRecordsFromAnAssociation) {
  orm::Class first;
  ASSERT_FALSE(currDB.First(first, 1));
  std::vector<orm::Teacher> teachers;
  ASSERT_FALSE(currDB.Model(first).Related(teachers, "Teachers"));
  // Related skips deleted teachers, so 69,999 are passed in and the 70,000th join row, that of
  // teacher 5, must survive.
  ASSERT_FALSE(currDB.Model(first).Association("Teachers").Delete(teachers));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM teacher_classes"), "1");  // the deleted teacher's
}

TEST_F(ScaleTest, DeletingATeacherWithMoreIssuesThanOneStatementBinds) {
  // Gives all 70,000 issues to teacher 1, including the one that belonged to the deleted teacher
  // 5.
  Sql("UPDATE issues SET teacher_id = 1");
  orm::Teacher first;
  ASSERT_FALSE(currDB.First(first, 1));
  // Deleting the teacher takes its issues along, which is more than one statement could name by
  // identifier. None may be left undeleted.
  ASSERT_FALSE(currDB.Delete(first));
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM issues WHERE deleted_at IS NULL"), "0");
}

}  // namespace
