// The persistence operations, checked by the rows they leave behind.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "orm/orm.h"
#include "support/db_fixture.h"

namespace {

using orm::currDB;

// Runs each persistence operation against a real database and compares the records in memory with
// the rows read back by plain SQL. The helpers store a named record and return it with its ID set,
// so a test can use it at once as an owner, an element or a key. HookTest builds on the same
// fixture and adds a table for Probe, a record that logs its hooks, to check their order and the
// rollback when one fails. Several tests count all rows of a table, so they rely on starting with
// empty tables.
class OperationsTest : public support::DatabaseTest {
 protected:
  orm::Teacher teacher(std::string name, std::string surname = "Rossi") {
    orm::Teacher t;
    t.Name = std::move(name);
    t.Surname = std::move(surname);
    // EXPECT, because a fatal ASSERT can only be used in a function that returns void.
    EXPECT_FALSE(currDB.Create(t));
    return t;
  }
  orm::Class cls(std::string name) {
    orm::Class c;
    c.Name = std::move(name);
    EXPECT_FALSE(currDB.Create(c));
    return c;
  }
  orm::Subject subject(std::string name) {
    orm::Subject s;
    s.Name = std::move(name);
    EXPECT_FALSE(currDB.Create(s));
    return s;
  }
};

TEST_F(OperationsTest, CreateStoresEveryColumnWithZeroValues) {
  // A fixed whole second lets the stored times be compared exactly, with no fraction for the
  // column to drop.
  base::SetClock([] { return base::Time::FromUnix(1800000000); });
  orm::Teacher t;
  t.Name = "Anna";
  ASSERT_FALSE(currDB.Create(t));
  base::SetClock({});
  EXPECT_NE(t.ID, 0u);
  EXPECT_EQ(t.CreatedAt, base::Time::FromUnix(1800000000));
  EXPECT_EQ(t.UpdatedAt, t.CreatedAt);
  // Members left unset are stored as an empty string or 0. Only deleted_at is NULL, which is what
  // marks the row as live.
  EXPECT_EQ(
      Rows("SELECT id, UNIX_TIMESTAMP(created_at), UNIX_TIMESTAMP(updated_at), deleted_at, "
           "name, surname, hours, curr_hours, the_boss_id, telephone_number FROM teachers"),
      (std::vector<std::vector<std::string>>{{std::to_string(t.ID), "1800000000", "1800000000",
                                              "NULL", "Anna", "", "0", "0", "0", ""}}));
  // Times come back as the same instants.
  orm::Teacher read;
  ASSERT_FALSE(currDB.First(read, t.ID));
  EXPECT_EQ(read.CreatedAt, t.CreatedAt);
  EXPECT_FALSE(read.DeletedAt);
}

TEST_F(OperationsTest, ReadsFirstFindAndCount) {
  // Two rows share a name with another between them, so the checks can tell the lowest id from a
  // later match and a name filter from an id filter.
  orm::Subject a = subject("Math"), b = subject("Art"), c = subject("Math");
  orm::Subject s;
  ASSERT_FALSE(currDB.Where("name = ?", "Math").First(s));
  EXPECT_EQ(s.ID, a.ID);  // lowest id
  ASSERT_FALSE(currDB.First(s, b.ID));
  EXPECT_EQ(s.Name, "Art");

  // Starts as a copy of Art, so the checks below show that a failed First leaves the caller's
  // record as it was.
  orm::Subject untouched = b;
  base::Error err = currDB.First(untouched, 9999);
  EXPECT_TRUE(orm::IsRecordNotFound(err));
  EXPECT_EQ(err.Message(), "record not found");
  EXPECT_EQ(untouched.Name, "Art");

  orm::Subject last;
  // Find into a single record reports "record not found" when nothing matches, while Find into a
  // vector succeeds with an empty list. Which of the two Math rows it returns is not checked here.
  ASSERT_FALSE(currDB.Where("name = ?", "Math").Find(last));
  EXPECT_EQ(last.Name, "Math");
  EXPECT_TRUE(orm::IsRecordNotFound(currDB.Where("name = ?", "None").Find(last)));

  // Starts with an element in it, so the empty result shows that Find replaces the list and does
  // not add to it.
  std::vector<orm::Subject> list{a};
  ASSERT_FALSE(currDB.Where("name = ?", "None").Find(list));
  EXPECT_TRUE(list.empty());
  // Conditions are joined with AND: a and c are named Math, and the id condition drops a, leaving
  // c.
  ASSERT_FALSE(currDB.Where("name = ?", "Math").Where("id > ?", a.ID).Find(list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ID, c.ID);
  ASSERT_FALSE(currDB.Where("id IN ?", std::vector<std::uint64_t>{a.ID, b.ID}).Find(list));
  EXPECT_EQ(list.size(), 2u);
  // An empty IN list is valid and matches no row; it is neither an error nor a condition that is
  // left out.
  ASSERT_FALSE(currDB.Where("id IN ?", std::vector<std::uint64_t>{}).Find(list));
  EXPECT_TRUE(list.empty());
  // A value is never SQL text.
  ASSERT_FALSE(currDB.Where("name = ?", "x' OR '1'='1").Find(list));
  EXPECT_TRUE(list.empty());

  auto n = currDB.Where("name = ?", "Math").Count<orm::Subject>();
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2);
}

TEST_F(OperationsTest, DeletedTeacherIsGoneFromEveryReadButJoinRowsStay) {
  orm::Teacher t = teacher("Anna"), u = teacher("Bruno");
  orm::Class c = cls("1A");
  ASSERT_FALSE(currDB.Model(c).Association("Teachers").Append(t, u));
  ASSERT_FALSE(currDB.Delete(t));
  EXPECT_NE(Scalar("SELECT deleted_at FROM teachers WHERE id = " + std::to_string(t.ID)), "NULL");

  orm::Teacher read;
  EXPECT_TRUE(orm::IsRecordNotFound(currDB.First(read, t.ID)));
  std::vector<orm::Teacher> all;
  ASSERT_FALSE(currDB.Find(all));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].ID, u.ID);
  std::vector<orm::Teacher> ofClass;
  // Both join rows are still there, so it is the teacher's own deleted_at that keeps Anna out of
  // the result.
  ASSERT_FALSE(currDB.Model(c).Related(ofClass, "Teachers"));
  ASSERT_EQ(ofClass.size(), 1u);
  EXPECT_EQ(ofClass[0].ID, u.ID);
  EXPECT_EQ(Scalar("SELECT count(*) FROM teacher_classes"), "2");
  // Deleting again finds no live row and changes nothing.
  std::string before = Scalar("SELECT deleted_at FROM teachers WHERE id = " + std::to_string(t.ID));
  ASSERT_FALSE(currDB.Delete(t));
  EXPECT_EQ(Scalar("SELECT deleted_at FROM teachers WHERE id = " + std::to_string(t.ID)), before);
}

