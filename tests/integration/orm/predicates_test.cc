// The questions page templates ask of a teacher, and the JSON form of entities.
#include <gtest/gtest.h>

#include "lib/json/json.h"
#include "orm/orm.h"
#include "support/db_fixture.h"

namespace {

using orm::currDB;

// The tests write their rows through orm::currDB with these helpers and then check what a teacher
// answers. A helper that returns a value uses EXPECT, since gtest's ASSERT macros only work in
// functions that return void.
class PredicatesTest : public support::DatabaseTest {
 protected:
  template <class R>
  R named(std::string name) {
    R r;
    r.Name = std::move(name);
    // Create works on r itself, so the record returned carries the ID that the tests go on to link
    // and query by.
    EXPECT_FALSE(currDB.Create(r));
    return r;
  }
  void activity(const orm::Teacher& t, const orm::Class& c, const orm::Subject& s) {
    orm::Activity a;
    a.TeacherID = t.ID;
    a.ClassID = c.ID;
    a.SubjectID = s.ID;
    a.Hours = 1;
    // A failure here ends only this helper, not the test that called it. The test still fails.
    ASSERT_FALSE(currDB.Create(a));
  }
  template <class T>
  T value(base::Result<T> r) {
    EXPECT_TRUE(r) << r.error().Message();
    // A failed result has already failed the test in the line above. The empty T only lets the
    // test run on without reading a value that is not there, so an expected "false" or empty list
    // cannot hide an error.
    return r ? *r : T{};
  }
  template <class T>
  static std::vector<std::string> names(const std::vector<T>& records) {
    // Keeps the order of the records, so comparing the result with a list checks order as well as
    // content.
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.Name);
    return out;
  }
};

TEST_F(PredicatesTest, SubjectsByClassListOneEntryPerActivity) {
  auto t = named<orm::Teacher>("Anna");
  auto c4 = named<orm::Class>("4A"), other = named<orm::Class>("5A");
  auto a = named<orm::Subject>("A"), b = named<orm::Subject>("B");
  activity(t, c4, a);
  activity(t, c4, a);
  activity(t, c4, b);
  EXPECT_EQ(names(value(t.GetSubjectsByClassID(c4.ID))), (std::vector<std::string>{"A", "A", "B"}));
  EXPECT_TRUE(value(t.GetSubjectsByClassID(other.ID)).empty());
  // A subject deleted since contributes its empty form.
  ASSERT_FALSE(currDB.Delete(b));
  // The list keeps its length and positions: A, A, then an empty subject where B was. The size is
  // asserted first because index 2 is read next.
  auto subjects = value(t.GetSubjectsByClassID(c4.ID));
  ASSERT_EQ(subjects.size(), 3u);
  EXPECT_EQ(subjects[2].ID, 0u);
  EXPECT_EQ(subjects[2].Name, "");
}

// A class counts only when it names the teacher in its own column and is also among the teacher's
// "Classes". The test sets up both, then takes the link away and leaves the column alone.
TEST_F(PredicatesTest, CoordinatorAndMinuterNeedTheJoinRow) {
  auto t = named<orm::Teacher>("Anna");
  auto c = named<orm::Class>("1A"), m = named<orm::Class>("2B");
  c.CoordinatorID = t.ID;
  m.MinuterID = t.ID;
  ASSERT_FALSE(currDB.Save(c));
  ASSERT_FALSE(currDB.Save(m));
  ASSERT_FALSE(currDB.Model(t).Association("Classes").Append(c, m));
  EXPECT_EQ(names(value(t.IsCoordinator())), std::vector<std::string>{"1A"});
  EXPECT_EQ(names(value(t.IsMinuter())), std::vector<std::string>{"2B"});
  // The case-insensitive collation decides "name = ?"; HasClass compares exactly.
  EXPECT_TRUE(value(t.IsCoordinatorInClass("1a")));
  // Anna is linked to 2B, but as its minuter, so being in the class is not enough.
  EXPECT_FALSE(value(t.IsCoordinatorInClass("2B")));
  EXPECT_FALSE(value(t.HasClass("1a")));
  EXPECT_TRUE(value(t.HasClass("1A")));

  // 1A still names Anna as its coordinator in the record saved above. Only the link goes, and that
  // alone must turn both answers below.
  ASSERT_FALSE(currDB.Model(t).Association("Classes").Delete(c));
  EXPECT_TRUE(value(t.IsCoordinator()).empty());
  EXPECT_FALSE(value(t.IsCoordinatorInClass("1A")));
  // The reads leave the caller's record as it was (its list holds what Append left).
  ASSERT_TRUE(t.Classes);
  EXPECT_EQ(names(*t.Classes), std::vector<std::string>{"2B"});
}

