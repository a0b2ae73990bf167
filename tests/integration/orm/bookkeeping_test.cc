// The teacher's classes, subjects and hours kept in step with its activities.
#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "core/config/config.h"
#include "orm/orm.h"
#include "support/db_fixture.h"

namespace {

using orm::currDB;
using Rows_ = std::vector<std::vector<std::string>>;

// Checks that storing, changing and deleting activities leave the right join rows and curr_hours
// behind. Cases start from freshSchool, which SetUp runs once the base fixture is ready;
// activity() then writes through currDB, while joins() and hours() read the outcome back with SQL.
// The three id-to-name maps link the two sides: named() fills them and joins() looks ids up in
// them, so expectations can use names whatever ids the database hands out.
class BookkeepingTest : public support::DatabaseTest {
 protected:
  void SetUp() override {
    support::DatabaseTest::SetUp();
    freshSchool();
  }
  // New teachers, classes and subjects under the usual names, and no activity or join
  // row left from an earlier case.
  void freshSchool() {
    // Only these three tables are emptied. Teachers, classes and subjects of an earlier call stay
    // in theirs, so the same names now belong to several ids, and later checks have to select by
    // id.
    Sql("DELETE FROM activities");
    Sql("DELETE FROM teacher_classes");
    Sql("DELETE FROM teacher_subjects");
    T = named<orm::Teacher>("Anna", teachers_);
    U = named<orm::Teacher>("Bruno", teachers_);
    C = named<orm::Class>("1A", classes_);
    D = named<orm::Class>("2B", classes_);
    S = named<orm::Subject>("Math", subjects_);
    F = named<orm::Subject>("Fisica", subjects_);
  }
  template <class R>
  R named(std::string name, std::map<std::string, std::string>& names) {
    R r;
    r.Name = name;
    EXPECT_FALSE(currDB.Create(r));
    // The id exists only after Create, so the map entry has to come second. Entries of earlier
    // records are kept, which lets joins() name rows of teachers already gone.
    names[std::to_string(r.ID)] = std::move(name);
    return r;
  }
  orm::Activity activity(const orm::Teacher& t, const orm::Class& c, std::int64_t hours,
                         const orm::Subject* s = nullptr) {
    orm::Activity a;
    a.TeacherID = t.ID;
    a.ClassID = c.ID;
    a.SubjectID = (s ? *s : S).ID;
    a.Hours = hours;
    EXPECT_FALSE(currDB.Create(a));
    return a;
  }
  // Reads the stored column, since activity writes leave t in memory as it was. A missing row
  // gives an empty string.
  std::string hours(const orm::Teacher& t) {
    return Scalar("SELECT curr_hours FROM teachers WHERE id = " + std::to_string(t.ID));
  }
  // "teacher:class" and "teacher:subject" pairs of the join tables, by the names the
  // records were created with (also for rows that are gone since), sorted.
  std::string joins() {
    auto pairs = [&](const std::string& table, const std::string& column, const auto& names) {
      std::vector<std::string> out;
      for (const auto& row : Rows("SELECT teacher_id, " + column + " FROM " + table))
        out.push_back(nameOf(teachers_, row[0]) + ":" + nameOf(names, row[1]));
      std::sort(out.begin(), out.end());
      std::string joined;
      for (const std::string& p : out) joined += (joined.empty() ? "" : ",") + p;
      return joined;
    };
    std::string classes = pairs("teacher_classes", "class_id", classes_);
    std::string subjects = pairs("teacher_subjects", "subject_id", subjects_);
    // The bar is there even with both sides empty: no rows give "|", a class alone "Anna:1A |", a
    // class and a subject "Anna:1A | Anna:Math".
    return (classes.empty() ? "" : classes + " ") + "|" + (subjects.empty() ? "" : " " + subjects);
  }
  static std::string nameOf(const std::map<std::string, std::string>& names,
                            const std::string& id) {
    auto it = names.find(id);
    return it == names.end() ? "#" + id : it->second;
  }
  orm::Teacher T, U;
  orm::Class C, D;
  orm::Subject S, F;
  std::map<std::string, std::string> teachers_, classes_, subjects_;  // id -> name
};

TEST_F(BookkeepingTest, StoringGivesTheTeacherJoinRowsAndHours) {
  activity(T, C, 3);
  EXPECT_EQ(joins(), "Anna:1A | Anna:Math");
  EXPECT_EQ(hours(T), "3");
  EXPECT_EQ(hours(U), "0");
}

// The previous teacher keeps a class or subject exactly while another of its live
// activities still ties it to that class or subject.
TEST_F(BookkeepingTest, SavingWithChanges) {
  struct Case {
    const char* what;
    bool alongside;  // T has another activity of 4 hours in class C teaching S
    std::uint64_t teacher, cls, subject;
    std::int64_t hours;
    const char* joins;
    const char* hoursT;
    const char* hoursU;
  };
  // The first row has T's other 4 hours plus the raised 5, hence 9. With another teacher T falls
  // back to 4 and U gets 3. Teacher 0 takes the hours from T and gives them to nobody.
  const Case cases[] = {
      {"more hours", true, T.ID, C.ID, S.ID, 5, "Anna:1A | Anna:Math", "9", "0"},
      {"other teacher", true, U.ID, C.ID, S.ID, 3, "Anna:1A,Bruno:1A | Anna:Math,Bruno:Math", "4",
       "3"},
      {"other teacher, the last activity", false, U.ID, C.ID, S.ID, 3, "Bruno:1A | Bruno:Math", "0",
       "3"},
      {"no teacher", true, 0, C.ID, S.ID, 3, "Anna:1A | Anna:Math", "4", "0"},
      {"no teacher, the last activity", false, 0, C.ID, S.ID, 3, "|", "0", "0"},
      {"other class", true, T.ID, D.ID, S.ID, 3, "Anna:1A,Anna:2B | Anna:Math", "7", "0"},
      {"other class, the last activity", false, T.ID, D.ID, S.ID, 3, "Anna:2B | Anna:Math", "3",
       "0"},
      {"other subject, the last activity", false, T.ID, C.ID, F.ID, 3, "Anna:1A | Anna:Fisica", "3",
       "0"},
      {"other teacher, class and subject", true, U.ID, D.ID, F.ID, 3,
       "Anna:1A,Bruno:2B | Anna:Math,Bruno:Fisica", "4", "3"},
  };
  for (const Case& c : cases) {
    // The cases hold ids of the records made in SetUp, so the tables are cleared in place;
    // freshSchool would make new records under other ids.
    Sql("DELETE FROM activities");
    Sql("DELETE FROM teacher_classes");
    Sql("DELETE FROM teacher_subjects");
    // Deleting activities by SQL does not lower curr_hours, so the 9 of the first case would carry
    // over into the second.
    Sql("UPDATE teachers SET curr_hours = 0");
    if (c.alongside) activity(T, C, 4);
    orm::Activity a = activity(T, C, 3);
    orm::Activity changed;
    ASSERT_FALSE(currDB.First(changed, a.ID));
    changed.TeacherID = c.teacher;
    changed.ClassID = c.cls;
    changed.SubjectID = c.subject;
    changed.Hours = c.hours;
    ASSERT_FALSE(currDB.Save(changed)) << c.what;
    EXPECT_EQ(joins(), c.joins) << c.what;
    EXPECT_EQ(hours(T), c.hoursT) << c.what;
    EXPECT_EQ(hours(U), c.hoursU) << c.what;
  }
}

// T starts with 4 + 3 + 2 = 9 hours. Deleting a2 leaves 6 and every join row, because a1 still
// ties T to 1A and Math; deleting a3 takes 2B and Fisica with it, as nothing else needs them.
TEST_F(BookkeepingTest, DeletingKeepsWhatOtherActivitiesStillNeed) {
  orm::Activity a1 = activity(T, C, 4);
  orm::Activity a2 = activity(T, C, 3);
  orm::Activity a3 = activity(T, D, 2, &F);
  ASSERT_FALSE(currDB.Delete(a2));
  EXPECT_EQ(joins(), "Anna:1A,Anna:2B | Anna:Fisica,Anna:Math");
  EXPECT_EQ(hours(T), "6");
  ASSERT_FALSE(currDB.Delete(a3));
  EXPECT_EQ(joins(), "Anna:1A | Anna:Math");
  EXPECT_EQ(hours(T), "4");
  ASSERT_FALSE(currDB.Delete(a1));
  EXPECT_EQ(joins(), "|");
  EXPECT_EQ(hours(T), "0");

  orm::Activity free;
  free.ClassID = C.ID;
  free.SubjectID = S.ID;
  free.Hours = 2;
  ASSERT_FALSE(currDB.Create(free));
  // A join row that no activity accounts for. Had the delete of the teacherless activity tidied up
  // after T, this row would be lost.
  ASSERT_FALSE(currDB.Model(T).Association("Classes").Append(C));
  ASSERT_FALSE(currDB.Delete(free));  // no teacher: no teacher is touched
  EXPECT_EQ(joins(), "Anna:1A |");
  EXPECT_EQ(hours(T), "0");
}

// An activity whose teacher, class or subject is gone (soft-deleted, or its row missing
// altogether) can still be deleted or moved to another teacher; only the new teacher,
// class and subject have to exist. T has activity a (1A, Math, 3 hours) and another one
// (2B, Math, 2 hours); the move gives a to U, with 2B in place of a gone 1A and Fisica in
// place of a gone Math.
TEST_F(BookkeepingTest, AGoneTeacherClassOrSubjectDoesNotBlock) {
  struct Case {
    const char* what;
    const char* table;
    bool soft;
    const char* joinsAfterMove;
    const char* joinsAfterDelete;
    const char* hoursTAfterDelete;
  };
  // T begins with 3 + 2 = 5 hours. When T itself is gone, its row is left alone: a soft-deleted T
  // keeps 5, a missing one has no hours to read. When the class or subject is gone, T drops to 2
  // and loses 1A, while the second activity keeps Math.
  const Case cases[] = {
      {"deleted teacher", "teachers", true, "Anna:1A,Anna:2B,Bruno:1A | Anna:Math,Bruno:Math",
       "Anna:1A,Anna:2B | Anna:Math", "5"},
      {"missing teacher", "teachers", false, "Anna:1A,Anna:2B,Bruno:1A | Anna:Math,Bruno:Math",
       "Anna:1A,Anna:2B | Anna:Math", ""},
      {"deleted class", "classes", true, "Anna:2B,Bruno:2B | Anna:Math,Bruno:Math",
       "Anna:2B | Anna:Math", "2"},
      {"missing class", "classes", false, "Anna:2B,Bruno:2B | Anna:Math,Bruno:Math",
       "Anna:2B | Anna:Math", "2"},
      {"deleted subject", "subjects", true, "Anna:2B,Bruno:1A | Anna:Math,Bruno:Fisica",
       "Anna:2B | Anna:Math", "2"},
      {"missing subject", "subjects", false, "Anna:2B,Bruno:1A | Anna:Math,Bruno:Fisica",
       "Anna:2B | Anna:Math", "2"},
  };
  for (const Case& c : cases) {
    const std::string table = c.table;
    // Both activities are stored while all their records exist, since a create with a missing one
    // fails; only then is one record taken away. freshSchool replaces T, C and S, so the id to
    // remove is picked after it.
    auto orphan = [&] {
      freshSchool();
      orm::Activity a = activity(T, C, 3);
      activity(T, D, 2);
      std::uint64_t gone = table == "teachers" ? T.ID : table == "classes" ? C.ID : S.ID;
      Sql((c.soft ? "UPDATE " + table + " SET deleted_at = now()" : "DELETE FROM " + table) +
          " WHERE id = " + std::to_string(gone));
      return a;
    };
    // Finds the activity's row even when it is soft-deleted; the last column is "1" for a live row
    // and "0" for a deleted one. at(0) throws if there is no row at all.
    auto stored = [&](const orm::Activity& a) {
      return Rows(
                 "SELECT teacher_id, class_id, subject_id, hours, deleted_at IS NULL FROM "
                 "activities WHERE id = " +
                 std::to_string(a.ID))
          .at(0);
    };

    orm::Activity a = orphan();
    std::string before = joins();
    // A save that keeps the gone record as the activity's own still fails.
    orm::Activity kept = a;
    // Each case keeps naming the gone record: with a gone teacher the activity stays with T,
    // otherwise it goes to U but keeps the gone class or subject.
    kept.TeacherID = table == "teachers" ? T.ID : U.ID;
    kept.Hours = 6;
    EXPECT_TRUE(orm::IsRecordNotFound(currDB.Save(kept))) << c.what;
    EXPECT_EQ(stored(a)[3], "3") << c.what;
    EXPECT_EQ(joins(), before) << c.what;
    EXPECT_EQ(hours(U), "0") << c.what;

    orm::Activity moved = a;
    moved.TeacherID = U.ID;
    if (table == "classes") moved.ClassID = D.ID;
    if (table == "subjects") moved.SubjectID = F.ID;
    ASSERT_FALSE(currDB.Save(moved)) << c.what;
    EXPECT_EQ(joins(), c.joinsAfterMove) << c.what;
    EXPECT_EQ(hours(U), "3") << c.what;
    EXPECT_EQ(hours(T), c.hoursTAfterDelete) << c.what;  // the same as after a delete

    // The move has changed rows of the first school, so the delete gets a new one. T and U now
    // mean other records, and hours() reads theirs.
    a = orphan();
    ASSERT_FALSE(currDB.Delete(a)) << c.what;
    EXPECT_EQ(stored(a)[4], "0") << c.what;
    EXPECT_EQ(joins(), c.joinsAfterDelete) << c.what;
    EXPECT_EQ(hours(T), c.hoursTAfterDelete) << c.what;
  }
}

TEST_F(BookkeepingTest, AMissingClassSubjectOrTeacherWritesNothing) {
  struct Case {
    const char* what;
    std::uint64_t teacher, cls, subject;
  };
  orm::Class gone = named<orm::Class>("Gone", classes_);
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
  // The row stays in the table as soft-deleted, which is why the last query can still read its
  // hours and find 3 rather than 8.
  Sql("UPDATE activities SET deleted_at = now()");
  a.Hours = 8;
  EXPECT_TRUE(orm::IsRecordNotFound(currDB.Save(a)));
  EXPECT_EQ(Scalar("SELECT hours FROM activities"), "3");
}

TEST_F(BookkeepingTest, CalcHoursCountsLiveActivitiesOnly) {
  activity(T, C, 3);
  orm::Activity gone = activity(T, D, 5);
  Sql("UPDATE activities SET deleted_at = now() WHERE id = " + std::to_string(gone.ID));
  // A wrong total on purpose: CalcHours has to count the live activities anew, giving 3 for T and
  // 0 for U, instead of adjusting the 100.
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
  // Deleting U took its own type 7 issue c along, so b, which is type 3, is the one row left.
  EXPECT_EQ(Scalar("SELECT count(*) FROM issues WHERE deleted_at IS NULL"), "1");
}

TEST_F(BookkeepingTest, TeacherWritesDeriveFreshCredentials) {
  config::Domain = "example.edu";
  orm::Teacher t;
  ASSERT_FALSE(currDB.First(t, T.ID));
  t.Surname = "D'Angelo";
  // Typed credentials do not survive the save. The username is built from name and surname in
  // lower case without the apostrophe, anna plus dangelo, and password and email follow from it.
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
