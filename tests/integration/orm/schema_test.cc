// The schema that migration builds, read back from information_schema.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orm/orm.h"
#include "support/db_fixture.h"

namespace {

// Runs migration against a real database and compares the tables it leaves with tables of expected
// strings written out by hand. Columns and Indexes turn information_schema rows into short
// strings, while withHeader, person, wholeSchema and expectedIndexes build the same strings from
// the constants, so a check is a plain equality of maps or vectors. The tests cover a fresh
// database, a partly built one, a reset, and a record that gains fields. Each test migrates for
// itself before it reads the schema back.
class SchemaTest : public support::DatabaseTest {
 protected:
  // The tests need to start with no tables: one creates its own teachers table, and another
  // expects the gadgets index to be the only one in the database.
  bool Migrated() const override { return false; }

  // "column type [PRI]" for each column of each table, in column order.
  std::map<std::string, std::vector<std::string>> Columns() {
    std::map<std::string, std::vector<std::string>> out;
    // IFNULL turns an SQL NULL default into the text 'none', so a column without a default and one
    // whose default is reported as the text NULL can both be accepted below.
    for (auto& r : Rows("SELECT table_name, column_name, column_type, column_key, is_nullable, "
                        "IFNULL(column_default, 'none'), extra FROM information_schema.columns "
                        "WHERE table_schema = DATABASE() ORDER BY table_name, ordinal_position")) {
      // A key column reads "id int(10) unsigned PRI auto_increment". A column that breaks the
      // nullable rule gets a suffix, for example "name varchar(255) unexpected:NO/none", which
      // matches no expected string and so shows the cause in the failure output.
      std::string c =
          r[1] + " " + r[2] + (r[3] == "PRI" ? " PRI" : "") + (r[6].empty() ? "" : " " + r[6]);
      // Only nullable columns without a default (other than NULL) are expected.
      if (r[3] != "PRI" && (r[4] != "YES" || (r[5] != "NULL" && r[5] != "none")))
        c += " unexpected:" + r[4] + "/" + r[5];
      out[r[0]].push_back(c);
    }
    return out;
  }
  // Primary keys are left out because Columns already marks them. An index over several columns
  // would give one entry per column.
  std::vector<std::string> Indexes() {
    std::vector<std::string> out;
    for (auto& r : Rows("SELECT table_name, index_name, column_name FROM "
                        "information_schema.statistics WHERE table_schema = DATABASE() AND "
                        "index_name <> 'PRIMARY' ORDER BY table_name, index_name"))
      out.push_back(r[0] + "." + r[1] + "(" + r[2] + ")");
    // In byte order: the server's collation does not sort "_" before letters.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The four shared columns come first, so a table's own columns start at index 4. The partly built
// table test counts on that offset.
std::vector<std::string> withHeader(std::vector<std::string> rest) {
  std::vector<std::string> cols{"id int(10) unsigned PRI auto_increment", "created_at timestamp",
                                "updated_at timestamp", "deleted_at timestamp"};
  cols.insert(cols.end(), rest.begin(), rest.end());
  return cols;
}

// Must stay defined above kSchema: person reads it while kSchema is being initialized, and
// constants in one file are initialized in order of definition.
const std::vector<std::string> kCredential{
    "name varchar(255)",     "surname varchar(255)", "username varchar(255)",
    "password varchar(255)", "email varchar(255)",   "telephone_number varchar(255)"};

// person({}) gives ten columns, four from the header and six from kCredential; anything in rest
// follows them.
std::vector<std::string> person(std::vector<std::string> rest) {
  std::vector<std::string> cols = kCredential;
  cols.insert(cols.end(), rest.begin(), rest.end());
  return withHeader(cols);
}

// Column order matters, since the vectors are compared element by element. The join tables skip
// withHeader: they have no id or deleted_at, and their two id columns together form the primary
// key.
const std::map<std::string, std::vector<std::string>> kSchema{
    {"schools", withHeader({"name varchar(255)", "address varchar(255)", "domain varchar(255)"})},
    {"subjects", withHeader({"name varchar(255)", "department_id int(10) unsigned",
                             "teacher_id int(10) unsigned"})},
    {"teachers", person({"hours int(11)", "curr_hours int(11)", "the_boss_id int(10) unsigned"})},
    {"classes", withHeader({"name varchar(255)", "coordinator_id int(10) unsigned",
                            "minuter_id int(10) unsigned"})},
    {"activities",
     withHeader({"name varchar(255)", "class_id int(10) unsigned", "teacher_id int(10) unsigned",
                 "subject_id int(10) unsigned", "hours int(11)"})},
    {"departments", withHeader({"name varchar(255)"})},
    {"the_bosses", person({})},
    {"administratives", person({"role int(11)"})},
    {"students", person({})},
    {"directors", person({})},
    {"issues", withHeader({"description varchar(255)", "type int(10) unsigned",
                           "reported tinyint(1)", "teacher_id int(10) unsigned"})},
    {"teacher_subjects", {"subject_id int(10) unsigned PRI", "teacher_id int(10) unsigned PRI"}},
    {"teacher_classes", {"teacher_id int(10) unsigned PRI", "class_id int(10) unsigned PRI"}},
    {"department_teachers",
     {"department_id int(10) unsigned PRI", "teacher_id int(10) unsigned PRI"}},
    {"import_batches",
     withHeader({"kind varchar(255)", "file_name varchar(255)", "created int(11)",
                 "updated int(11)", "skipped int(11)", "refused int(11)", "undone_at timestamp"})},
    {"imported_rows", withHeader({"import_batch_id int(10) unsigned", "record_id int(10) unsigned",
                                  "line int(11)", "created tinyint(1)", "prev_hours int(11)",
                                  "prev_telephone varchar(255)", "fingerprint varchar(255)"})},
};

// The timetable's tables, added beside the school's.
const std::map<std::string, std::vector<std::string>> kTimetableSchema{
    {"timetable_weeks", withHeader({"days varchar(255)", "periods int(11)",
                                    "period_times varchar(255)", "max_lesson_hours int(11)"})},
    {"timetable_splits", withHeader({"activity_id int(10) unsigned", "lessons varchar(255)"})},
    {"timetable_unavailabilities",
     withHeader({"teacher_id int(10) unsigned", "class_id int(10) unsigned", "day int(11)",
                 "period int(11)"})},
    {"timetable_rooms", withHeader({"name varchar(255)", "capacity int(11)", "kind varchar(255)"})},
    {"timetable_constraints",
     withHeader({"kind varchar(255)", "weight double", "teacher_id int(10) unsigned",
                 "class_id int(10) unsigned", "activity_id int(10) unsigned", "value int(11)",
                 "room varchar(255)"})},
    {"timetable_runs",
     withHeader({"state varchar(255)", "seed int(11)", "seconds double", "lessons int(11)",
                 "placed int(11)", "hard_broken int(11)", "soft_broken double", "elapsed double",
                 "message varchar(255)", "heartbeat_at int(11)", "cancel_requested tinyint(1)",
                 "version int(11)"})},
    {"timetable_lessons",
     withHeader({"run_id int(10) unsigned", "activity_id int(10) unsigned", "index int(11)",
                 "duration int(11)", "day int(11)", "period int(11)", "room varchar(255)",
                 "locked tinyint(1)"})},
};

std::map<std::string, std::vector<std::string>> wholeSchema() {
  auto whole = kSchema;
  // insert leaves an existing key as it is, so a table name listed in both maps would keep its
  // kSchema columns.
  whole.insert(kTimetableSchema.begin(), kTimetableSchema.end());
  return whole;
}

// Expects one deleted_at index per table that has that column. The test goes by name: "schools"
// has no underscore and passes, "teacher_subjects" has one and is left out, and the other tables
// with underscores are let in explicitly. A new table of that kind in kSchema needs its own
// condition here. Map order already agrees with the sorted output of Indexes, as "." sorts before
// "_" and letters.
std::vector<std::string> expectedIndexes() {
  std::vector<std::string> out;
  for (auto& [table, cols] : wholeSchema())
    if (table.find('_') == std::string::npos || table == "the_bosses" ||
        table.starts_with("import") || kTimetableSchema.count(table))
      out.push_back(table + ".idx_" + table + "_deleted_at(deleted_at)");
  return out;
}

TEST_F(SchemaTest, FreshDatabaseMigratesToTheWholeSchemaAndAgainChangesNothing) {
  ASSERT_FALSE(orm::AutoMigrate());
  EXPECT_EQ(Columns(), wholeSchema());
  EXPECT_EQ(Indexes(), expectedIndexes());
  // A count apart from the name conditions in expectedIndexes: 11 entity tables and 2 import
  // tables make 13, plus one for each timetable table.
  EXPECT_EQ(Indexes().size(), 13u + kTimetableSchema.size());
  EXPECT_EQ(Scalar("SELECT count(*) FROM information_schema.tables WHERE table_schema = "
                   "DATABASE() AND table_collation NOT LIKE 'utf8mb4%'"),
            "0");

  // The row shows that the second migration leaves the table in place; dropping and recreating it
  // would give the right columns but lose 'kept'.
  Sql("INSERT INTO schools (name) VALUES ('kept')");
  ASSERT_FALSE(orm::AutoMigrate());
  EXPECT_EQ(Columns(), wholeSchema());
  EXPECT_EQ(Indexes(), expectedIndexes());
  EXPECT_EQ(Scalar("SELECT name FROM schools"), "kept");
}

TEST_F(SchemaTest, MigrationAddsOnlyWhatIsMissingAndKeepsOtherTypes) {
  // A table from an older schema: a column with another type, one missing column, no
  // index, and a join table not there yet.
  Sql("CREATE TABLE teachers (id int unsigned AUTO_INCREMENT, created_at timestamp NULL, "
      "updated_at timestamp NULL, deleted_at timestamp NULL, name varchar(40), extra int, "
      "PRIMARY KEY (id))");
  ASSERT_FALSE(orm::AutoMigrate());
  // Copies the vector, because the map returned by Columns is gone at the end of this statement.
  // An absent table would give an empty vector.
  auto cols = Columns()["teachers"];
  // Guards the begin() + 6 below, which would be out of range on a shorter vector.
  ASSERT_GE(cols.size(), 6u);
  EXPECT_EQ(cols[4], "name varchar(40)");
  EXPECT_EQ(cols[5], "extra int(11)");
  std::vector<std::string> added(cols.begin() + 6, cols.end());
  // Skips the four header columns and name, which the old table already had. The eight left,
  // surname to the_boss_id, must have been appended after extra in this order.
  std::vector<std::string> want(kSchema.at("teachers").begin() + 5, kSchema.at("teachers").end());
  EXPECT_EQ(added, want);
  EXPECT_EQ(Columns()["teacher_classes"], kSchema.at("teacher_classes"));
  EXPECT_EQ(Indexes(), expectedIndexes());
}

TEST_F(SchemaTest, ResetDropsEntityTablesAndEmptiesJoinTables) {
  orm::Reset();  // on an empty database: every statement fails, nothing is reported
  ASSERT_FALSE(orm::AutoMigrate());
  // No teacher or class with these ids exists, so the insert relies on the join table having no
  // foreign keys.
  Sql("INSERT INTO teacher_classes VALUES (1, 2)");
  Sql("INSERT INTO teachers (name) VALUES ('gone')");
  orm::Reset();
  // The three left are the join tables teacher_subjects, teacher_classes and department_teachers.
  EXPECT_EQ(Scalar("SELECT count(*) FROM information_schema.tables WHERE table_schema = "
                   "DATABASE()"),
            "3");
  EXPECT_EQ(Scalar("SELECT count(*) FROM teacher_classes"), "0");
  // Migration has to work from this mixed state too, with the join tables present and the others
  // gone.
  ASSERT_FALSE(orm::AutoMigrate());
  EXPECT_EQ(Columns(), wholeSchema());
  EXPECT_EQ(Scalar("SELECT count(*) FROM teachers"), "0");
}

}  // namespace

// Two versions of one test record: the second has one more field.
namespace v1 {
// Has the same unqualified name as the struct in v2, so both describe the table gadgets and the
// second migration alters what the first one made.
struct Gadget : orm::RecordBase {
  std::string Name;
};
// Lists the members that reflection can see; a field missing from this list would get no column.
BOOST_DESCRIBE_STRUCT(Gadget, (orm::RecordBase), (Name))
}  // namespace v1
namespace v2 {
struct Gadget : orm::RecordBase {
  std::string Name;
  std::uint64_t PartsCount = 0;
  bool Shiny = false;
};
BOOST_DESCRIBE_STRUCT(Gadget, (orm::RecordBase), (Name, PartsCount, Shiny))
}  // namespace v2

namespace {

TEST_F(SchemaTest, AFieldAddedToARecordAddsOneColumnAtTheEnd) {
  // Migrates a single table description on a connection of the current session, without
  // AutoMigrate, so the school's tables are not created.
  auto migrate = [&](const db::TableInfo& t) {
    return orm::currDB.Session().WithConn([&](db::Conn& c) { return db::Migrate(c, t); });
  };
  ASSERT_FALSE(migrate(db::Table<v1::Gadget>()));
  EXPECT_EQ(Columns()["gadgets"], withHeader({"name varchar(255)"}));
  ASSERT_FALSE(migrate(db::Table<v2::Gadget>()));
  EXPECT_EQ(Columns()["gadgets"],
            withHeader({"name varchar(255)", "parts_count int(10) unsigned", "shiny tinyint(1)"}));
  // After two migrations the index is still there once, and no other table has added one.
  EXPECT_EQ(Indexes(), std::vector<std::string>{"gadgets.idx_gadgets_deleted_at(deleted_at)"});
}

}  // namespace
