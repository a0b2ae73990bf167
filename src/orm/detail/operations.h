// The operations of orm::DB, written once for every described record.
#pragma once

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lib/db/query.h"
#include "lib/db/record.h"

namespace orm {
namespace detail {

using db::TargetOf;

// Each hook runs when the record's type defines it. A hook declared without a handle
// cannot touch the database, which lets a write without other such work skip its
// transaction.
#define ORVANE_ORM_HOOK(Name)                                         \
  template <class T>                                                  \
  base::Error call##Name(T& record, DB& tx) {                         \
    if constexpr (requires { record.Name(tx); }) {                    \
      return record.Name(tx);                                         \
    } else if constexpr (requires { record.Name(); }) {               \
      return record.Name();                                           \
    } else {                                                          \
      return {};                                                      \
    }                                                                 \
  }                                                                   \
  template <class T>                                                  \
  constexpr bool Name##UsesDatabase = requires(T & record, DB & tx) { \
    record.Name(tx);                                                  \
  };
// The hooks run in this order around the statement: BeforeSave, then BeforeCreate or BeforeUpdate,
// then the write, then AfterCreate or AfterUpdate, then AfterSave; a delete runs BeforeDelete and
// AfterDelete alone. A hook that accepts a DB& is called with it even if a form without arguments
// exists too. The first error ends the sequence.
ORVANE_ORM_HOOK(BeforeSave)
ORVANE_ORM_HOOK(BeforeCreate)
ORVANE_ORM_HOOK(AfterCreate)
ORVANE_ORM_HOOK(BeforeUpdate)
ORVANE_ORM_HOOK(AfterUpdate)
ORVANE_ORM_HOOK(AfterSave)
ORVANE_ORM_HOOK(BeforeDelete)
ORVANE_ORM_HOOK(AfterDelete)
#undef ORVANE_ORM_HOOK

enum class Sequence { Storing, Updating, Deleting };

// Whether a hook of the sequence may read or write the database.
template <class T>
constexpr bool hooksUseDatabase(Sequence sequence) {
  // Lists the hooks that each sequence calls and must stay in step with them. A hook added to a
  // sequence but left out here could run its own queries outside a transaction, as runSequence
  // would still take the write for a single statement.
  switch (sequence) {
    case Sequence::Storing:
      return BeforeSaveUsesDatabase<T> || BeforeCreateUsesDatabase<T> ||
             AfterCreateUsesDatabase<T> || AfterSaveUsesDatabase<T>;
    case Sequence::Updating:
      return BeforeSaveUsesDatabase<T> || BeforeUpdateUsesDatabase<T> ||
             AfterUpdateUsesDatabase<T> || AfterSaveUsesDatabase<T>;
    case Sequence::Deleting:
      return BeforeDeleteUsesDatabase<T> || AfterDeleteUsesDatabase<T>;
  }
  return true;
}

// The list a list member holds, created when absent.
template <class M>
auto& listOf(M& member) {
  if constexpr (base::IsOptional<M>) {
    if (!member) member.emplace();
    return *member;
  } else {
    return member;
  }
}

// The records of a list member, none when it is absent.
template <class M>
auto* elementsOf(M& member) {
  if constexpr (base::IsOptional<M>)
    return member ? &*member : nullptr;
  else
    return &member;
}

// What Related and Association need to know of the owner named by Model(owner).
struct OwnerRelation {
  db::Relation relation;
  const std::type_info* target = nullptr;
  db::JoinTable join;         // many-to-many only
  bool optionalList = false;  // std::optional<std::vector<U>>, else std::vector<U>
};

// A table of functions for one owner type, through which Related and the association functions
// handle an owner whose type they don't know. The session holds the owner as an untyped pointer
// next to the address of this table, and the two must come from the same type, since the functions
// cast the pointer back without a check.
struct OwnerOps {
  std::uint64_t (*id)(const void* owner);
  const std::string& (*entity)();
  bool (*relation)(std::string_view field, OwnerRelation& out);
  // The list member `field` of the owner (its type is known to the caller by `target`).
  void* (*member)(void* owner, std::string_view field);
};

template <class O>
const OwnerOps& ownerOps() {
  static const OwnerOps ops{
      [](const void* owner) -> std::uint64_t { return static_cast<const O*>(owner)->ID; },
      []() -> const std::string& { return db::EntityName<O>(); },
      [](std::string_view field, OwnerRelation& out) {
        // Returns false when O has no relation called `field`, leaving `out` untouched; callers
        // check that before they read `target`, which would still be null.
        return db::WithRelationPointer<O>(field, [&](const db::Relation& rel, auto ptr) {
          using M = std::remove_cvref_t<decltype(std::declval<O&>().*ptr)>;
          using U = TargetOf<M>;
          out.relation = rel;
          out.target = &typeid(U);
          out.optionalList = base::IsOptional<M>;
          if (rel.kind == db::RelationKind::ManyToMany) out.join = db::JoinTableOf<U, O>(rel.via);
        });
      },
      [](void* owner, std::string_view field) -> void* {
        void* found = nullptr;
        db::WithRelationPointer<O>(
            field, [&](const db::Relation&, auto ptr) { found = &(static_cast<O*>(owner)->*ptr); });
        return found;
      },
  };
  return ops;
}

