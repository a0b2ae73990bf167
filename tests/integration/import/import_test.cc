// Creating records from import records, checked by the rows they leave behind.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "datasource/edt/edt.h"
#include "orm/import.h"
#include "orm/orm.h"
#include "support/db_fixture.h"

namespace {

using datasource::ImportRecord;
using datasource::List;
using orm::currDB;
using Table = std::vector<std::vector<std::string>>;

// Checked while compiling: a kind whose Create no longer fits the concept breaks the build here
// rather than in some importing caller.
static_assert(datasource::Importable<orm::Class, orm::DB>);
static_assert(datasource::Importable<orm::Subject, orm::DB>);
static_assert(datasource::Importable<orm::Teacher, orm::DB>);
static_assert(datasource::Importable<orm::Director, orm::DB>);
static_assert(datasource::Importable<orm::Student, orm::DB>);
static_assert(datasource::Importable<orm::Administrative, orm::DB>);
static_assert(datasource::Importable<orm::TheBoss, orm::DB>);
static_assert(datasource::Importable<orm::Department, orm::DB>);
// Activities stay outside the one-record-at-a-time path on purpose of the check: below they go
// through PlanActivities and then StoreActivities, which handle a whole set together.
static_assert(!datasource::Importable<orm::Activity, orm::DB>);

// Hands over records built in memory, so a test can use values a parsed text file would not give
// it, such as lists. Records() returns a reference into the object, so it must outlive its use; a
// temporary passed to Import lives until that full expression ends.
class Fixed : public datasource::Importer {
 public:
  explicit Fixed(std::vector<ImportRecord> records) : records_(std::move(records)) {}
  const std::vector<ImportRecord>& Records() const override { return records_; }

 private:
  std::vector<ImportRecord> records_;
};

// The helpers store through currDB and return the object after Create has filled it in, so tests
// can use the generated ID and, for a teacher, the Username. They use EXPECT because gtest's
// ASSERT macros cannot be used in a function that returns a value.
class ImportTest : public support::DatabaseTest {
 protected:
  orm::Teacher teacher(std::string name, std::string surname) {
    orm::Teacher t;
    t.Name = std::move(name);
    t.Surname = std::move(surname);
    EXPECT_FALSE(currDB.Create(t));
    return t;
  }
  orm::Subject subject(std::string name) {
    orm::Subject s;
    s.Name = std::move(name);
    EXPECT_FALSE(currDB.Create(s));
    return s;
  }
  orm::TheBoss boss(std::string name) {
    orm::TheBoss b;
    b.Name = std::move(name);
    EXPECT_FALSE(currDB.Create(b));
    return b;
  }
  // The table name is joined straight into the SQL, so pass only fixed names. The count comes back
  // as text, hence comparisons with "0" rather than 0.
  std::string count(const std::string& table) { return Scalar("SELECT COUNT(*) FROM " + table); }
};

// A kind that notes every record it is given and fails on the one named "bad".
struct Noting {
  // A pointer, because Create is const and still has to record what it saw. The vector belongs to
  // the test and must outlive the import.
  std::vector<std::string>* seen;
  base::Error Create(orm::DB&, const ImportRecord& record) const {
    // Noted before the check, so the failing record is in the list as well. The text is
    // dereferenced unchecked: every record given to this kind needs a text "name".
    seen->push_back(*record.Text("name"));
    if (*record.Text("name") == "bad") return base::Error("bad record");
    return {};
  }
};

TEST_F(ImportTest, ImportFeedsRecordsInOrderAndStopsAtTheFirstError) {
  std::vector<std::string> seen;
  // An importer without records is a success, and Create is never called.
  EXPECT_FALSE(orm::Import(Noting{&seen}, Fixed({})));
  EXPECT_TRUE(seen.empty());

  // The second record fails, so the third must never arrive: seen ends as a, bad and the error
  // comes back unchanged.
  base::Error err =
      orm::Import(Noting{&seen}, Fixed({{{"name", "a"}}, {{"name", "bad"}}, {{"name", "c"}}}));
  EXPECT_EQ(err.Message(), "bad record");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "bad"}));
}