TEST_F(OperationsTest, DeleteWithoutIDMatchesConditionsOrEveryRow) {
  subject("A");
  subject("B");
  subject("C");
  orm::Subject none;
  // With ID 0 the condition alone selects the rows: B and C are deleted and A stays.
  ASSERT_FALSE(currDB.Where("name <> ?", "A").Delete(none));
  EXPECT_EQ(Scalar("SELECT group_concat(name) FROM subjects WHERE deleted_at IS NULL"), "A");
  orm::Subject b;
  b.ID = 2;
  ASSERT_FALSE(currDB.Where("name = ?", "A").Delete(b));  // id and condition: no match
  EXPECT_EQ(Scalar("SELECT count(*) FROM subjects WHERE deleted_at IS NULL"), "1");
  // With neither an ID nor a condition, Delete takes every live row of the table, so a record
  // whose ID was never set is not a harmless argument.
  ASSERT_FALSE(currDB.Delete(none));
  EXPECT_EQ(Scalar("SELECT count(*) FROM subjects WHERE deleted_at IS NULL"), "0");
}

TEST_F(OperationsTest, AppendAndRemoveJoinRows) {
  orm::Teacher t = teacher("Anna");
  orm::Subject math = subject("Math"), art = subject("Art");
  // Builds a new association for each call, always on the same t, so changes to its list in memory
  // add up across the calls.
  auto assoc = [&] { return currDB.Model(t).Association("Subjects"); };
  ASSERT_FALSE(assoc().Append(math));
  ASSERT_FALSE(assoc().Append(math));  // already held: no second row, no error
  EXPECT_EQ(
      Rows("SELECT subject_id, teacher_id FROM teacher_subjects"),
      (std::vector<std::vector<std::string>>{{std::to_string(math.ID), std::to_string(t.ID)}}));
  // Two appends of math give two entries in memory but one join row, so the list's size is no
  // measure of the rows stored.
  ASSERT_TRUE(t.Subjects);
  EXPECT_EQ(t.Subjects->size(), 2u);  // the list in memory grows with every append

  orm::Subject fresh;
  fresh.Name = "Music";
  // An element with ID 0 is created before its join row, which needs the new ID, and that ID is
  // set in the caller's record.
  ASSERT_FALSE(assoc().Append(fresh));  // stored first
  EXPECT_NE(fresh.ID, 0u);
  EXPECT_EQ(Scalar("SELECT count(*) FROM teacher_subjects"), "2");

  ASSERT_FALSE(assoc().Delete(art));  // not held: nothing changes
  EXPECT_EQ(Scalar("SELECT count(*) FROM teacher_subjects"), "2");
  ASSERT_FALSE(assoc().Delete(math));
  EXPECT_EQ(Scalar("SELECT subject_id FROM teacher_subjects"), std::to_string(fresh.ID));
  // Memory held math twice and Music once. Deleting math removes both copies, leaving only Music.
  ASSERT_EQ(t.Subjects->size(), 1u);
  EXPECT_EQ((*t.Subjects)[0].ID, fresh.ID);

  orm::Teacher unsaved;
  orm::Subject other;
  other.Name = "Never";
  // An owner without an ID is refused before the element is stored, so the failed call leaves
  // neither a subject row nor an ID in other.
  base::Error err = currDB.Model(unsaved).Association("Subjects").Append(other);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("no primary key"), std::string::npos) << err.Message();
  EXPECT_EQ(other.ID, 0u);
  EXPECT_EQ(Scalar("SELECT count(*) FROM subjects WHERE name = 'Never'"), "0");
}