// Runs a query into `out` (replacing it).
template <class T>
base::Error queryList(db::Conn& c, const std::string& sql, const std::vector<db::Value>& params,
                      std::vector<T>& out) {
  out.clear();
  db::ListSink<T> sink(out);
  return c.Query(sql, params, sink);
}

// The non-zero keys of the records, each once, in the order first met. Sorted lists
// rather than hash sets: a page of a thousand records makes two allocations, not thousands.
template <class T>
void collectIDs(std::span<T> records, std::vector<db::Value>& ids, std::uint64_t (*key)(const T&)) {
  // Three passes: sort by key, drop repeats, sort back by position. Records with the keys 7, 3, 7,
  // 0 give the pairs (7,0), (3,1), (7,2); sorting and dropping repeats leaves (3,1), (7,0), and
  // the last sort gives the ids 7, 3. The position also makes the first record with a key the one
  // that is kept.
  std::vector<std::pair<std::uint64_t, std::size_t>> keyed;  // key, position of the record
  keyed.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    if (std::uint64_t k = key(records[i])) keyed.emplace_back(k, i);
  std::sort(keyed.begin(), keyed.end());
  keyed.erase(std::unique(keyed.begin(), keyed.end(),
                          [](const auto& a, const auto& b) { return a.first == b.first; }),
              keyed.end());
  std::sort(keyed.begin(), keyed.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
  ids.reserve(keyed.size());
  for (const auto& [k, i] : keyed) ids.emplace_back(k);
}

// The records by ID, in record order among equal IDs, for looking up the owners of rows.
template <class T>
using Owners = std::vector<std::pair<std::uint64_t, T*>>;

// Points into `records`, so the span must neither move nor be reallocated while the result is in
// use. Pairs with equal IDs are ordered by address, which within one span is record order.
template <class T>
Owners<T> ownersByID(std::span<T> records) {
  Owners<T> owners;
  owners.reserve(records.size());
  for (T& r : records) owners.emplace_back(r.ID, &r);
  std::sort(owners.begin(), owners.end());
  return owners;
}

// Reads related rows into the lists of the records they belong to, found by the key in
// column `key` (or, when empty, in the leading join column). The rows of one owner that
// come one after another (as they do when the server reads through the owners' keys)
// gather in a run and go to the owner's list at once, so that a list is allocated once and
// to its size; an owner whose rows come in several runs has its list grown by doubling.
// Finish() puts the last run in place.
template <class T, class U, class Ptr>
class GroupSink : public db::RowSink {
 public:
  // Holds `owners` by reference and `key` as a view, so both must outlive the sink. `skip` is the
  // number of leading columns that do not belong to U: 1 for a join query, whose first column is
  // the owner's id, and 0 when the key is one of U's own columns.
  GroupSink(const Owners<T>& owners, Ptr ptr, std::size_t skip, std::string_view key)
      : owners_(owners), ptr_(ptr), skip_(skip), key_(key) {}
  void Columns(std::span<const std::string_view> names) override {
    // Setters are looked up for the columns after the skipped ones, which is why Row adds `skip_`
    // back when it reads a cell. Without a `key_`, keyIndex_ stays 0, the leading join column.
    map_ = db::SettersFor<U>(names.subspan(skip_));
    if (!key_.empty())
      for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == key_) keyIndex_ = i;
  }
  void Row(std::span<const db::Cell> row) override {
    const db::Cell& k = row[keyIndex_];
    const std::uint64_t id = k.kind == db::Cell::Kind::Int ? static_cast<std::uint64_t>(k.i) : k.u;
    // A row with the same owner as the last joins the run without a search. When the id changes,
    // the old run is put away first, because runOwners_ is about to be replaced. A row whose owner
    // is not among the records is dropped, and as the run is then empty the next row searches
    // afresh.
    if (run_.empty() || id != runOwners_.front().first) {
      Finish();
      auto [first, last] = std::equal_range(owners_.begin(), owners_.end(), id, ByID{});
      if (first == last) return;
      runOwners_ = {first, last};
    }
    U& u = run_.emplace_back();
    for (std::size_t i = 0; i < map_.size(); ++i)
      if (map_[i]) map_[i](u, row[i + skip_]);
  }
  void Finish() {
    if (run_.empty()) return;
    auto& list = listOf(runOwners_.front().second->*ptr_);
    const std::size_t n = list.size() + run_.size();
    // An empty list is given the size of its run, while later runs at least double the capacity
    // when it is too small. A first run of 5 reserves 5; a second of 2 needs 7, more than 5, and
    // reserves max(7, 10) = 10.
    if (n > list.capacity()) list.reserve(list.empty() ? n : std::max(n, 2 * list.capacity()));
    list.insert(list.end(), std::make_move_iterator(run_.begin()),
                std::make_move_iterator(run_.end()));
    // Records that share an ID get copies of the rows just moved into the first one's list: `run_`
    // holds moved-from rows by now, so they are taken from the tail of that list.
    for (const auto& [id, owner] : runOwners_.subspan(1))
      listOf(owner->*ptr_).insert(listOf(owner->*ptr_).end(), list.end() - run_.size(), list.end());
    run_.clear();
  }

 private:
  // equal_range compares an element with a bare id in both directions, so both overloads are
  // needed; each looks at the ID alone, which finds every record with that ID whatever its
  // pointer.
  struct ByID {
    bool operator()(const std::pair<std::uint64_t, T*>& a, std::uint64_t b) const {
      return a.first < b;
    }
    bool operator()(std::uint64_t a, const std::pair<std::uint64_t, T*>& b) const {
      return a < b.first;
    }
  };

  const Owners<T>& owners_;
  Ptr ptr_;
  std::size_t skip_;
  std::string_view key_;
  std::size_t keyIndex_ = 0;
  std::vector<db::Setter<U>> map_;
  std::vector<U> run_;  // rows of the owners in runOwners_, not yet in their lists
  std::span<const std::pair<std::uint64_t, T*>> runOwners_;
};