TEST_F(ImportTest, ImportStoresOneRecordPerRowEveryTime) {
  // The blank line yields no record, and AULA, which the mapping does not mention, causes no
  // error. Two records remain: 1A and 2B.
  base::Result<edt::EDT> file = edt::NewImporter("NOME,AULA\n1A,12\n\n2B,13\n", {{"NOME", "name"}});
  ASSERT_TRUE(file);
  ASSERT_FALSE(orm::Import(orm::Class{}, *file));
  // Importing the same file again adds its rows again; nothing matches them with those already
  // stored, so two records become four rows.
  ASSERT_FALSE(orm::Import(orm::Class{}, *file));
  EXPECT_EQ(Rows("SELECT name, coordinator_id, minuter_id FROM classes ORDER BY id"),
            (Table{{"1A", "0", "0"}, {"2B", "0", "0"}, {"1A", "0", "0"}, {"2B", "0", "0"}}));
}

TEST_F(ImportTest, AFileWithoutARequiredColumnStoresNothing) {
  // The mapping asks for COGNOME, which the header lacks. Reading the file still succeeds; the gap
  // shows only when the first teacher is built, and that error ends the import before Ada is
  // stored.
  base::Result<edt::EDT> file =
      edt::NewImporter("NOME\nAda\nBea\n", {{"NOME", "name"}, {"COGNOME", "surname"}});
  ASSERT_TRUE(file);
  EXPECT_EQ(orm::Import(orm::Teacher{}, *file).Message(),
            "Error in creating teacher: field surname is empty");
  EXPECT_EQ(count("teachers"), "0");
}

TEST_F(ImportTest, ARefusedRowIsSkippedAndTheImportGoesOn) {
  // Too long for its column: a strict server refuses the row.
  Fixed records({{{"name", std::string(300, 'x')}}, {{"name", "Fisica"}}});
  // A refusal by the database does not make Import return an error, unlike a record that cannot be
  // built. Fisica comes after the refused row to prove that the loop carried on.
  EXPECT_FALSE(orm::Import(orm::Subject{}, records));
  EXPECT_EQ(Rows("SELECT name FROM subjects"), (Table{{"Fisica"}}));
}

// The name serves both as the table to query and as the choice of which kind to create.
struct NamedCase {
  const char* name;
  ImportRecord record;
  std::string error;  // empty: stored
};

TEST_F(ImportTest, ClassAndSubjectNeedOnlyTheKeyName) {
  // A key that is present with empty text is accepted and stored, while a missing key is reported
  // as empty and a list as not text. The spaces around Fisica are kept as given.
  for (const NamedCase& c : std::vector<NamedCase>{
           {"classes", {{"name", "3C"}, {"other", "x"}}, ""},
           {"classes", {{"name", ""}}, ""},
           {"classes", {{"NOME", "3C"}}, "Error in creating class: field name is empty"},
           {"classes", {{"name", List{"3C"}}}, "Error in creating class: field name is not text"},
           {"subjects", {{"name", " Fisica "}}, ""},
           {"subjects", {}, "Error in updating subject: field name is empty"},
       }) {
    std::string before = count(c.name);
    base::Error err = std::string(c.name) == "classes" ? orm::Class{}.Create(currDB, c.record)
                                                       : orm::Subject{}.Create(currDB, c.record);
    EXPECT_EQ(err.Message(), c.error) << c.name;
    if (c.error.empty()) {
      // Earlier cases leave their rows behind, so only the newest one, by highest id, belongs to
      // this case.
      EXPECT_EQ(Rows(std::string("SELECT name FROM ") + c.name + " ORDER BY id DESC LIMIT 1"),
                (Table{{*c.record.Text("name")}}));
    } else {
      EXPECT_EQ(count(c.name), before);
    }
  }
}