// Subjects held come from the "Subjects" association, subjects taught in a class from activities.
// Anna ends up teaching Physics without holding it and holding Art without teaching it, so each
// question must look at its own source.
TEST_F(PredicatesTest, SubjectsHeldAndTaughtInAClass) {
  auto t = named<orm::Teacher>("Anna");
  auto c = named<orm::Class>("1A"), twin = named<orm::Class>("1A");
  auto physics = named<orm::Subject>("Physics"), art = named<orm::Subject>("Art");
  activity(t, c, physics);
  ASSERT_FALSE(currDB.Model(t).Association("Subjects").Delete(physics));  // no join row left
  ASSERT_FALSE(currDB.Model(t).Association("Subjects").Append(art));
  EXPECT_FALSE(value(t.HasSubject("Physics")));
  EXPECT_TRUE(value(t.HasSubject("Art")));
  // As with HasClass, the case of the name matters here.
  EXPECT_FALSE(value(t.HasSubject("art")));
  EXPECT_TRUE(value(t.HasSubjectInClass("Physics", "1A")));  // through the activity
  EXPECT_FALSE(value(t.HasSubjectInClass("Art", "1A")));
  // An unknown class is a plain "no" and not an error, because value() would fail the test on an
  // error.
  EXPECT_FALSE(value(t.HasSubjectInClass("Physics", "9Z")));

  // Only the first class of that name is looked at.
  orm::Teacher u = named<orm::Teacher>("Bruno");
  // Bruno teaches Art in the second class named 1A. The lookup by name stops at the first one,
  // where he has no activity, so the answer is false.
  activity(u, twin, art);
  EXPECT_FALSE(value(u.HasSubjectInClass("Art", "1A")));
}

// A default Teacher has ID 0. Anna's links to 1A and S are there to catch a query that drops its
// teacher condition when the ID is 0: it would find them and answer true.
TEST_F(PredicatesTest, ATeacherWithoutIDFindsNothingButActivitiesWithoutTeacher) {
  auto t = named<orm::Teacher>("Anna");
  auto c = named<orm::Class>("1A");
  auto s = named<orm::Subject>("S");
  ASSERT_FALSE(currDB.Model(t).Association("Classes").Append(c));
  ASSERT_FALSE(currDB.Model(t).Association("Subjects").Append(s));
  // This activity really stores 0 as its teacher. The columns left out, deleted_at among them,
  // become NULL, so the row counts as not deleted.
  Sql("INSERT INTO activities (teacher_id, class_id, subject_id) VALUES (0, " +
      std::to_string(c.ID) + ", " + std::to_string(s.ID) + ")");
  orm::Teacher nobody;
  EXPECT_FALSE(value(nobody.HasClass("1A")));
  EXPECT_FALSE(value(nobody.HasSubject("S")));
  EXPECT_TRUE(value(nobody.IsCoordinator()).empty());
  EXPECT_TRUE(value(nobody.IsMinuter()).empty());
  EXPECT_EQ(names(value(nobody.GetSubjectsByClassID(c.ID))), std::vector<std::string>{"S"});
}

TEST_F(PredicatesTest, JsonFormOfASubjectAndAClassReadByID) {
  auto s = named<orm::Subject>("Math <1>");
  orm::Subject subject;
  // Reads the record back so that the times compared are the ones the database stored, not those
  // set in memory by Create.
  ASSERT_FALSE(currDB.First(subject, s.ID));
  const std::string created = subject.CreatedAt.RFC3339(), updated = subject.UpdatedAt.RFC3339();
  EXPECT_EQ(
      json::Marshal(subject),
      R"({"ID":)" + std::to_string(s.ID) + R"(,"CreatedAt":")" + created + R"(","UpdatedAt":")" +
          updated +
          R"(","DeletedAt":null,"Name":"Math \u003c1\u003e","DepartmentId":0,"TeacherID":0,"Teachers":null})");
  EXPECT_EQ(created.find('.'), std::string::npos);  // whole seconds from the database

  auto c = named<orm::Class>("1A");
  orm::Class cls;
  ASSERT_FALSE(currDB.First(cls, c.ID));
  // A nested record that was not loaded is written out in full with zero values, not as null. Its
  // unset lists are null and its times are the zero time of year 1.
  const std::string emptyTeacher =
      R"({"ID":0,"CreatedAt":"0001-01-01T00:00:00Z","UpdatedAt":"0001-01-01T00:00:00Z",)"
      R"("DeletedAt":null,"Name":"","Surname":"","Username":"","Password":"","Email":"",)"
      R"("TelephoneNumber":"","Classes":null,"Subjects":null,"Activities":null,)"
      R"("Departments":null,"Issues":null,"Hours":0,"CurrHours":0,"TheBossId":0})";
  // The class was read without a preload, so both Coordinator and Minuter appear in the empty
  // form.
  EXPECT_EQ(json::Marshal(cls), R"({"ID":)" + std::to_string(c.ID) + R"(,"CreatedAt":")" +
                                    cls.CreatedAt.RFC3339() + R"(","UpdatedAt":")" +
                                    cls.UpdatedAt.RFC3339() +
                                    R"(","DeletedAt":null,"Name":"1A","CoordinatorID":0,)"
                                    R"("MinuterID":0,"Coordinator":)" +
                                    emptyTeacher + R"(,"Minuter":)" + emptyTeacher +
                                    R"(,"Teachers":null,"Students":null})");

  // An activity never shows its previous teacher; a loaded empty list is [].
  orm::Teacher t;
  // Anna has no activities, so the preload yields a list that is set but empty. Classes was not
  // asked for, stays unset and is written as null.
  ASSERT_FALSE(currDB.Preload("Activities").First(t, named<orm::Teacher>("Anna").ID));
  std::string teacherJson = json::Marshal(t);
  EXPECT_NE(teacherJson.find(R"("Activities":[])"), std::string::npos);
  EXPECT_NE(teacherJson.find(R"("Classes":null)"), std::string::npos);
  orm::Activity a;
  EXPECT_EQ(json::Marshal(a).find("prev"), std::string::npos);
}

}  // namespace