// Fills the relation `field` of every record: one more read, in chunks when the records
// are many.
template <class T>
base::Error preload(db::Conn& c, std::span<T> records, std::string_view field) {
  using namespace db;
  base::Error err;
  bool known = WithRelationPointer<T>(field, [&](const db::Relation& rel, auto ptr) {
    using M = std::remove_cvref_t<decltype(std::declval<T&>().*ptr)>;
    using U = TargetOf<M>;
    const TableInfo& target = Table<U>();
    std::vector<db::Value> ids;
    if constexpr (base::IsNested<M>) {
      auto key = KeyGetters<T>().at(std::string(rel.via));
      // Records whose key is 0 point to nothing and are left out; when none points anywhere, no
      // query is sent.
      collectIDs<T>(records, ids, key);
      if (ids.empty()) return;
      const std::string sql =
          target.selectFrom + " WHERE " + target.deletedAt + " AND " + target.quoted + ".`id` IN";
      std::vector<U> rows;
      ListSink<U> sink(rows);
      if ((err = QueryInChunks(c, sql, {}, ids, &sink))) return;
      // Every record that points to the same row shares one copy of it.
      std::unordered_map<std::uint64_t, std::shared_ptr<U>> byID;
      for (U& u : rows) byID.emplace(u.ID, std::make_shared<U>(std::move(u)));
      for (T& r : records) {
        auto it = byID.find(key(r));
        if (it != byID.end()) r.*ptr = M(it->second);
      }
    } else if constexpr (base::IsList<M>) {
      collectIDs<T>(
          records, ids, +[](const T& r) { return static_cast<std::uint64_t>(r.ID); });
      if (ids.empty()) return;
      const Owners<T> byID = ownersByID(records);
      if (rel.kind == db::RelationKind::HasMany) {
        const std::string sql = target.selectFrom + " WHERE " + target.deletedAt + " AND " +
                                Qualified(target.name, rel.via);
        // Every record gets a list, empty when no row points to it.
        for (T& r : records) listOf(r.*ptr);
        GroupSink<T, U, decltype(ptr)> sink(byID, ptr, 0, rel.via);
        err = QueryByIDs(c, sql, ids, sink);
        // Row hands a run over when the owner changes, so the last owner's rows would be missing
        // without this call.
        sink.Finish();
      } else {
        JoinTable join = JoinTableOf<U, T>(rel.via);
        // The owner's key from the join table leads each row, which is why the sink skips one
        // column and gets no key name. A target linked to two owners comes back twice, once for
        // each of them, so both lists receive it.
        const std::string sql =
            "SELECT " + Qualified(join.name, join.ownerColumn) + ", " + target.quoted + ".* FROM " +
            target.quoted + " INNER JOIN " + db::Quote(join.name) + " ON " +
            Qualified(join.name, join.targetColumn) + " = " + target.quoted + ".`id` WHERE " +
            target.deletedAt + " AND " + Qualified(join.name, join.ownerColumn);
        GroupSink<T, U, decltype(ptr)> sink(byID, ptr, 1, {});
        err = QueryByIDs(c, sql, ids, sink);
        sink.Finish();
      }
    }
  });
  if (!known)
    return base::Error(
        fmt::format("{}: unsupported relations for schema {}", field, db::TypeName<T>()));
  return err;
}