// The user name joins name and surname with a dot, in lower case and without spaces, apostrophes
// or hyphens: Anna Maria D'Angelo-Rossi becomes annamaria.dangelorossi. The username given in the
// record has no effect.
TEST_F(ImportTest, TeacherGetsCredentialsFromItsHookAndIgnoresUsername) {
  ASSERT_FALSE(orm::Teacher{}.Create(
      currDB, {{"name", "Anna Maria"}, {"surname", "D'Angelo-Rossi"}, {"username", "mine"}}));
  Table rows = Rows("SELECT name, surname, username, LENGTH(password), email <> '' FROM teachers");
  EXPECT_EQ(rows, (Table{{"Anna Maria", "D'Angelo-Rossi", "annamaria.dangelorossi", "32", "1"}}));

  // The name is checked before the surname, so a record with neither reports the name. None of
  // these may add a row, which the final count of 1 confirms.
  for (const auto& [record, error] : std::vector<std::pair<ImportRecord, std::string>>{
           {{}, "Error in creating teacher: field name is empty"},
           {{{"surname", "Rossi"}}, "Error in creating teacher: field name is empty"},
           {{{"name", "Anna"}}, "Error in creating teacher: field surname is empty"},
           {{{"name", "Anna"}, {"surname", List{}}},
            "Error in creating teacher: field surname is not text"},
       }) {
    EXPECT_EQ(orm::Teacher{}.Create(currDB, record).Message(), error);
  }
  EXPECT_EQ(count("teachers"), "1");
}

TEST_F(ImportTest, DirectorAndStudentGetAGeneratedUsernameAndSaltedPassword) {
  // One record feeds both kinds. Each gets the plain mario.derossi without a number, so a user
  // name taken among directors does not affect students. Their email stays empty, where a
  // teacher's is filled in.
  ImportRecord mario{{"name", "Mario"}, {"surname", "De Rossi"}};
  ASSERT_FALSE(orm::Director{}.Create(currDB, mario));
  ASSERT_FALSE(orm::Student{}.Create(currDB, mario));
  for (const char* table : {"directors", "students"}) {
    EXPECT_EQ(
        Rows(std::string("SELECT name, surname, username, LENGTH(password), email FROM ") + table),
        (Table{{"Mario", "De Rossi", "mario.derossi", "32", ""}}))
        << table;
  }
  EXPECT_EQ(orm::Director{}.Create(currDB, {{"surname", "x"}}).Message(),
            "Error in creating director: field name is empty");
  EXPECT_EQ(orm::Director{}.Create(currDB, {{"name", "x"}}).Message(),
            "Error in creating director: field surname is empty");
  EXPECT_EQ(orm::Student{}.Create(currDB, {}).Message(),
            "Error in creating student: field name is empty");
  EXPECT_EQ(orm::Student{}.Create(currDB, {{"name", "x"}}).Message(),
            "Error in creating student: field surname is empty");
  EXPECT_EQ(count("directors"), "1");
  EXPECT_EQ(count("students"), "1");
}

TEST_F(ImportTest, AdministrativeRoleByExactText) {
  // Only the six exact texts have codes of their own. Another case, a trailing space, empty text
  // or a list all fall to 6 without an error, so a mistyped role is stored, not refused.
  const std::vector<std::pair<datasource::Value, std::string>> roles{
      {"personal_administrator", "0"},
      {"teaching_administrator", "1"},
      {"dsga", "2"},
      {"school_caretaker", "3"},
      {"technical_assistant", "4"},
      {"librarian", "5"},
      {"Librarian", "6"},
      {"librarian ", "6"},
      {"", "6"},
      {List{"librarian"}, "6"},
  };
  Table want;
  for (const auto& [role, code] : roles) {
    ASSERT_FALSE(orm::Administrative{}.Create(
        currDB, {{"name", "Ada"}, {"surname", "Neri"}, {"role", role}}));
    // The same user name is expected in each row: administratives with equal names get no number
    // added, unlike the second Mario Rossi among the teachers further down.
    want.push_back({"ada.neri", code});
  }
  // A record without any role key also gets 6, while a missing name or surname is still an error.
  ASSERT_FALSE(orm::Administrative{}.Create(currDB, {{"name", "Ada"}, {"surname", "Neri"}}));
  want.push_back({"ada.neri", "6"});
  EXPECT_EQ(Rows("SELECT username, role FROM administratives ORDER BY id"), want);

  EXPECT_EQ(orm::Administrative{}.Create(currDB, {{"surname", "Neri"}}).Message(),
            "Error in creating administrative: field name is empty");
  EXPECT_EQ(orm::Administrative{}.Create(currDB, {{"name", "Ada"}, {"role", "dsga"}}).Message(),
            "Error in creating administrative: field surname is empty");
}

