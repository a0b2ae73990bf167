// The school's records in MySQL: the process-wide handle `currDB`, opening and migrating
// the schema, and the handle's query builder through which every record is read and
// written. A handle is a cheap value; each builder call returns a new handle.
//
//   orm::Teacher t;
//   if (base::Error err = orm::currDB.Preload("Classes").First(t, id)) return err;
//   std::vector<orm::Class> classes;
//   base::Error err = orm::currDB.Where("name = ?", name).Find(classes);
//   err = orm::currDB.Model(t).Association("Subjects").Append(subject);
//
// Every value is a bound parameter and every identifier is quoted; reads skip
// soft-deleted rows. Writes (Create, Save, UpdateColumn, Delete) run the record's hooks
// inside one transaction; a hook receives the handle bound to that transaction. A write
// whose hooks take no handle and that has no related records to save is its single
// statement, sent alone in autocommit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/db/db.h"
#include "orm/entities.h"

namespace orm {

class Association;

// A database handle: the connection pool, or a handle bound to one running transaction,
// plus the clauses (conditions, preloads, owner, switches) the next operation uses.
// A default-constructed handle is not opened: every operation fails. Thread-safety: a
// value; copies share the thread-safe pool, and a handle bound to a transaction belongs to
// the thread running it.
class DB {
 public:
  DB() = default;

  // Adds a condition with "?" placeholders for `values`; conditions are joined with AND.
  // A vector value stands for a parenthesised list: Where("id IN ?", ids). A statement
  // holds at most 65,535 values in all, so callers with longer lists send them in chunks
  // of db::kListChunk.
  template <class... V>
  DB Where(std::string condition, const V&... values) const;
  // Loads the relation named by `field` ("Classes", "Teacher", ...) into every record
  // the next read returns.
  DB Preload(std::string_view field) const;
  // Names the record whose relations Related and Association work on. The record must
  // outlive the handle returned.
  template <class O>
  DB Model(O& owner) const;
  // Store and Save skip the saving of related records.
  DB OmitAssociations() const;
  // The next First or Find locks the rows it reads until the running transaction ends
  // (SELECT ... FOR UPDATE), and reads them as last committed. Outside a transaction the
  // lock ends with the statement.
  DB ForUpdate() const;

  // The live row with the lowest id among those matching `id` (when given) and the
  // conditions. Fails with "record not found" and leaves `out` as it was when none does.
  template <class T>
  base::Error First(T& out, std::optional<std::uint64_t> id = {}) const;
  // Every live row matching the conditions, in the database's order; empty when none.
  template <class T>
  base::Error Find(std::vector<T>& out) const;
  // The matching rows read one after the other into `out`: the last one wins.
  // Fails with "record not found" when none matches.
  template <class T>
  base::Error Find(T& out) const;
  // The number of live rows matching the conditions.
  template <class T>
  base::Result<std::int64_t> Count() const;

  // Inserts `record` (every column but "id") and sets its ID, with its hooks.
  template <class T>
  base::Error Create(T& record) const;
  // Stores a record with ID 0; otherwise updates every column of its live row.
  template <class T>
  base::Error Save(T& record) const;
  // Updates one column (its snake-case name, "curr_hours") and "updated_at" of the
  // record's live row: sets the member to `value`, runs the update hooks, and writes the
  // member as the hooks leave it.
  template <class T, class V>
  base::Error UpdateColumn(T& record, std::string_view column, const V& value) const;
  // Soft-deletes the record's live row (or, with ID 0, every live row matching the
  // conditions; all of them when there are none), with its hooks.
  template <class T>
  base::Error Delete(T& record) const;

  // After Model(owner): replaces `out` with the owner's related records. Unnamed, the
  // rows whose "<owner>_id" is the owner's ID; named, the many-to-many relation.
  template <class T>
  base::Error Related(std::vector<T>& out, std::string_view relation = {}) const;
  // After Model(owner): the owner's relation named by `field`, to append to or remove from.
  orm::Association Association(std::string_view field) const;

  // Runs `f(tx)` inside one transaction (or inside the running one): committed when `f`
  // returns no error, rolled back otherwise, an exception included. A new transaction
  // that the server rolls back as a deadlock victim runs again (a few times at most),
  // so `f` must not depend on what an earlier run changed in memory.
  template <class F>
  base::Error Transaction(F&& f) const;
  // Runs one SQL text as it is (no parameters).
  base::Error Exec(std::string_view sql) const;

  // True when the handle is bound to a running transaction.
  bool InTransaction() const { return session_.InTransaction(); }
  // The pool's connections: open, idle, and its size limit.
  db::PoolStats Stats() const { return session_.Stats(); }

  // The machinery behind the operations.
  explicit DB(db::Session session) : session_(std::move(session)) {}
  const db::Session& Session() const { return session_; }

 private:
  db::Session session_;
};

// One relation of an owner record (DB::Model(owner).Association(field)).
class Association {
 public:
  // Adds the records to the relation: many-to-many stores each record that has no ID
  // and inserts the join row unless it exists; one-to-many sets the record's key to the
  // owner's ID and saves it whole. The owner's list in memory grows. Fails, writing
  // nothing, when the owner has no ID.
  template <class... T>
  base::Error Append(T&... records);
  template <class T>
  base::Error Append(std::vector<T>& records);
  // Deletes the join rows pairing the owner with the records; the owner's list in
  // memory loses them. Records it does not hold are passed over.
  template <class... T>
  base::Error Delete(T&... records);
  template <class T>
  base::Error Delete(std::vector<T>& records);

  Association(DB db, std::string_view field) : db_(std::move(db)), field_(field) {}

 private:
  DB db_;
  std::string field_;
};

// The pool opened by start-up, shared by every request.
extern DB currDB;

// Opens a pool on `connection` ("user:pw@tcp(host:port)/db?charset=utf8mb4&parseTime=True
// &loc=Local" or "user:pw@unix(/path)/db?..."), of config::DBPoolSize connections at
// most, and pings the server. Fails on a malformed DSN, an unknown option, or no answer.
base::Result<DB> New(std::string_view connection);
// Brings the schema of currDB up to date: missing tables, columns, join tables and
// indexes are created; nothing is dropped or changed. The first failing statement ends it.
base::Error AutoMigrate();
// Drops every entity table of currDB and empties the join tables; failures pass over.
void Reset();

// True when `err` is the failure of a read that found no live row.
bool IsRecordNotFound(const base::Error& err);
// True while the record has not been stored (its ID is 0).
template <class T>
bool IsNew(const T& record) {
  return record.ID == 0;
}

}  // namespace orm

#include "orm/detail/operations.h"