template <class T>
base::Error preloadAll(db::Conn& c, const db::Session& s, std::span<T> records) {
  for (const std::string& field : s.Preloads())
    if (base::Error err = preload(c, records, field)) return err;
  return {};
}

// The SELECT of the live rows of T under the session's conditions.
template <class T>
std::string selectSQL(const db::Session& s, std::vector<db::Value>& params) {
  const auto& t = db::Table<T>();
  std::string sql = t.selectFrom;
  db::AppendWhere(sql, params, t, s.Conditions());
  if (s.Locking()) sql += " FOR UPDATE";
  return sql;
}

base::Error insertJoinRow(db::Conn& c, const db::JoinTable& join, std::uint64_t owner,
                          std::uint64_t target);

// Step 2 of the write sequences: belongs-to records that are loaded are saved first.
template <class T>
base::Error saveBelongsTo(DB& tx, T& record) {
  base::Error err;
  db::ForEachRelation(record, [&](const db::Relation& rel, auto& member) {
    using M = std::remove_cvref_t<decltype(member)>;
    if constexpr (base::IsNested<M>) {
      // The callback cannot stop ForEachRelation, so `err` is checked on entry to each relation.
      // Relations that hold no record are skipped too, leaving the foreign key in the record as it
      // is.
      if (err || rel.kind != db::RelationKind::BelongsTo || db::IsEmptyForm(member)) return;
      if ((err = tx.Save(member.Mutable()))) return;
      // Save may have created the target and given it an ID just now; copying it before the
      // record's own statement lets the row be written with the right foreign key.
      db::SetKey(record, std::string(rel.via), member->ID);
    }
  });
  return err;
}

// Step 5 of the write sequences: the elements of loaded lists are saved, with their
// join rows.
template <class T>
base::Error saveLists(DB& tx, T& record) {
  base::Error err;
  db::ForEachRelation(record, [&](const db::Relation& rel, auto& member) {
    using M = std::remove_cvref_t<decltype(member)>;
    if constexpr (base::IsList<M>) {
      using U = TargetOf<M>;
      auto* elements = elementsOf(member);
      if (err || !elements) return;
      db::JoinTable join;
      if (rel.kind == db::RelationKind::ManyToMany) join = db::JoinTableOf<U, T>(rel.via);
      for (U& e : *elements) {
        // A has-many element carries the owner's ID in its own row, so it is set before the
        // element is saved. A join row needs both IDs, so it comes after, when a new element has
        // received its own.
        if (rel.kind == db::RelationKind::HasMany) db::SetKey(e, std::string(rel.via), record.ID);
        if ((err = tx.Save(e))) return;
        if (rel.kind == db::RelationKind::ManyToMany) {
          err = tx.Session().WithConn(
              [&](db::Conn& c) { return insertJoinRow(c, join, record.ID, e.ID); });
          if (err) return;
        }
      }
    }
  });
  return err;
}

// True when steps 2 and 5 of the write sequences would save something.
template <class T>
bool holdsRelatedRecords(T& record) {
  // Mirrors the tests in saveBelongsTo and saveLists and must change with them: if it missed a
  // record that they save, runSequence would take the write for a single statement and run several
  // in autocommit.
  bool holds = false;
  db::ForEachRelation(record, [&](const db::Relation& rel, auto& member) {
    using M = std::remove_cvref_t<decltype(member)>;
    if constexpr (base::IsNested<M>) {
      holds = holds || (rel.kind == db::RelationKind::BelongsTo && !db::IsEmptyForm(member));
    } else if constexpr (base::IsList<M>) {
      auto* elements = elementsOf(member);
      holds = holds || (elements && !elements->empty());
    }
  });
  return holds;
}

// Runs the steps of a write sequence in one transaction, restoring the record before a
// run that follows a deadlock. When nothing in the sequence but its one statement
// touches the database, that statement alone in autocommit is the same transaction,
// and it is sent without START TRANSACTION and COMMIT around it.
template <class T, class Steps>
base::Error runSequence(const db::Session& session, T& record, bool alone, Steps steps) {
  // Inside an outer transaction the steps run once and the record is not copied; a rerun after a
  // deadlock would have to start from that transaction's first step.
  if (session.InTransaction()) {
    DB db(session.Plain());
    return steps(db);
  }
  // The steps change the record in memory, which a rollback does not undo. If a first run of
  // Create set ID to 12 and then hit a deadlock, the second run has to start from ID 0 and the old
  // timestamps again. `again` is false on the first run, so the copy is restored from the second
  // on.
  const T before = record;
  bool again = false;
  if (alone)
    return session.Autocommit([&] {
      if (std::exchange(again, true)) record = before;
      DB db(session.Plain());
      return steps(db);
    });
  return session.Transaction([&](const db::Session& s) -> base::Error {
    if (std::exchange(again, true)) record = before;
    DB tx(s);
    return steps(tx);
  });
}