TEST_F(ImportTest, BossRecordCreatesAHeadPerson) {
  // The role "boss" is what makes this record a new head person. Other roles, or none, take the
  // path tested next, where the record points to a teacher instead.
  ASSERT_FALSE(
      orm::TheBoss{}.Create(currDB, {{"role", "boss"}, {"name", "Gina"}, {"surname", "Blu"}}));
  EXPECT_EQ(Rows("SELECT name, surname, username, LENGTH(password) FROM the_bosses"),
            (Table{{"Gina", "Blu", "gina.blu", "32"}}));
  EXPECT_EQ(orm::TheBoss{}.Create(currDB, {{"role", "boss"}, {"name", "Gina"}}).Message(),
            "Error in creating boss: field surname is empty");
  EXPECT_EQ(count("the_bosses"), "1");
}

TEST_F(ImportTest, OtherRecordsAttachTheNamedTeacherToTheFirstHeadPerson) {
  orm::Teacher anna = teacher("Anna", "Rossi");
  orm::Teacher luca = teacher("Luca", "Verdi");

  // With no head person stored, nothing changes and nothing fails.
  ASSERT_FALSE(orm::TheBoss{}.Create(currDB, {{"role", "teacher"}, {"username", anna.Username}}));
  EXPECT_EQ(Rows("SELECT name, the_boss_id FROM teachers ORDER BY id"),
            (Table{{"Anna", "0"}, {"Luca", "0"}}));

  orm::TheBoss first = boss("First");
  // A second head person is stored so that the test can tell "the first" from "any": both teachers
  // must carry the first one's id.
  boss("Second");
  ASSERT_FALSE(orm::TheBoss{}.Create(currDB, {{"username", anna.Username}}));
  // The role is compared exactly. "Boss" with a capital does not create a head person; it attaches
  // Luca, just as a missing role attached Anna.
  ASSERT_FALSE(orm::TheBoss{}.Create(currDB, {{"role", "Boss"}, {"username", luca.Username}}));
  std::string id = std::to_string(first.ID);
  EXPECT_EQ(Rows("SELECT name, the_boss_id FROM teachers ORDER BY id"),
            (Table{{"Anna", id}, {"Luca", id}}));

  // No teacher has that user name, or none is given: an empty teacher joins instead.
  ASSERT_FALSE(orm::TheBoss{}.Create(currDB, {{"username", "nobody"}}));
  ASSERT_FALSE(orm::TheBoss{}.Create(currDB, {}));
  // The teachers added by the two calls above are the rows with ids after Luca's, the last one
  // stored by name.
  EXPECT_EQ(
      Rows("SELECT name, surname, the_boss_id FROM teachers WHERE id > " + std::to_string(luca.ID)),
      (Table{{"", "", id}, {"", "", id}}));
  EXPECT_EQ(count("the_bosses"), "2");
}

// Art and Gino are the controls: Art is not listed and keeps department 0, and Gino teaches no
// listed subject, so he must not join the department.
TEST_F(ImportTest, DepartmentTakesListedSubjectsAndTheirTeachers) {
  orm::Subject math = subject("Math");
  orm::Subject physics = subject("Physics");
  subject("Art");
  orm::Teacher both = teacher("Anna", "Rossi");
  orm::Teacher one = teacher("Luca", "Verdi");
  teacher("Gino", "Neri");
  ASSERT_FALSE(currDB.Model(both).Association("Subjects").Append(math, physics));
  ASSERT_FALSE(currDB.Model(one).Association("Subjects").Append(physics));

  // Names are trimmed before the lookup, so " Math\t" finds Math. Chemistry has no subject of its
  // own and takes the case of the empty name checked below.
  ASSERT_FALSE(orm::Department{}.Create(
      currDB, {{"name", "Science"}, {"subjects", List{" Math\t", "Physics", "Chemistry"}}}));

  Table departments = Rows("SELECT id, name FROM departments");
  ASSERT_EQ(departments.size(), 1u);
  const std::string& dep = departments[0][0];
  EXPECT_EQ(departments[0][1], "Science");
  // A name no subject has gives a new subject with an empty name.
  EXPECT_EQ(Rows("SELECT name, department_id FROM subjects ORDER BY id"),
            (Table{{"Math", dep}, {"Physics", dep}, {"Art", "0"}, {"", dep}}));
  // A teacher of two of its subjects joins once.
  EXPECT_EQ(Rows("SELECT department_id, teacher_id FROM department_teachers ORDER BY teacher_id"),
            (Table{{dep, std::to_string(both.ID)}, {dep, std::to_string(one.ID)}}));
}