TEST_F(OperationsTest, AppendToOneToManySavesTheElementWithItsKey) {
  orm::Department d;
  d.Name = "Science";
  ASSERT_FALSE(currDB.Create(d));
  orm::Subject s = subject("Physics");
  // A one-to-many link has no join table: the owner's ID goes into the element's own
  // department_id, both in memory and in its row.
  ASSERT_FALSE(currDB.Model(d).Association("Subjects").Append(s));
  EXPECT_EQ(s.DepartmentId, d.ID);
  EXPECT_EQ(Scalar("SELECT department_id FROM subjects WHERE id = " + std::to_string(s.ID)),
            std::to_string(d.ID));
}

TEST_F(OperationsTest, SaveOfAClassAlsoSavesItsLoadedCoordinator) {
  orm::Teacher t = teacher("Anna", "Rossi");
  orm::Class c = cls("1A");
  t.Surname = "Bianchi";
  // Only the loaded record is set. CoordinatorID is still 0 here, and the save fills it from the
  // coordinator's ID.
  c.Coordinator = t;
  ASSERT_FALSE(currDB.Save(c));
  EXPECT_EQ(c.CoordinatorID, t.ID);
  EXPECT_EQ(Scalar("SELECT coordinator_id FROM classes"), std::to_string(t.ID));
  // The teacher's update hook ran: its credentials follow the new surname.
  EXPECT_EQ(Rows("SELECT surname, username, email FROM teachers"),
            (std::vector<std::vector<std::string>>{
                {"Bianchi", "anna.bianchi", "anna.bianchi@scuola.example.org"}}));
}