// The storing and updating sequences around `statement(conn)`: hooks, related records
// first and after, timestamps.
template <class T, class Statement>
base::Error writeSequence(const db::Session& session, T& record, Sequence sequence,
                          Statement statement) {
  const bool withAssociations = !session.OmitAssociations();
  const bool creating = sequence == Sequence::Storing;
  const bool alone =
      !hooksUseDatabase<T>(sequence) && !(withAssociations && holdsRelatedRecords(record));
  return runSequence(session, record, alone, [&](DB& tx) -> base::Error {
    if (base::Error err = callBeforeSave(record, tx)) return err;
    if (base::Error err = creating ? callBeforeCreate(record, tx) : callBeforeUpdate(record, tx))
      return err;
    if (withAssociations)
      if (base::Error err = saveBelongsTo(tx, record)) return err;
    // Taken after the before hooks and the belongs-to saves, and used for both timestamps, so that
    // a new record with neither set starts with them equal. Timestamps given by the caller or a
    // hook are kept when creating; an update replaces UpdatedAt whatever it held.
    const base::Time now = base::Now();
    if (creating) {
      if (record.CreatedAt.IsZero()) record.CreatedAt = now;
      if (record.UpdatedAt.IsZero()) record.UpdatedAt = now;
    } else {
      record.UpdatedAt = now;
    }
    if (base::Error err = tx.Session().WithConn(statement)) return err;
    // The lists wait for the statement because Create learns the record's ID from it, and the
    // elements' keys and join rows need that ID. The after hooks come later still and find the
    // related records stored.
    if (withAssociations)
      if (base::Error err = saveLists(tx, record)) return err;
    if (base::Error err = creating ? callAfterCreate(record, tx) : callAfterUpdate(record, tx))
      return err;
    return callAfterSave(record, tx);
  });
}

// The column is chosen by name at run time, so this is compiled for the record's various member
// types with the one value type. Pairs that don't fit must therefore compile and fail when run.
// Numbers are converted by static_cast: 3.7 given to an integer member is stored as 3.
template <class V>
base::Error assignValue(auto& member, const V& value) {
  using M = std::remove_cvref_t<decltype(member)>;
  if constexpr ((std::is_arithmetic_v<M> && std::is_arithmetic_v<V>) ||
                (std::is_same_v<M, std::string> &&
                 std::is_convertible_v<const V&, std::string_view>) ||
                std::is_same_v<M, V>) {
    member = static_cast<M>(value);
    return {};
  } else {
    return base::Error("UpdateColumn: the value does not fit the column");
  }
}

}  // namespace detail

template <class... V>
DB DB::Where(std::string condition, const V&... values) const {
  return DB(session_.WithCondition(db::MakeCondition(std::move(condition), values...)));
}

// Stores the owner's address, not a copy, so the owner must outlive the use of the returned
// handle. The call reads nothing from the database; Related and Association use the reference
// later.
template <class O>
DB DB::Model(O& owner) const {
  return DB(session_.WithModel({&owner, &detail::ownerOps<O>()}));
}

// Without `id`, gives the live row with the lowest ID that meets the session's conditions; with
// it, the row must have that ID and meet them as well. An `id` of 0 is looked for like any other,
// being different from no id.
template <class T>
base::Error DB::First(T& out, std::optional<std::uint64_t> id) const {
  const auto& t = db::Table<T>();
  std::vector<db::Value> params;
  std::string sql = t.selectFrom;
  std::vector<db::Condition> conditions = session_.Conditions();
  if (id) conditions.insert(conditions.begin(), db::Condition{t.quoted + ".`id` = ?", {*id}});
  db::AppendWhere(sql, params, t, conditions);
  sql += " ORDER BY " + t.quoted + ".`id` LIMIT 1";
  if (session_.Locking()) sql += " FOR UPDATE";
  return session_.WithConn([&](db::Conn& c) -> base::Error {
    db::OneSink<T> sink(out);
    if (base::Error err = c.Query(sql, params, sink)) return err;
    if (sink.rows == 0) return db::RecordNotFound();
    return detail::preloadAll(c, session_, std::span<T>(&out, 1));
  });
}

// No rows is a success with an empty `out`, unlike the single-record Find below, which then
// reports record not found.
template <class T>
base::Error DB::Find(std::vector<T>& out) const {
  std::vector<db::Value> params;
  std::string sql = detail::selectSQL<T>(session_, params);
  return session_.WithConn([&](db::Conn& c) -> base::Error {
    if (base::Error err = detail::queryList(c, sql, params, out)) return err;
    return detail::preloadAll(c, session_, std::span<T>(out));
  });
}

template <class T>
base::Error DB::Find(T& out) const {
  std::vector<db::Value> params;
  std::string sql = detail::selectSQL<T>(session_, params);
  return session_.WithConn([&](db::Conn& c) -> base::Error {
    db::OneSink<T> sink(out);
    if (base::Error err = c.Query(sql, params, sink)) return err;
    if (sink.rows == 0) return db::RecordNotFound();
    return detail::preloadAll(c, session_, std::span<T>(&out, 1));
  });
}