TEST_F(ImportTest, DepartmentIsStoredBeforeItsSubjectsAreChecked) {
  // The department row is written before its subjects are read, so each of these failures leaves
  // its department behind. A caller that tries again after such an error would add a second row.
  for (const auto& [record, error] : std::vector<std::pair<ImportRecord, std::string>>{
           {{{"name", "A"}}, "Error in creating department: field subjects is empty"},
           {{{"name", "B"}, {"subjects", "Math"}},
            "Error in creating department: field subjects is not a list of texts"},
           {{{"name", "C"}, {"subjects", List{"Math", List{}}}},
            "Error in creating department: field subjects is not a list of texts"},
       }) {
    EXPECT_EQ(orm::Department{}.Create(currDB, record).Message(), error);
  }
  EXPECT_EQ(Rows("SELECT name FROM departments ORDER BY id"), (Table{{"A"}, {"B"}, {"C"}}));

  // The name is checked before anything is written, so this failure, unlike the three above,
  // leaves no row.
  EXPECT_EQ(orm::Department{}.Create(currDB, {{"subjects", List{}}}).Message(),
            "Error in creating department: field name is empty");
  EXPECT_EQ(count("departments"), "3");
  // Record C lists the valid text "Math" before the bad entry, yet no subject appears: the whole
  // list is checked before any subject is created.
  EXPECT_EQ(count("subjects"), "0");
}

TEST_F(ImportTest, ReportingNamesTheRowsTheDatabaseRefusesAndStoresTheRest) {
  // The refusal below is strict mode's; without it the name would be cut short instead.
  ASSERT_NE(Scalar("SELECT @@GLOBAL.sql_mode").find("STRICT_TRANS_TABLES"), std::string::npos);
  const std::string tooLong(256, 'x');
  base::Result<edt::EDT> file =
      edt::NewImporter("NOME,COGNOME\nAda,Bo\n\n" + tooLong + ",Lungo\nCi,Do\n",
                       {{"NOME", "name"}, {"COGNOME", "surname"}});
  ASSERT_TRUE(file);
  base::Result<orm::ImportReport> report = orm::ImportReporting<orm::Teacher>(*file);
  ASSERT_TRUE(report) << report.error().Message();
  EXPECT_EQ(report->Stored, 2u);
  ASSERT_EQ(report->Refused.size(), 1u);
  EXPECT_EQ(report->Refused[0].Index, 1u);
  // Index counts records, not lines; Line() turns it back into the place in the file that a user
  // can look up.
  EXPECT_EQ(file->Line(report->Refused[0].Index), 4u);
  // 1406 is the server's own code for data too long for a column, so the report passes on the
  // database's reason instead of a general one.
  EXPECT_EQ(report->Refused[0].Reason.Code(), 1406);
  EXPECT_NE(report->Refused[0].Reason.Message().find("Data too long for column 'name'"),
            std::string::npos);
  EXPECT_EQ(Rows("SELECT name, username FROM teachers ORDER BY id"),
            (Table{{"Ada", "ada.bo"}, {"Ci", "ci.do"}}));
}

