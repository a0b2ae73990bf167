/*
 * Checks that regenerateRelations rebuilds teachers' hours and join rows from the stored
 * activities, on a real database. Each test prepares its rows through currDB or plain SQL, runs
 * the function, and reads the tables back. Failing saves show up on stderr and not in the returned
 * error, so the first two tests capture that stream as well.
 */
#include <gtest/gtest.h>

#include "core/main/main.h"
#include "support/db_fixture.h"

namespace {

using orm::currDB;

class RegenerateTest : public support::DatabaseTest {};

TEST_F(RegenerateTest, EmptyActivityTableWritesNothing) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(regenerateRelations(currDB));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(Scalar("SELECT count(*) FROM teachers"), "0");
}

TEST_F(RegenerateTest, RestoresBookkeepingAndStopsAtTheFirstFailingSave) {
  orm::Teacher t;
  t.Name = "Anna";
  ASSERT_FALSE(currDB.Create(t));
  orm::Subject s;
  ASSERT_FALSE(currDB.Create(s));
  std::vector<orm::Class> classes(5);
  for (auto& c : classes) ASSERT_FALSE(currDB.Create(c));
  // Activity rows written outside the system: no bookkeeping has run for them.
  for (auto& c : classes)
    Sql("INSERT INTO activities (teacher_id, class_id, subject_id, hours, updated_at) VALUES (" +
        std::to_string(t.ID) + ", " + std::to_string(c.ID) + ", " + std::to_string(s.ID) +
        ", 2, '2020-01-01 00:00:00')");
  // Marks only the class as deleted, so its activity stays live but can no longer be saved.
  Sql("UPDATE classes SET deleted_at = now() WHERE id = " + std::to_string(classes[2].ID));

  testing::internal::CaptureStderr();
  EXPECT_FALSE(regenerateRelations(currDB));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.ends_with(" record not found\n")) << err;
  // One line means one failure: the run stopped there and did not try the rest.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);

  // Activities are saved in id order. The first two get a new time, the third fails, and the last
  // two keep 2020.
  EXPECT_EQ(Scalar("SELECT group_concat(updated_at > '2020-01-01' ORDER BY id) FROM activities"),
            "1,1,0,0,0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM teacher_classes"), "2");
  // Five activities of 2 hours make 10, although only two were saved: a save sums the teacher's
  // activities instead of adding its own hours.
  EXPECT_EQ(Scalar("SELECT curr_hours FROM teachers"), "10");  // every live activity counts
}

TEST_F(RegenerateTest, GivesBackJoinRowsRemovedByHandAndRemovesNone) {
  orm::Teacher t;
  ASSERT_FALSE(currDB.Create(t));
  orm::Subject s;
  ASSERT_FALSE(currDB.Create(s));
  std::vector<orm::Class> classes(3);
  for (auto& c : classes) ASSERT_FALSE(currDB.Create(c));
  for (int i = 0; i < 2; ++i) {
    orm::Activity a;
    a.TeacherID = t.ID;
    a.ClassID = classes[i].ID;
    a.SubjectID = s.ID;
    ASSERT_FALSE(currDB.Create(a));
  }
  // What the assignment pages do: the first class and the subject taken away, a class
  // without activity given.
  ASSERT_FALSE(currDB.Model(t).Association("Classes").Delete(classes[0]));
  ASSERT_FALSE(currDB.Model(t).Association("Subjects").Delete(s));
  ASSERT_FALSE(currDB.Model(t).Association("Classes").Append(classes[2]));

  ASSERT_FALSE(regenerateRelations(currDB));
  // The first class returns because its activity still exists; the third has none and is kept all
  // the same.
  EXPECT_EQ(Scalar("SELECT group_concat(class_id ORDER BY class_id) FROM teacher_classes"),
            std::to_string(classes[0].ID) + "," + std::to_string(classes[1].ID) + "," +
                std::to_string(classes[2].ID));
  EXPECT_EQ(Scalar("SELECT group_concat(subject_id) FROM teacher_subjects"), std::to_string(s.ID));
}

}  // namespace