TEST_F(OperationsTest, SaveUpdatesReadsBackOrInsertsUnderItsID) {
  orm::Subject s = subject("Math");
  s.Name = "Maths";
  ASSERT_FALSE(currDB.Save(s));
  EXPECT_EQ(Scalar("SELECT name FROM subjects"), "Maths");

  // Nothing to change (same values, same second): the row is read back into memory,
  // with the whole seconds the column keeps.
  base::SetClock([] { return base::Time::FromUnix(1800000000, 500000000); });
  orm::Subject same;
  same.Name = "Same";
  ASSERT_FALSE(currDB.Create(same));
  ASSERT_FALSE(currDB.Save(same));
  base::SetClock({});
  // Zero nanoseconds mean the value came from the row and not from the clock, which gave
  // 500000000.
  EXPECT_EQ(same.UpdatedAt.Nanos(), 0u);
  EXPECT_EQ(same.CreatedAt.UnixSeconds(), 1800000000);

  // No live row with that id: stored as a new row under it.
  orm::Subject ghost;
  ghost.ID = 77;
  ghost.Name = "Ghost";
  ASSERT_FALSE(currDB.Save(ghost));
  EXPECT_EQ(Scalar("SELECT name FROM subjects WHERE id = 77"), "Ghost");

  // A soft-deleted row holds the id: duplicate key, nothing changes.
  ASSERT_FALSE(currDB.Delete(ghost));
  std::string before = Scalar("SELECT concat(name, deleted_at) FROM subjects WHERE id = 77");
  ghost.Name = "Back";
  base::Error err = currDB.Save(ghost);
  ASSERT_TRUE(err);
  EXPECT_TRUE(db::IsDuplicateKey(err)) << err.Message();
  // MySQL's code for a duplicate entry.
  EXPECT_EQ(err.Code(), 1062);
  EXPECT_EQ(Scalar("SELECT concat(name, deleted_at) FROM subjects WHERE id = 77"), before);
  // Maths, Same and Ghost: the soft-deleted Ghost still counts as a row.
  EXPECT_EQ(Scalar("SELECT count(*) FROM subjects"), "3");
}

TEST_F(OperationsTest, UpdateColumnWritesOnlyThatColumnAndRunsUpdateHooks) {
  orm::Teacher t = teacher("Anna");
  // Changes the row behind the record's back. If UpdateColumn wrote the whole record, the name
  // would return to Anna and the old created_at would be lost.
  Sql("UPDATE teachers SET name = 'Changed elsewhere', created_at = '2020-01-01 00:00:00'");
  t.Surname = "Verdi";  // in memory only: the hook derives credentials, but they are not written
  // The update hook still runs and changes Username in memory to anna.verdi, yet the row keeps
  // anna.rossi because only the named column and updated_at are written.
  ASSERT_FALSE(currDB.UpdateColumn(t, "hours", std::int64_t{12}));
  EXPECT_EQ(t.Hours, 12);
  EXPECT_EQ(t.Username, "anna.verdi");
  EXPECT_EQ(Rows("SELECT name, surname, username, hours, created_at < updated_at FROM teachers"),
            (std::vector<std::vector<std::string>>{
                {"Changed elsewhere", "Rossi", "anna.rossi", "12", "1"}}));
  // An unknown column name is returned as an error.
  EXPECT_TRUE(currDB.UpdateColumn(t, "no_such_column", 1));
}