// Rows are committed a batch at a time; a batch the database refuses a row of is sent
// again row by row, which leaves the same rows as sending every row alone.
TEST_F(ImportTest, ReportingCommitsInBatchesAndARefusedRowStandsAlone) {
  // Two full batches and a short third, so the refusal has an untouched batch on each side. Its
  // place inside the second batch leaves rows before and after it to be sent again.
  const std::size_t rows = 2 * orm::kImportBatch + 5;
  const std::size_t refused = orm::kImportBatch + 3;  // in the second batch
  std::string csv = "NOME,COGNOME\n";
  Table expected;
  for (std::size_t i = 0; i < rows; ++i) {
    std::string name = i == refused ? std::string(256, 'x') : "N" + std::to_string(i);
    csv += name + ",S\n";
    if (i != refused) expected.push_back({name});
  }
  base::Result<edt::EDT> file = edt::NewImporter(csv, {{"NOME", "name"}, {"COGNOME", "surname"}});
  ASSERT_TRUE(file);

  // On a pool of one connection, whose own counters tell how often it committed.
  struct Restore {
    // Keeps the shared database and puts it back on leaving the test, also when an ASSERT returns
    // early. It must be declared before currDB is replaced, or it would save the wrong one.
    orm::DB shared = currDB;
    ~Restore() { currDB = shared; }
  } restore;
  // Session counters belong to one connection. With a larger pool the import could commit on one
  // connection and the count be read from another.
  currDB = orm::DB(OwnSession(1));
  auto commits = [] {
    struct : db::RowSink {
      // Stays -1 if the query returns no row, so a missing counter does not pass for zero commits.
      int value = -1;
      void Columns(std::span<const std::string_view>) override {}
      void Row(std::span<const db::Cell> row) override {
        value = std::stoi(std::string(row[0].text));
      }
    } sink;
    EXPECT_FALSE(currDB.Session().WithConn([&](db::Conn& c) {
      return c.QueryText(
          "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
          "WHERE VARIABLE_NAME = 'COM_COMMIT'",
          sink);
    }));
    return sink.value;
  };
  // The counter runs for the connection's whole life, so only the difference before and after the
  // import means anything.
  const int before = commits();
  testing::internal::CaptureStdout();
  base::Result<orm::ImportReport> report = orm::ImportReporting<orm::Teacher>(*file);
  // The error lines are printed by another thread, so the capture has to stay open for a moment
  // after the import returns; ending it at once could miss the line.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the lines' own thread
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(report) << report.error().Message();
  // The first and last batches, and each stored row of the second, which went row by row.
  EXPECT_EQ(commits() - before, 2 + static_cast<int>(orm::kImportBatch) - 1);
  // One database error line for the refused row: its batch's attempt wrote none.
  std::size_t lines = 0;
  for (std::size_t at = out.find("Data too long"); at != std::string::npos;
       at = out.find("Data too long", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << out;
  EXPECT_EQ(report->Stored, rows - 1);
  ASSERT_EQ(report->Refused.size(), 1u);
  // The index counts from the start of the file, not of the batch, even though the row was sent
  // again alone.
  EXPECT_EQ(report->Refused[0].Index, refused);
  EXPECT_EQ(report->Refused[0].Reason.Code(), 1406);
  EXPECT_EQ(Rows("SELECT name FROM teachers ORDER BY id"), expected);
  // User names must stay distinct even though the second batch was tried twice: the abandoned
  // attempt may not leave a name taken or doubled.
  EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT username) FROM teachers"), std::to_string(rows - 1));
}

// A record that cannot be built ends the import; the rows before it, in its batch too, stay.
TEST_F(ImportTest, ReportingStoresTheRowsBeforeAnUnbuildableRecord) {
  std::vector<ImportRecord> records;
  for (int i = 0; i < 70; ++i)
    records.push_back({{"name", "N" + std::to_string(i)}, {"surname", "S"}});
  // This record lacks a surname. Dopo after it is valid and must still not be stored, so the count
  // stays at 70.
  records.push_back({{"name", "Senza"}});
  records.push_back({{"name", "Dopo"}, {"surname", "S"}});
  base::Result<orm::ImportReport> report = orm::ImportReporting<orm::Teacher>(Fixed(records));
  // The caller gets the error instead of a report, so nothing tells it how many rows were stored
  // before the stop.
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().Message(), "Error in creating teacher: field surname is empty");
  EXPECT_EQ(count("teachers"), "70");
}