template <class T>
base::Result<std::int64_t> DB::Count() const {
  const auto& t = db::Table<T>();
  std::vector<db::Value> params;
  std::string sql = "SELECT count(*) FROM " + t.quoted;
  db::AppendWhere(sql, params, t, session_.Conditions());
  struct CountSink : db::RowSink {
    std::int64_t n = 0;
    void Columns(std::span<const std::string_view>) override {}
    void Row(std::span<const db::Cell> row) override {
      n = row[0].kind == db::Cell::Kind::Int ? row[0].i : static_cast<std::int64_t>(row[0].u);
    }
  } sink;
  base::Error err = session_.WithConn([&](db::Conn& c) { return c.Query(sql, params, sink); });
  if (err) return err;
  return sink.n;
}

template <class T>
base::Error DB::Create(T& record) const {
  return detail::writeSequence(session_, record, detail::Sequence::Storing,
                               [&](db::Conn& c) -> base::Error {
                                 std::vector<db::Value> params;
                                 db::ColumnValues(record, params, false);
                                 auto res = c.Exec(db::Table<T>().insert, params);
                                 if (!res) return res.error();
                                 // The server's new ID goes into the record here, inside the
                                 // statement step, so that saveLists and the after hooks that
                                 // follow can use it.
                                 record.ID = res->insertID;
                                 return {};
                               });
}

template <class T>
base::Error DB::Save(T& record) const {
  if (record.ID == 0) return Create(record);
  const auto& t = db::Table<T>();
  return detail::writeSequence(
      session_, record, detail::Sequence::Updating, [&](db::Conn& c) -> base::Error {
        std::vector<db::Value> params;
        db::ColumnValues(record, params, false);
        params.emplace_back(static_cast<std::uint64_t>(record.ID));
        auto res = c.Exec(t.update, params);
        if (!res) return res.error();
        if (res->affected > 0) return {};
        // Nothing changed: either the row already holds these values (read it back), or
        // there is no live row with this id (store one under it).
        std::vector<db::Value> idParam{static_cast<std::uint64_t>(record.ID)};
        db::OneSink<T> sink(record);
        std::string sql = t.selectFrom + " WHERE " + t.quoted + ".`id` = ? AND " + t.deletedAt +
                          " ORDER BY " + t.quoted + ".`id` LIMIT 1";
        if (base::Error e = c.Query(sql, idParam, sink)) return e;
        if (sink.rows > 0) return {};
        params.clear();
        db::ColumnValues(record, params, true);
        return db::ErrorOf(c.Exec(t.insertWithID, params));
      });
}

// Changes the member first, then runs the whole update sequence, but the statement writes just
// this column and `updated_at`. Other members that a hook changes in memory are not stored by it.
// An unknown column or a value that doesn't fit is reported before any hook or query runs.
template <class T, class V>
base::Error DB::UpdateColumn(T& record, std::string_view column, const V& value) const {
  base::Error assigned;
  if (!db::WithColumn(record, column,
                      [&](auto& member) { assigned = detail::assignValue(member, value); }))
    return db::UsageError(
        fmt::format("UpdateColumn: {} has no column {}", db::TypeName<T>(), column));
  if (assigned) return assigned;
  const auto& t = db::Table<T>();
  const std::string sql = "UPDATE " + t.quoted + " SET " + db::Quote(column) +
                          " = ?, `updated_at` = ? WHERE " + t.quoted + ".`id` = ? AND " +
                          t.deletedAt;
  return detail::writeSequence(session_, record, detail::Sequence::Updating, [&](db::Conn& c) {
    // Bound after the update hooks, which may have brought the member up to date.
    db::Value bound;
    db::WithColumn(record, column, [&](auto& member) { bound = db::ToValue(member); });
    std::vector<db::Value> params{bound, record.UpdatedAt, static_cast<std::uint64_t>(record.ID)};
    return db::ErrorOf(c.Exec(sql, params));
  });
}

// Marks the row as deleted with a time in `deleted_at` instead of removing it. The statement does
// not touch the record in memory, so AfterDelete still sees the values it had. No error is raised
// when no row matches.
template <class T>
base::Error DB::Delete(T& record) const {
  const bool alone = !detail::hooksUseDatabase<T>(detail::Sequence::Deleting);
  return detail::runSequence(session_, record, alone, [&](DB& tx) -> base::Error {
    if (base::Error err = detail::callBeforeDelete(record, tx)) return err;
    const auto& t = db::Table<T>();
    std::vector<db::Value> params{base::Now()};
    std::vector<db::Condition> conditions;
    if (record.ID != 0)
      conditions.push_back({t.quoted + ".`id` = ?", {static_cast<std::uint64_t>(record.ID)}});
    conditions.insert(conditions.end(), session_.Conditions().begin(), session_.Conditions().end());
    std::string sql = "UPDATE " + t.quoted + " SET `deleted_at` = ?";
    db::AppendWhere(sql, params, t, conditions);
    base::Error err =
        tx.Session().WithConn([&](db::Conn& c) { return db::ErrorOf(c.Exec(sql, params)); });
    if (err) return err;
    return detail::callAfterDelete(record, tx);
  });
}