TEST_F(OperationsTest, PreloadsAndRelatedReads) {
  orm::Teacher t = teacher("Anna"), lonely = teacher("Bruno");
  orm::Class c1 = cls("1A"), c2 = cls("2B"), none = cls("3C");
  c1.CoordinatorID = t.ID;
  // Together the three classes cover a key that finds its row, a key that finds none, and key 0.
  c2.CoordinatorID = 4242;  // names no row
  ASSERT_FALSE(currDB.Save(c1));
  ASSERT_FALSE(currDB.Save(c2));
  ASSERT_FALSE(currDB.Model(t).Association("Classes").Append(c1, c2));

  std::vector<orm::Class> classes;
  ASSERT_FALSE(currDB.Preload("Coordinator").Preload("Teachers").Find(classes));
  ASSERT_EQ(classes.size(), 3u);
  EXPECT_EQ(classes[0].Coordinator->ID, t.ID);
  EXPECT_EQ(classes[0].Coordinator->Name, "Anna");
  // Coordinator is set even when no teacher was found, so its ID has to be tested, not its
  // presence.
  EXPECT_EQ(classes[1].Coordinator->ID, 0u);  // missing row: empty form
  EXPECT_EQ(classes[2].Coordinator->ID, 0u);  // key 0
  ASSERT_TRUE(classes[0].Teachers);
  EXPECT_EQ(classes[0].Teachers->size(), 1u);
  EXPECT_FALSE(classes[2].Teachers);  // many-to-many without rows stays absent

  orm::Activity a;
  a.TeacherID = t.ID;
  a.ClassID = c1.ID;
  a.Hours = 2;
  // Plain SQL stores the row without running the activity's hooks.
  Sql("INSERT INTO activities (name, teacher_id, class_id, hours) VALUES ('x', " +
      std::to_string(t.ID) + ", " + std::to_string(c1.ID) + ", 2)");
  std::vector<orm::Teacher> teachers;
  ASSERT_FALSE(currDB.Preload("Activities").Preload("Classes").Find(teachers));
  ASSERT_EQ(teachers.size(), 2u);
  ASSERT_TRUE(teachers[0].Activities);
  EXPECT_EQ(teachers[0].Activities->size(), 1u);
  ASSERT_TRUE(teachers[1].Activities);  // one-to-many without rows: empty list
  EXPECT_TRUE(teachers[1].Activities->empty());
  EXPECT_EQ(teachers[0].Classes->size(), 2u);
  EXPECT_FALSE(teachers[1].Classes);
  EXPECT_FALSE(teachers[0].Subjects);  // not preloaded

  // Related: unnamed by "<owner>_id", named through the join table, with conditions
  // and preloads given before it.
  std::vector<orm::Activity> acts;
  // The preload applies to the activities that are returned, not to the teacher that owns them.
  ASSERT_FALSE(currDB.Model(t).Preload("Class").Related(acts));
  ASSERT_EQ(acts.size(), 1u);
  EXPECT_EQ(acts[0].Class->Name, "1A");
  // Starts with a class the teacher does not hold, so a list that was not replaced would fail the
  // size check.
  std::vector<orm::Class> held{none};
  // The teacher holds 1A and 2B; the condition narrows the related rows to 2B.
  ASSERT_FALSE(currDB.Model(t).Where("name = ?", "2B").Related(held, "Classes"));
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].ID, c2.ID);
  // An owner without related rows gives success and an empty list, which also clears the 2B left
  // from the read above.
  ASSERT_FALSE(currDB.Model(lonely).Related(held, "Classes"));
  EXPECT_TRUE(held.empty());

  // A relation name that the record does not have is an error, not a preload that is skipped.
  EXPECT_TRUE(currDB.Preload("Nope").Find(classes));
}

// A record whose hooks record their order and can be told to fail.
}  // namespace

// Only Name and the base members are described below, so log and failIn never reach the table. A
// Probe that is read back has no log and no hook to fail in.
struct Probe : orm::RecordBase {
  std::string Name;
  std::vector<std::string>* log = nullptr;  // not described: memory only
  // Name of the hook that should fail; empty matches none of them.
  std::string failIn;

  // Logs before it decides to fail, so the failing hook is the last entry of the log.
  base::Error step(const char* name) {
    if (log) log->push_back(name);
    return failIn == name ? base::Error(std::string("failed in ") + name) : base::Error();
  }
  base::Error BeforeSave(orm::DB&) { return step("BeforeSave"); }
  base::Error BeforeCreate(orm::DB&) { return step("BeforeCreate"); }
  base::Error AfterCreate(orm::DB& tx) {
    // A hook's reads see the operation's own writes.
    Probe seen;
    // Has to read through tx: the new row is not committed yet, and another connection would
    // normally not see it. A failed read is returned and ends the create.
    if (base::Error err = tx.First(seen, ID)) return err;
    return step("AfterCreate");
  }
  base::Error BeforeUpdate(orm::DB&) { return step("BeforeUpdate"); }
  base::Error AfterUpdate(orm::DB&) { return step("AfterUpdate"); }
  base::Error AfterSave(orm::DB&) { return step("AfterSave"); }
  base::Error BeforeDelete(orm::DB&) { return step("BeforeDelete"); }
  base::Error AfterDelete(orm::DB&) { return step("AfterDelete"); }
};
BOOST_DESCRIBE_STRUCT(Probe, (orm::RecordBase), (Name))