TEST_F(ImportTest, ReportingFailsLikeImportOnAMissingColumn) {
  base::Result<edt::EDT> file = edt::NewImporter("NOME\nAda\n", {{"NOME", "name"}});
  ASSERT_TRUE(file);
  base::Result<orm::ImportReport> report = orm::ImportReporting<orm::Teacher>(*file);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().Message(), "Error in creating teacher: field surname is empty");
  EXPECT_EQ(count("teachers"), "0");
}

class ActivityImportTest : public ImportTest {
 protected:
  orm::Class cls(std::string name) {
    orm::Class c;
    c.Name = std::move(name);
    EXPECT_FALSE(currDB.Create(c));
    return c;
  }
  // A failed plan is recorded and returned as an empty list, so tests must check the size before
  // indexing into the rows.
  std::vector<orm::PlannedActivity> plan(std::vector<ImportRecord> records) {
    base::Result<std::vector<orm::PlannedActivity>> p =
        orm::PlanActivities(currDB, Fixed(std::move(records)));
    EXPECT_TRUE(p) << p.error().Message();
    return p ? *p : std::vector<orm::PlannedActivity>{};
  }
};

// All four keys are present in each row; an empty cell is passed as empty text, not left out.
ImportRecord activityRow(std::string cls, std::string teacher, std::string subject,
                         std::string hours) {
  return {{"class", std::move(cls)},
          {"teacher", std::move(teacher)},
          {"subject", std::move(subject)},
          {"hours", std::move(hours)}};
}

TEST_F(ActivityImportTest, PlanResolvesNamesExactlyAndNamesEveryProblem) {
  orm::Class a = cls("4A");
  cls("5B");
  cls("5B");
  orm::Teacher rita = teacher("Rita", "Levi");
  teacher("Mario", "Rossi");
  orm::Teacher second = teacher("Mario", "Rossi");
  // The hook adds 2 to a name already taken, so sharing a user name has to be forced with the
  // direct UPDATE below.
  EXPECT_EQ(second.Username, "mario.rossi2");
  // Two teachers sharing a user name, as a school stored before names were kept apart.
  ASSERT_FALSE(currDB.Exec("UPDATE teachers SET username = 'mario.rossi' WHERE name = 'Mario'"));
  orm::Subject fisica = subject("Fisica");
  using P = orm::RowProblem;
  std::vector<orm::PlannedActivity> rows = plan({
      activityRow("4A", "rita.levi", "Fisica", "3"),
      activityRow("4A", "", "Fisica", "0"),
      activityRow("4a", "mario.rossi", "Chimica", "2,5"),
      activityRow("5B", "nessuno", "Fisica", "3"),
      activityRow("4A", "rita.levi", "Fisica", " 3"),
      activityRow("4A", "rita.levi", "Fisica", "-1"),
      activityRow("4A", "rita.levi", "Fisica", "41"),
      activityRow("4A", "rita.levi", "Fisica", "99999999999999999999"),
      activityRow("4A", "rita.levi", "Fisica", "3.5"),
  });
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_TRUE(rows[0].Problems.empty());
  EXPECT_EQ(rows[0].Record.ClassID, a.ID);
  EXPECT_EQ(rows[0].Record.TeacherID, rita.ID);
  EXPECT_EQ(rows[0].Record.SubjectID, fisica.ID);
  EXPECT_EQ(rows[0].Record.Hours, 3);
  EXPECT_EQ(rows[0].Record.Name, "4A Fisica 3h");
  // An empty teacher cell is an activity without teacher; no hours is a whole number.
  EXPECT_TRUE(rows[1].Problems.empty());
  EXPECT_EQ(rows[1].Record.TeacherID, 0u);
  EXPECT_EQ(rows[1].Record.Name, "4A Fisica 0h");

  // Flattens each problem into a tuple that can be compared and printed. Count holds the number of
  // matches for a shared name and 0 for the other kinds.
  auto kinds = [](const orm::PlannedActivity& row) {
    std::vector<std::tuple<P::Kind, std::string, std::size_t>> out;
    for (const P& p : row.Problems) out.emplace_back(p.What, p.Value, p.Count);
    return out;
  };
  using K = std::vector<std::tuple<P::Kind, std::string, std::size_t>>;
  // One row reports all its problems, in the order class, teacher, subject, hours, instead of
  // stopping at the first. "4a" does not find 4A, as case matters.
  EXPECT_EQ(kinds(rows[2]), (K{{P::NoClass, "4a", 0},
                               {P::SharedTeacher, "mario.rossi", 2},
                               {P::NoSubject, "Chimica", 0},
                               {P::HoursNotWhole, "2,5", 0}}));
  EXPECT_EQ(kinds(rows[3]), (K{{P::SharedClass, "5B", 2}, {P::NoTeacher, "nessuno", 0}}));
  // Hours are not trimmed: a leading space makes the text no whole number, while "-1" below is one
  // and fails on its range.
  EXPECT_EQ(kinds(rows[4]), (K{{P::HoursNotWhole, " 3", 0}}));
  // Hours run from 0 to a school week; a number too long for any integer is out of range too.
  EXPECT_EQ(kinds(rows[5]), (K{{P::HoursOutOfRange, "-1", 0}}));
  EXPECT_EQ(kinds(rows[6]), (K{{P::HoursOutOfRange, "41", 0}}));
  EXPECT_EQ(kinds(rows[7]), (K{{P::HoursOutOfRange, "99999999999999999999", 0}}));
  EXPECT_EQ(kinds(rows[8]), (K{{P::HoursNotWhole, "3.5", 0}}));
  // A row with problems gets no generated name, and planning alone writes no activity.
  EXPECT_EQ(rows[2].Record.Name, "");
  EXPECT_EQ(count("activities"), "0");
}