template <class T>
base::Error DB::Related(std::vector<T>& out, std::string_view relation) const {
  const db::ModelRef& model = session_.Model();
  if (!model.ops) return base::Error("Related: no owner record given with Model");
  const auto& ops = *static_cast<const detail::OwnerOps*>(model.ops);
  const std::uint64_t ownerID = ops.id(model.owner);
  const auto& t = db::Table<T>();
  std::vector<db::Value> params;
  std::vector<db::Condition> conditions;
  std::string sql = t.selectFrom;
  // Without a relation name the foreign key is derived from the owner's entity name: an owner
  // whose entity is `class` is looked up through `class_id`, whether or not it declares a list for
  // T.
  if (relation.empty()) {
    conditions.push_back({db::Qualified(t.name, ops.entity() + "_id") + " = ?", {ownerID}});
  } else {
    detail::OwnerRelation rel;
    // The order of the tests matters: `target` is set when the relation is found, so it can be
    // dereferenced only once the first test has passed.
    if (!ops.relation(relation, rel) || *rel.target != typeid(T))
      return base::Error(
          fmt::format("Related: no relation {} holding {}", relation, db::TypeName<T>()));
    if (rel.relation.kind == db::RelationKind::ManyToMany) {
      sql += " INNER JOIN " + db::Quote(rel.join.name) + " ON " +
             db::Qualified(rel.join.name, rel.join.targetColumn) + " = " + t.quoted + ".`id` AND " +
             db::Qualified(rel.join.name, rel.join.ownerColumn) + " = ?";
      // Bound here because the join's placeholder stands before those of the WHERE clause, which
      // AppendWhere adds later.
      params.emplace_back(ownerID);
    } else if (rel.relation.kind == db::RelationKind::HasMany) {
      conditions.push_back({db::Qualified(t.name, rel.relation.via) + " = ?", {ownerID}});
    } else {
      return base::Error(fmt::format("Related: {} is not a list", relation));
    }
  }
  conditions.insert(conditions.end(), session_.Conditions().begin(), session_.Conditions().end());
  db::AppendWhere(sql, params, t, conditions);
  return session_.WithConn([&](db::Conn& c) -> base::Error {
    if (base::Error err = detail::queryList(c, sql, params, out)) return err;
    return detail::preloadAll(c, session_, std::span<T>(out));
  });
}

// Work inside `f` has to go through the handle it is given, which carries the transaction's
// session. `f` may run again after a deadlock, so whatever it changes outside the database must be
// reset or assigned afresh on each run, as append does with its copies.
template <class F>
base::Error DB::Transaction(F&& f) const {
  return session_.Transaction([&](const db::Session& s) -> base::Error {
    DB tx(s);
    return f(tx);
  });
}