namespace {

class HookTest : public OperationsTest {
 protected:
  void SetUp() override {
    // The base set-up comes first, since the migration that creates the Probe table needs the
    // database ready.
    OperationsTest::SetUp();
    ASSERT_FALSE(
        currDB.Session().WithConn([](db::Conn& c) { return db::Migrate(c, db::Table<Probe>()); }));
  }
};

TEST_F(HookTest, SequencesRunTheirHooksInOrderInOneTransaction) {
  std::vector<std::string> log;
  Probe p;
  p.log = &log;
  ASSERT_FALSE(currDB.Create(p));
  EXPECT_EQ(log,
            (std::vector<std::string>{"BeforeSave", "BeforeCreate", "AfterCreate", "AfterSave"}));
  log.clear();
  // Create has set p's ID, so this save takes the update path, and its hooks run although no
  // member was changed.
  ASSERT_FALSE(currDB.Save(p));
  EXPECT_EQ(log,
            (std::vector<std::string>{"BeforeSave", "BeforeUpdate", "AfterUpdate", "AfterSave"}));
  log.clear();
  ASSERT_FALSE(currDB.Delete(p));
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeDelete", "AfterDelete"}));
}

TEST_F(HookTest, AFailingHookRollsBackAndStopsTheSequence) {
  // One operation, the hook that fails in it, and the hooks expected to have run, ending with the
  // failing one.
  struct Case {
    const char* op;
    const char* failIn;
    std::vector<std::string> ran;
  };
  const Case cases[] = {
      {"create", "AfterSave", {"BeforeSave", "BeforeCreate", "AfterCreate", "AfterSave"}},
      {"create", "BeforeCreate", {"BeforeSave", "BeforeCreate"}},
      {"save", "AfterUpdate", {"BeforeSave", "BeforeUpdate", "AfterUpdate"}},
      {"delete", "AfterDelete", {"BeforeDelete", "AfterDelete"}},
  };
  // Has neither a log nor a failing hook, so storing it succeeds and records nothing.
  Probe stored;
  stored.Name = "stored";
  ASSERT_FALSE(currDB.Create(stored));
  for (const Case& c : cases) {
    std::vector<std::string> log;
    Probe p = stored;
    // The copy keeps the stored ID, so save and delete act on the existing row. A create needs ID
    // 0 to get a row of its own.
    if (std::string(c.op) == "create") p.ID = 0;
    p.Name = "changed";
    p.log = &log;
    p.failIn = c.failIn;
    base::Error err = std::string(c.op) == "create" ? currDB.Create(p)
                      : std::string(c.op) == "save" ? currDB.Save(p)
                                                    : currDB.Delete(p);
    EXPECT_EQ(err.Message(), std::string("failed in ") + c.failIn);
    EXPECT_EQ(log, c.ran) << c.op << " " << c.failIn;
    // One check serves all three operations: a create left behind would add a row, a save would
    // show "changed", and a delete would set deleted_at.
    EXPECT_EQ(Rows("SELECT name, deleted_at FROM probes"),
              (std::vector<std::vector<std::string>>{{"stored", "NULL"}}))
        << c.op << " " << c.failIn;
  }
  EXPECT_EQ(currDB.Stats().open, currDB.Stats().idle);  // every connection given back
}

TEST_F(OperationsTest, DatabaseErrorsAreWrittenAsLinesButNotRecordNotFound) {
  // Capturing must start before the first failing call, or its output would escape the check.
  testing::internal::CaptureStdout();
  orm::Subject s;
  (void)currDB.First(s, 12345);
  base::Error err = currDB.Exec("SELECT * FROM no_such_table");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the line's own thread
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(err);
  // MySQL's code for a table that does not exist.
  EXPECT_EQ(err.Code(), 1146);
  // The line holds the message in parentheses in magenta, followed by a part in yellow that opens
  // with a bracket.
  EXPECT_NE(out.find("\r\n\x1b[35m(" + err.Message() + ")\x1b[0m \n\x1b[33m["), std::string::npos)
      << out;
  // The failed First above ran inside the same capture, so this shows that it wrote no such line.
  EXPECT_EQ(out.find("record not found"), std::string::npos);
}

}  // namespace
