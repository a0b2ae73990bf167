/*
 * Holds the shared handle currDB and the operations on the schema as a whole: opening a connection
 * pool, migrating the entity tables, dropping them, and adding or removing join table rows.
 * AutoMigrate and Reset take no handle and work through currDB, so it has to be set up before
 * either runs. Preload, OmitAssociations and ForUpdate are const and return a new DB around a
 * changed session, so an option reaches only the calls chained on the result.
 */
#include "orm/orm.h"

#include <thread>

#include <fmt/format.h>

#include "core/config/config.h"
#include "orm/batch.h"
#include "orm/timetable.h"

namespace orm {

DB currDB;

namespace {

// The entities in migration order.
template <class F>
base::Error forEachEntity(F&& f) {
  // The first error sticks: once it is set, `one` no longer calls f, and that error is what the
  // caller gets.
  base::Error err;
  auto one = [&](auto tag) {
    if (!err) err = f(db::Table<typename decltype(tag)::type>());
  };
  one(std::type_identity<School>{});
  one(std::type_identity<Subject>{});
  one(std::type_identity<Teacher>{});
  one(std::type_identity<Class>{});
  one(std::type_identity<Activity>{});
  one(std::type_identity<Department>{});
  one(std::type_identity<TheBoss>{});
  one(std::type_identity<Administrative>{});
  one(std::type_identity<Student>{});
  one(std::type_identity<Director>{});
  one(std::type_identity<Issue>{});
  one(std::type_identity<ImportBatch>{});
  one(std::type_identity<ImportedRow>{});
  one(std::type_identity<TimetableWeek>{});
  one(std::type_identity<TimetableSplit>{});
  one(std::type_identity<TimetableUnavailability>{});
  one(std::type_identity<TimetableRoom>{});
  one(std::type_identity<TimetableConstraint>{});
  one(std::type_identity<TimetableRun>{});
  one(std::type_identity<TimetableLesson>{});
  return err;
}

// A positive configured size wins. Otherwise it is two connections per hardware thread, but at
// least 4: 8 threads give 16, while 1 thread, or the 0 that stands for an unknown count, gives 4.
int poolSize() {
  if (config::DBPoolSize > 0) return config::DBPoolSize;
  return std::max(4, 2 * static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace

// Leaves currDB alone; the caller decides where the new handle goes.
base::Result<DB> New(std::string_view connection) {
  auto pool = db::Open(connection, poolSize());
  if (!pool) return pool.error();
  return DB(db::Session(std::move(*pool)));
}

base::Error AutoMigrate() {
  return currDB.Session().WithConn([](db::Conn& c) {
    return forEachEntity([&](const db::TableInfo& t) { return db::Migrate(c, t); });
  });
}

// The entity tables are gone afterwards until AutoMigrate runs again, while the three join tables
// stay and are only emptied. An entity added to forEachEntity needs its table listed here too, or
// it outlives a reset.
void Reset() {
  using db::Table;
  const std::string tables[] = {
      Table<School>().name,      Table<Subject>().name,  Table<Teacher>().name,
      Table<Class>().name,       Table<Activity>().name, Table<Student>().name,
      Table<Department>().name,  Table<TheBoss>().name,  Table<Administrative>().name,
      Table<Director>().name,    Table<Issue>().name,    Table<ImportBatch>().name,
      Table<ImportedRow>().name,
      Table<TimetableWeek>().name, Table<TimetableSplit>().name,
      Table<TimetableUnavailability>().name, Table<TimetableRoom>().name,
      Table<TimetableConstraint>().name, Table<TimetableRun>().name,
      Table<TimetableLesson>().name,
  };
  // Errors are dropped, so one failed statement does not keep the later ones from being tried.
  for (const std::string& t : tables) (void)currDB.Exec("DROP TABLE IF EXISTS " + db::Quote(t));
  (void)currDB.Exec("TRUNCATE teacher_subjects;");
  (void)currDB.Exec("TRUNCATE teacher_classes;");
  (void)currDB.Exec("TRUNCATE department_teachers;");
}

bool IsRecordNotFound(const base::Error& err) { return db::IsRecordNotFound(err); }

DB DB::Preload(std::string_view field) const { return DB(session_.WithPreload(field)); }

DB DB::OmitAssociations() const { return DB(session_.WithoutAssociations()); }

DB DB::ForUpdate() const { return DB(session_.WithLock()); }

// The text is sent without bound parameters, so the caller must quote any name it splices in, as
// Reset does.
base::Error DB::Exec(std::string_view sql) const {
  return session_.WithConn([&](db::Conn& c) { return c.ExecText(sql); });
}

namespace detail {

// A pair already present inserts no row and is not an error.
base::Error insertJoinRow(db::Conn& c, const db::JoinTable& join, std::uint64_t owner,
                          std::uint64_t target) {
  const std::string table = db::Quote(join.name), a = db::Quote(join.ownerColumn),
                    b = db::Quote(join.targetColumn);
  std::string sql = fmt::format(
      "INSERT INTO {0} ({1},{2}) SELECT ?,? FROM DUAL WHERE NOT EXISTS (SELECT 1 FROM {0} WHERE "
      "{1} = ? AND {2} = ?)",
      table, a, b);
  // The first two values fill the SELECT, the last two the NOT EXISTS test.
  std::vector<db::Value> params{owner, target, owner, target};
  return db::ErrorOf(c.Exec(sql, params));
}

base::Error deleteJoinRows(db::Conn& c, const db::JoinTable& join, std::uint64_t owner,
                           const std::vector<db::Value>& targets) {
  // The statement stops at IN because QueryInChunks supplies the target lists.
  std::string sql = fmt::format("DELETE FROM {} WHERE {} = ? AND {} IN", db::Quote(join.name),
                                db::Quote(join.ownerColumn), db::Quote(join.targetColumn));
  const db::Value ownerID(owner);
  return db::QueryInChunks(c, sql, std::span(&ownerID, 1), targets, nullptr);
}

}  // namespace detail
}  // namespace orm