namespace detail {

// The owner and relation an Association works on, checked against the record type.
template <class T>
base::Result<OwnerRelation> associationOf(const DB& db, std::string_view field) {
  const db::ModelRef& model = db.Session().Model();
  if (!model.ops) return base::Error("Association: no owner record given with Model");
  const auto& ops = *static_cast<const OwnerOps*>(model.ops);
  OwnerRelation rel;
  if (!ops.relation(field, rel) || *rel.target != typeid(T) ||
      rel.relation.kind == db::RelationKind::BelongsTo)
    return base::Error(fmt::format("Association: no list {} holding {}", field, db::TypeName<T>()));
  // An owner without an ID has no row to link to; the key or join row would be written with 0.
  if (ops.id(model.owner) == 0)
    return base::Error(fmt::format("Association {}: the owner has no primary key", field));
  return rel;
}

// The owner's list member for the relation; absent lists are created when `create`.
template <class T>
std::vector<T>* ownerList(const DB& db, const OwnerRelation& rel, std::string_view field,
                          bool create) {
  const db::ModelRef& model = db.Session().Model();
  void* member = static_cast<const OwnerOps*>(model.ops)->member(model.owner, field);
  // These casts rely on associationOf having matched T against the relation's target, so that has
  // to be called first. Null is returned when an optional list is absent and `create` is false.
  if (!rel.optionalList) return static_cast<std::vector<T>*>(member);
  auto& opt = *static_cast<std::optional<std::vector<T>>*>(member);
  if (!opt && create) opt.emplace();
  return opt ? &*opt : nullptr;
}

base::Error deleteJoinRows(db::Conn& c, const db::JoinTable& join, std::uint64_t owner,
                           const std::vector<db::Value>& targets);

template <class T>
base::Error appendOne(DB& tx, const OwnerRelation& rel, std::uint64_t ownerID, T& record) {
  // For a join table an existing record is linked without being saved, so changes to its other
  // members are not stored. A has-many record is saved, as the link is a column of its own row.
  if (rel.relation.kind == db::RelationKind::ManyToMany) {
    if (record.ID == 0)
      if (base::Error err = tx.Create(record)) return err;
    return tx.Session().WithConn(
        [&](db::Conn& c) { return insertJoinRow(c, rel.join, ownerID, record.ID); });
  }
  db::SetKey(record, std::string(rel.relation.via), ownerID);
  return tx.Save(record);
}

template <class T>
base::Error append(const DB& db, std::string_view field, std::span<T* const> records) {
  auto rel = associationOf<T>(db, field);
  if (!rel) return rel.error();
  const db::ModelRef& model = db.Session().Model();
  const std::uint64_t ownerID = static_cast<const OwnerOps*>(model.ops)->id(model.owner);
  std::vector<T> before;
  if (!db.InTransaction())
    for (T* r : records) before.push_back(*r);
  bool again = false;
  base::Error err = db.Transaction([&](DB& tx) -> base::Error {
    if (std::exchange(again, true))
      for (std::size_t i = 0; i < before.size(); ++i) *records[i] = before[i];
    for (T* r : records)
      if (base::Error e = appendOne(tx, *rel, ownerID, *r)) return e;
    return {};
  });
  if (err) return err;
  // The owner's list is extended after the transaction has succeeded, so a failure leaves it as it
  // was. It receives copies, which don't follow later changes to the caller's records.
  std::vector<T>* list = ownerList<T>(db, *rel, field, true);
  for (T* r : records) list->push_back(*r);
  return {};
}

template <class T>
base::Error remove(const DB& db, std::string_view field, std::span<T* const> records) {
  auto rel = associationOf<T>(db, field);
  if (!rel) return rel.error();
  if (rel->relation.kind != db::RelationKind::ManyToMany)
    return base::Error(fmt::format("Association {}: only join rows can be removed", field));
  const db::ModelRef& model = db.Session().Model();
  const std::uint64_t ownerID = static_cast<const OwnerOps*>(model.ops)->id(model.owner);
  std::vector<db::Value> ids;
  std::unordered_set<std::uint64_t> removed;
  for (T* r : records) {
    ids.emplace_back(static_cast<std::uint64_t>(r->ID));
    removed.insert(r->ID);
  }
  if (ids.empty()) return {};
  base::Error err = db.Session().WithConn(
      [&](db::Conn& c) { return deleteJoinRows(c, rel->join, ownerID, ids); });
  if (err) return err;
  // An absent list stays absent; in a loaded one each element with a removed ID goes, repeated
  // ones too.
  if (std::vector<T>* list = ownerList<T>(db, *rel, field, false))
    std::erase_if(*list, [&](const T& r) { return removed.contains(r.ID); });
  return {};
}

}  // namespace detail

inline orm::Association DB::Association(std::string_view field) const {
  return orm::Association(*this, field);
}

namespace detail {

// Runs `op` on each record in turn (as a span of one), stopping at the first failure.
template <class Op, class... T>
base::Error eachRecord(Op op, T&... records) {
  base::Error err;
  auto one = [&](auto& r) {
    auto* p = &r;
    // After a failure `op` is no longer called and the first error is kept. Each call is an append
    // or removal of its own: outside a transaction, if the second of three records fails, the
    // first stays linked.
    if (!err) err = op(std::span<decltype(p) const>(&p, 1));
  };
  (one(records), ...);
  return err;
}

template <class T>
std::vector<T*> pointersTo(std::vector<T>& records) {
  // Pointers into the caller's vector, so IDs and keys set while appending show up in its records;
  // the vector must not be resized meanwhile.
  std::vector<T*> pointers;
  pointers.reserve(records.size());
  for (T& r : records) pointers.push_back(&r);
  return pointers;
}

}  // namespace detail

template <class... T>
base::Error Association::Append(T&... records) {
  return detail::eachRecord([&](auto one) { return detail::append(db_, field_, one); }, records...);
}

// All the records go in one transaction, unlike the overload above: if one fails, none is linked.
template <class T>
base::Error Association::Append(std::vector<T>& records) {
  auto pointers = detail::pointersTo(records);
  return detail::append(db_, field_, std::span<T* const>(pointers));
}

template <class... T>
base::Error Association::Delete(T&... records) {
  return detail::eachRecord([&](auto one) { return detail::remove(db_, field_, one); }, records...);
}

template <class T>
base::Error Association::Delete(std::vector<T>& records) {
  auto pointers = detail::pointersTo(records);
  return detail::remove(db_, field_, std::span<T* const>(pointers));
}

}  // namespace orm
