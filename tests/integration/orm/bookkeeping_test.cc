// The teacher's classes, subjects and hours kept in step with its activities.
#include <gtest/gtest.h>

#include "core/config/config.h"
#include "orm/orm.h"
#include "support/db_fixture.h"

namespace {

using orm::currDB;
using Rows_ = std::vector<std::vector<std::string>>;

class BookkeepingTest : public support::DatabaseTest {
 protected:
  void SetUp() override {
    support::DatabaseTest::SetUp();
    T = teacher("Anna");
    U = teacher("Bruno");
    C = named<orm::Class>("1A");
    D = named<orm::Class>("2B");
    S = named<orm::Subject>("Math");
  }
  orm::Teacher teacher(std::string name) {
    orm::Teacher t;
    t.Name = std::move(name);
    EXPECT_FALSE(currDB.Create(t));
    return t;
  }
  template <class R>
  R named(std::string name) {
    R r;
    r.Name = std::move(name);
    EXPECT_FALSE(currDB.Create(r));
    return r;
  }
  orm::Activity activity(const orm::Teacher& t, const orm::Class& c, std::int64_t hours) {
    orm::Activity a;
    a.TeacherID = t.ID;
    a.ClassID = c.ID;
    a.SubjectID = S.ID;
    a.Hours = hours;
    EXPECT_FALSE(currDB.Create(a));
    return a;
  }
  std::string hours(const orm::Teacher& t) {
    return Scalar("SELECT curr_hours FROM teachers WHERE id = " + std::to_string(t.ID));
  }
  // "teacher:class" and "teacher:subject" pairs of the join tables, by names.
  std::string joins() {
    return Scalar(
        "SELECT concat_ws(' ', (SELECT group_concat(concat(t.name, ':', c.name) ORDER BY t.name, "
        "c.name) FROM teacher_classes j JOIN teachers t ON t.id = j.teacher_id JOIN classes c ON "
        "c.id = j.class_id), '|', (SELECT group_concat(concat(t.name, ':', s.name) ORDER BY "
        "t.name, s.name) FROM teacher_subjects j JOIN teachers t ON t.id = j.teacher_id JOIN "
        "subjects s ON s.id = j.subject_id))");
  }
  orm::Teacher T, U;
  orm::Class C, D;
  orm::Subject S;
};

TEST_F(BookkeepingTest, StoringGivesTheTeacherJoinRowsAndHours) {
  activity(T, C, 3);
  EXPECT_EQ(joins(), "Anna:1A | Anna:Math");
  EXPECT_EQ(hours(T), "3");
  EXPECT_EQ(hours(U), "0");
}

TEST_F(BookkeepingTest, SavingWithChanges) {
  struct Case {
    const char* what;
    std::uint64_t teacher;  // 1: T, 2: U, 0: none
    bool classD;
    std::int64_t hours;
    const char* joins;
    const char* hoursT;
    const char* hoursU;
  };
  // T also teaches another activity of 4 hours in class C.
  const Case cases[] = {
      {"more hours", 1, false, 5, "Anna:1A | Anna:Math", "9", "0"},
      {"other teacher", 2, false, 3, "Bruno:1A | Bruno:Math", "4", "3"},
      {"no teacher", 0, false, 3, "|", "4", "0"},
      {"other class", 1, true, 3, "Anna:1A,Anna:2B | Anna:Math", "7", "0"},
  };
  for (const Case& c : cases) {
    Sql("DELETE FROM activities");
    Sql("DELETE FROM teacher_classes");
    Sql("DELETE FROM teacher_subjects");
    Sql("UPDATE teachers SET curr_hours = 0");
    activity(T, C, 4);
    orm::Activity a = activity(T, C, 3);
    EXPECT_EQ(hours(T), "7");
    orm::Activity changed;
    ASSERT_FALSE(currDB.First(changed, a.ID));
    changed.TeacherID = c.teacher == 1 ? T.ID : c.teacher == 2 ? U.ID : 0;
    changed.ClassID = c.classD ? D.ID : C.ID;
    changed.Hours = c.hours;
    ASSERT_FALSE(currDB.Save(changed)) << c.what;
    EXPECT_EQ(joins(), c.joins) << c.what;
    EXPECT_EQ(hours(T), c.hoursT) << c.what;
    EXPECT_EQ(hours(U), c.hoursU) << c.what;
  }
}

TEST_F(BookkeepingTest, DeletingRemovesJoinRowsAndHours) {
  orm::Activity other = activity(T, C, 4);
  orm::Activity a = activity(T, C, 3);
  ASSERT_FALSE(currDB.Delete(a));
  EXPECT_EQ(joins(), "|");  // even though the other activity is in the same class
  EXPECT_EQ(hours(T), "4");

  orm::Activity free;
  free.ClassID = C.ID;
  free.SubjectID = S.ID;
  free.Hours = 2;
  ASSERT_FALSE(currDB.Create(free));
  ASSERT_FALSE(currDB.Model(T).Association("Classes").Append(C));
  ASSERT_FALSE(currDB.Delete(free));  // no teacher: no teacher is touched
  EXPECT_EQ(joins(), "Anna:1A |");
  EXPECT_EQ(hours(T), "4");
}

TEST_F(BookkeepingTest, AMissingClassSubjectOrTeacherWritesNothing) {
  struct Case {
    const char* what;
    std::uint64_t teacher, cls, subject;
  };
  orm::Class gone = named<orm::Class>("Gone");
  ASSERT_FALSE(currDB.Delete(gone));
  const Case cases[] = {
      {"class 0", T.ID, 0, S.ID},
      {"deleted class", T.ID, gone.ID, S.ID},
      {"no such subject", T.ID, C.ID, 999},
      {"no such teacher", 999, C.ID, S.ID},
  };
  for (const Case& c : cases) {
    orm::Activity a;
    a.TeacherID = c.teacher;
    a.ClassID = c.cls;
    a.SubjectID = c.subject;
    a.Hours = 3;
    base::Error err = currDB.Create(a);
    EXPECT_TRUE(orm::IsRecordNotFound(err)) << c.what << ": " << err.Message();
    EXPECT_EQ(Scalar("SELECT count(*) FROM activities"), "0") << c.what;
    EXPECT_EQ(joins(), "|") << c.what;
    EXPECT_EQ(hours(T), "0") << c.what;
  }
  // Saving an activity whose row is gone fails before writing.
  orm::Activity a = activity(T, C, 3);
  Sql("UPDATE activities SET deleted_at = now()");
  a.Hours = 8;
  EXPECT_TRUE(orm::IsRecordNotFound(currDB.Save(a)));
  EXPECT_EQ(Scalar("SELECT hours FROM activities"), "3");
}

TEST_F(BookkeepingTest, CalcHoursCountsLiveActivitiesOnly) {
  activity(T, C, 3);
  orm::Activity gone = activity(T, D, 5);
  Sql("UPDATE activities SET deleted_at = now() WHERE id = " + std::to_string(gone.ID));
  Sql("UPDATE teachers SET curr_hours = 100");
  orm::Teacher t = T;
  ASSERT_FALSE(t.CalcHours(currDB));
  EXPECT_EQ(t.CurrHours, 3);
  EXPECT_EQ(hours(T), "3");
  orm::Teacher idle = U;
  ASSERT_FALSE(idle.CalcHours(currDB));
  EXPECT_EQ(hours(U), "0");
}

TEST_F(BookkeepingTest, DeletingATeacherRemovesItsType7IssuesOnly) {
  Sql("INSERT INTO issues (description, type, teacher_id) VALUES ('a', 7, " + std::to_string(T.ID) +
      "), ('b', 3, " + std::to_string(T.ID) + "), ('c', 7, " + std::to_string(U.ID) +
      "), ('d', 7, " + std::to_string(T.ID) + ")");
  ASSERT_FALSE(currDB.Delete(T));
  EXPECT_EQ(Scalar("SELECT group_concat(description ORDER BY description) FROM issues WHERE "
                   "deleted_at IS NULL"),
            "b,c");
  // Without type-7 issues nothing else is deleted.
  ASSERT_FALSE(currDB.Delete(U));
  EXPECT_EQ(Scalar("SELECT count(*) FROM issues WHERE deleted_at IS NULL"), "1");
}

TEST_F(BookkeepingTest, TeacherWritesDeriveFreshCredentials) {
  config::Domain = "example.edu";
  orm::Teacher t;
  ASSERT_FALSE(currDB.First(t, T.ID));
  t.Surname = "D'Angelo";
  t.Username = "typed";
  t.Password = "typed";
  ASSERT_FALSE(currDB.Save(t));
  EXPECT_EQ(
      Rows("SELECT username, password, email FROM teachers WHERE id = " + std::to_string(T.ID)),
      (Rows_{
          {"anna.dangelo", t.GenerateSaltedPassword("anna.dangelo"), "anna.dangelo@example.edu"}}));
  config::Domain = "scuola.example.org";
}

}  // namespace