TEST_F(ActivityImportTest, StoringIsAllOrNothing) {
  orm::Class a = cls("4A");
  orm::Teacher rita = teacher("Rita", "Levi");
  orm::Subject fisica = subject("Fisica");
  std::vector<orm::PlannedActivity> rows = plan({activityRow("4A", "rita.levi", "Fisica", "3"),
                                                 activityRow("4A", "rita.levi", "Fisica", "2")});
  std::vector<orm::Activity> activities;
  for (auto& row : rows) activities.push_back(row.Record);
  // The class of the second is gone by the time it is stored: its bookkeeping fails.
  activities.push_back(activities.back());
  // No class has this id. The two valid activities come first, so their rows, the teacher's hours
  // and the class link must all be undone when the third fails.
  activities.back().ClassID = a.ID + 100;
  EXPECT_EQ(orm::StoreActivities(currDB, activities).Message(), "record not found");
  EXPECT_EQ(count("activities"), "0");
  EXPECT_EQ(count("teacher_classes"), "0");
  EXPECT_EQ(Scalar("SELECT curr_hours FROM teachers"), "0");

  activities.pop_back();
  // The failed call may have left ids in these objects; zero makes the second attempt insert them
  // as new rows.
  for (orm::Activity& act : activities) act.ID = 0;
  ASSERT_FALSE(orm::StoreActivities(currDB, activities));
  EXPECT_EQ(Rows("SELECT name, teacher_id, hours FROM activities ORDER BY id"),
            (Table{{"4A Fisica 3h", std::to_string(rita.ID), "3"},
                   {"4A Fisica 2h", std::to_string(rita.ID), "2"}}));
  // 3 and 2 hours add up to 5, with nothing left over from the failed attempt. The two activities
  // share teacher, class and subject, so each link table below holds one row, not two.
  EXPECT_EQ(Scalar("SELECT curr_hours FROM teachers"), "5");
  EXPECT_EQ(Rows("SELECT teacher_id, class_id FROM teacher_classes"),
            (Table{{std::to_string(rita.ID), std::to_string(a.ID)}}));
  EXPECT_EQ(Rows("SELECT teacher_id, subject_id FROM teacher_subjects"),
            (Table{{std::to_string(rita.ID), std::to_string(fisica.ID)}}));
}

}  // namespace
