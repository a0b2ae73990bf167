// The operations of orm::DB, written once for every described record.
#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "lib/db/detail/query.h"
#include "lib/db/detail/schema.h"

namespace orm {
namespace detail {

using db::detail::TargetOf;

// Each hook runs when the record's type defines it.
#define ORVANE_ORM_HOOK(Name)                      \
  template <class T>                               \
  base::Error call##Name(T& record, DB& tx) {      \
    if constexpr (requires { record.Name(tx); }) { \
      return record.Name(tx);                      \
    } else {                                       \
      return {};                                   \
    }                                              \
  }
ORVANE_ORM_HOOK(BeforeSave)
ORVANE_ORM_HOOK(BeforeCreate)
ORVANE_ORM_HOOK(AfterCreate)
ORVANE_ORM_HOOK(BeforeUpdate)
ORVANE_ORM_HOOK(AfterUpdate)
ORVANE_ORM_HOOK(AfterSave)
ORVANE_ORM_HOOK(BeforeDelete)
ORVANE_ORM_HOOK(AfterDelete)
#undef ORVANE_ORM_HOOK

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
  db::detail::JoinTable join;  // many-to-many only
  bool optionalList = false;   // std::optional<std::vector<U>>, else std::vector<U>
};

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
      []() -> const std::string& { return db::detail::EntityName<O>(); },
      [](std::string_view field, OwnerRelation& out) {
        return db::detail::withRelationPointer<O>(field, [&](const db::Relation& rel, auto ptr) {
          using M = std::remove_cvref_t<decltype(std::declval<O&>().*ptr)>;
          using U = TargetOf<M>;
          out.relation = rel;
          out.target = &typeid(U);
          out.optionalList = base::IsOptional<M>;
          if (rel.kind == db::RelationKind::ManyToMany)
            out.join = db::detail::joinTableOf<U, O>(rel.via);
        });
      },
      [](void* owner, std::string_view field) -> void* {
        void* found = nullptr;
        db::detail::withRelationPointer<O>(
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
  db::detail::ListSink<T> sink(out);
  return c.Query(sql, params, sink);
}

template <class T>
void collectIDs(std::span<T> records, std::vector<db::Value>& ids, std::uint64_t (*key)(const T&)) {
  std::unordered_set<std::uint64_t> seen;
  for (const T& r : records) {
    std::uint64_t k = key(r);
    if (k != 0 && seen.insert(k).second) ids.emplace_back(k);
  }
}

// Reads related rows straight into the lists of the records they belong to, found by
// the key in column `key` (or, when empty, in the leading join column).
template <class T, class U, class Ptr>
class GroupSink : public db::RowSink {
 public:
  GroupSink(const std::unordered_map<std::uint64_t, std::vector<T*>>& owners, Ptr ptr,
            std::size_t skip, std::string_view key)
      : owners_(owners), ptr_(ptr), skip_(skip), key_(key) {}
  void Columns(std::span<const std::string_view> names) override {
    map_ = db::detail::settersFor<U>(names.subspan(skip_));
    if (!key_.empty())
      for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == key_) keyIndex_ = i;
  }
  void Row(std::span<const db::Cell> row) override {
    const db::Cell& k = row[keyIndex_];
    auto it = owners_.find(k.kind == db::Cell::Kind::Int ? static_cast<std::uint64_t>(k.i) : k.u);
    if (it == owners_.end()) return;
    auto& list = listOf(it->second.front()->*ptr_);
    // Related lists are short; growing them one by one would move records twice over.
    if (list.capacity() == 0) list.reserve(4);
    U& u = list.emplace_back();
    for (std::size_t i = 0; i < map_.size(); ++i)
      if (map_[i]) map_[i](u, row[i + skip_]);
    for (std::size_t k = 1; k < it->second.size(); ++k) listOf(it->second[k]->*ptr_).push_back(u);
  }

 private:
  const std::unordered_map<std::uint64_t, std::vector<T*>>& owners_;
  Ptr ptr_;
  std::size_t skip_;
  std::string_view key_;
  std::size_t keyIndex_ = 0;
  std::vector<db::detail::Setter<U>> map_;
};

// Fills the relation `field` of every record: one more read, in chunks when the records
// are many.
template <class T>
base::Error preload(db::Conn& c, std::span<T> records, std::string_view field) {
  using namespace db::detail;
  base::Error err;
  bool known = withRelationPointer<T>(field, [&](const db::Relation& rel, auto ptr) {
    using M = std::remove_cvref_t<decltype(std::declval<T&>().*ptr)>;
    using U = TargetOf<M>;
    const TableInfo& target = Table<U>();
    std::vector<db::Value> ids;
    if constexpr (base::Described<M>) {
      auto key = keyGetters<T>().at(std::string(rel.via));
      collectIDs<T>(records, ids, key);
      if (ids.empty()) return;
      const std::string sql =
          target.selectFrom + " WHERE " + target.deletedAt + " AND " + target.quoted + ".`id` IN";
      std::vector<U> rows;
      ListSink<U> sink(rows);
      if ((err = QueryInChunks(c, sql, {}, ids, &sink))) return;
      std::unordered_map<std::uint64_t, const U*> byID;
      for (const U& u : rows) byID.emplace(u.ID, &u);
      for (T& r : records) {
        auto it = byID.find(key(r));
        if (it != byID.end()) r.*ptr = *it->second;
      }
    } else if constexpr (base::IsList<M>) {
      collectIDs<T>(
          records, ids, +[](const T& r) { return static_cast<std::uint64_t>(r.ID); });
      if (ids.empty()) return;
      std::unordered_map<std::uint64_t, std::vector<T*>> byID;
      for (T& r : records) byID[r.ID].push_back(&r);
      if (rel.kind == db::RelationKind::HasMany) {
        const std::string sql = target.selectFrom + " WHERE " + target.deletedAt + " AND " +
                                qualified(target.name, rel.via) + " IN";
        // Every record gets a list, empty when no row points to it.
        for (T& r : records) listOf(r.*ptr);
        GroupSink<T, U, decltype(ptr)> sink(byID, ptr, 0, rel.via);
        err = QueryInChunks(c, sql, {}, ids, &sink);
      } else {
        JoinTable join = joinTableOf<U, T>(rel.via);
        const std::string sql =
            "SELECT " + qualified(join.name, join.ownerColumn) + ", " + target.quoted + ".* FROM " +
            target.quoted + " INNER JOIN " + db::Quote(join.name) + " ON " +
            qualified(join.name, join.targetColumn) + " = " + target.quoted + ".`id` WHERE " +
            target.deletedAt + " AND " + qualified(join.name, join.ownerColumn) + " IN";
        GroupSink<T, U, decltype(ptr)> sink(byID, ptr, 1, {});
        err = QueryInChunks(c, sql, {}, ids, &sink);
      }
    }
  });
  if (!known)
    return base::Error(
        fmt::format("{}: unsupported relations for schema {}", field, db::detail::TypeName<T>()));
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
  const auto& t = db::detail::Table<T>();
  std::string sql = t.selectFrom;
  db::detail::appendWhere(sql, params, t, s.Conditions());
  return sql;
}

base::Error insertJoinRow(db::Conn& c, const db::detail::JoinTable& join, std::uint64_t owner,
                          std::uint64_t target);

// Step 2 of the write sequences: belongs-to records that are loaded are saved first.
template <class T>
base::Error saveBelongsTo(DB& tx, T& record) {
  base::Error err;
  db::detail::forEachRelation(record, [&](const db::Relation& rel, auto& member) {
    using M = std::remove_cvref_t<decltype(member)>;
    if constexpr (base::Described<M>) {
      if (err || rel.kind != db::RelationKind::BelongsTo || db::detail::isEmptyForm(member)) return;
      if ((err = tx.Save(member))) return;
      db::detail::setKey(record, std::string(rel.via), member.ID);
    }
  });
  return err;
}

// Step 5 of the write sequences: the elements of loaded lists are saved, with their
// join rows.
template <class T>
base::Error saveLists(DB& tx, T& record) {
  base::Error err;
  db::detail::forEachRelation(record, [&](const db::Relation& rel, auto& member) {
    using M = std::remove_cvref_t<decltype(member)>;
    if constexpr (base::IsList<M>) {
      using U = TargetOf<M>;
      auto* elements = elementsOf(member);
      if (err || !elements) return;
      db::detail::JoinTable join;
      if (rel.kind == db::RelationKind::ManyToMany) join = db::detail::joinTableOf<U, T>(rel.via);
      for (U& e : *elements) {
        if (rel.kind == db::RelationKind::HasMany)
          db::detail::setKey(e, std::string(rel.via), record.ID);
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
  return DB(session_.WithCondition(db::detail::makeCondition(std::move(condition), values...)));
}

template <class O>
DB DB::Model(O& owner) const {
  return DB(session_.WithModel({&owner, &detail::ownerOps<O>()}));
}

template <class T>
base::Error DB::First(T& out, std::optional<std::uint64_t> id) const {
  const auto& t = db::detail::Table<T>();
  std::vector<db::Value> params;
  std::string sql = t.selectFrom;
  std::vector<db::Condition> conditions = session_.Conditions();
  if (id) conditions.insert(conditions.begin(), db::Condition{t.quoted + ".`id` = ?", {*id}});
  db::detail::appendWhere(sql, params, t, conditions);
  sql += " ORDER BY " + t.quoted + ".`id` LIMIT 1";
  return session_.WithConn([&](db::Conn& c) -> base::Error {
    db::detail::OneSink<T> sink(out);
    if (base::Error err = c.Query(sql, params, sink)) return err;
    if (sink.rows == 0) return db::RecordNotFound();
    return detail::preloadAll(c, session_, std::span<T>(&out, 1));
  });
}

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
    db::detail::OneSink<T> sink(out);
    if (base::Error err = c.Query(sql, params, sink)) return err;
    if (sink.rows == 0) return db::RecordNotFound();
    return detail::preloadAll(c, session_, std::span<T>(&out, 1));
  });
}

template <class T>
base::Result<std::int64_t> DB::Count() const {
  const auto& t = db::detail::Table<T>();
  std::vector<db::Value> params;
  std::string sql = "SELECT count(*) FROM " + t.quoted;
  db::detail::appendWhere(sql, params, t, session_.Conditions());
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
  const bool withAssociations = !session_.OmitAssociations();
  return session_.Transaction([&](const db::Session& s) -> base::Error {
    DB tx(s);
    if (base::Error err = detail::callBeforeSave(record, tx)) return err;
    if (base::Error err = detail::callBeforeCreate(record, tx)) return err;
    if (withAssociations)
      if (base::Error err = detail::saveBelongsTo(tx, record)) return err;
    base::Time now = base::Now();
    if (record.CreatedAt.IsZero()) record.CreatedAt = now;
    if (record.UpdatedAt.IsZero()) record.UpdatedAt = now;
    std::vector<db::Value> params;
    db::detail::columnValues(record, params, false);
    base::Error err = s.WithConn([&](db::Conn& c) -> base::Error {
      auto res = c.Exec(db::detail::Table<T>().insert, params);
      if (!res) return res.error();
      record.ID = res->insertID;
      return {};
    });
    if (err) return err;
    if (withAssociations)
      if ((err = detail::saveLists(tx, record))) return err;
    if ((err = detail::callAfterCreate(record, tx))) return err;
    return detail::callAfterSave(record, tx);
  });
}

template <class T>
base::Error DB::Save(T& record) const {
  if (record.ID == 0) return Create(record);
  const bool withAssociations = !session_.OmitAssociations();
  return session_.Transaction([&](const db::Session& s) -> base::Error {
    DB tx(s);
    if (base::Error err = detail::callBeforeSave(record, tx)) return err;
    if (base::Error err = detail::callBeforeUpdate(record, tx)) return err;
    if (withAssociations)
      if (base::Error err = detail::saveBelongsTo(tx, record)) return err;
    record.UpdatedAt = base::Now();
    const auto& t = db::detail::Table<T>();
    base::Error err = s.WithConn([&](db::Conn& c) -> base::Error {
      std::vector<db::Value> params;
      db::detail::columnValues(record, params, false);
      params.emplace_back(static_cast<std::uint64_t>(record.ID));
      auto res = c.Exec(t.update, params);
      if (!res) return res.error();
      if (res->affected > 0) return {};
      // Nothing changed: either the row already holds these values (read it back), or
      // there is no live row with this id (store one under it).
      std::vector<db::Value> idParam{static_cast<std::uint64_t>(record.ID)};
      db::detail::OneSink<T> sink(record);
      std::string sql = t.selectFrom + " WHERE " + t.quoted + ".`id` = ? AND " + t.deletedAt +
                        " ORDER BY " + t.quoted + ".`id` LIMIT 1";
      if (base::Error e = c.Query(sql, idParam, sink)) return e;
      if (sink.rows > 0) return {};
      params.clear();
      db::detail::columnValues(record, params, true);
      auto inserted = c.Exec(t.insertWithID, params);
      return inserted ? base::Error() : inserted.error();
    });
    if (err) return err;
    if (withAssociations)
      if ((err = detail::saveLists(tx, record))) return err;
    if ((err = detail::callAfterUpdate(record, tx))) return err;
    return detail::callAfterSave(record, tx);
  });
}

template <class T, class V>
base::Error DB::UpdateColumn(T& record, std::string_view column, const V& value) const {
  db::Value bound;
  base::Error assigned;
  if (!db::detail::withColumn(record, column, [&](auto& member) {
        if (!(assigned = detail::assignValue(member, value))) bound = db::detail::toValue(member);
      }))
    return base::Error(
        fmt::format("UpdateColumn: {} has no column {}", db::detail::TypeName<T>(), column));
  if (assigned) return assigned;
  const bool withAssociations = !session_.OmitAssociations();
  return session_.Transaction([&](const db::Session& s) -> base::Error {
    DB tx(s);
    if (base::Error err = detail::callBeforeSave(record, tx)) return err;
    if (base::Error err = detail::callBeforeUpdate(record, tx)) return err;
    if (withAssociations)
      if (base::Error err = detail::saveBelongsTo(tx, record)) return err;
    record.UpdatedAt = base::Now();
    const auto& t = db::detail::Table<T>();
    std::string sql = "UPDATE " + t.quoted + " SET " + db::Quote(column) +
                      " = ?, `updated_at` = ? WHERE " + t.quoted + ".`id` = ? AND " + t.deletedAt;
    std::vector<db::Value> params{bound, record.UpdatedAt, static_cast<std::uint64_t>(record.ID)};
    base::Error err = s.WithConn([&](db::Conn& c) { return db::ErrorOf(c.Exec(sql, params)); });
    if (err) return err;
    if (withAssociations)
      if ((err = detail::saveLists(tx, record))) return err;
    if ((err = detail::callAfterUpdate(record, tx))) return err;
    return detail::callAfterSave(record, tx);
  });
}

template <class T>
base::Error DB::Delete(T& record) const {
  return session_.Transaction([&](const db::Session& s) -> base::Error {
    DB tx(s);
    if (base::Error err = detail::callBeforeDelete(record, tx)) return err;
    const auto& t = db::detail::Table<T>();
    std::vector<db::Value> params{base::Now()};
    std::vector<db::Condition> conditions;
    if (record.ID != 0)
      conditions.push_back({t.quoted + ".`id` = ?", {static_cast<std::uint64_t>(record.ID)}});
    conditions.insert(conditions.end(), session_.Conditions().begin(), session_.Conditions().end());
    std::string sql = "UPDATE " + t.quoted + " SET `deleted_at` = ?";
    db::detail::appendWhere(sql, params, t, conditions);
    base::Error err = s.WithConn([&](db::Conn& c) { return db::ErrorOf(c.Exec(sql, params)); });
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
  const auto& t = db::detail::Table<T>();
  std::vector<db::Value> params;
  std::vector<db::Condition> conditions;
  std::string sql = t.selectFrom;
  if (relation.empty()) {
    conditions.push_back({db::detail::qualified(t.name, ops.entity() + "_id") + " = ?", {ownerID}});
  } else {
    detail::OwnerRelation rel;
    if (!ops.relation(relation, rel) || *rel.target != typeid(T))
      return base::Error(
          fmt::format("Related: no relation {} holding {}", relation, db::detail::TypeName<T>()));
    if (rel.relation.kind == db::RelationKind::ManyToMany) {
      sql += " INNER JOIN " + db::Quote(rel.join.name) + " ON " +
             db::detail::qualified(rel.join.name, rel.join.targetColumn) + " = " + t.quoted +
             ".`id` AND " + db::detail::qualified(rel.join.name, rel.join.ownerColumn) + " = ?";
      params.emplace_back(ownerID);
    } else if (rel.relation.kind == db::RelationKind::HasMany) {
      conditions.push_back({db::detail::qualified(t.name, rel.relation.via) + " = ?", {ownerID}});
    } else {
      return base::Error(fmt::format("Related: {} is not a list", relation));
    }
  }
  conditions.insert(conditions.end(), session_.Conditions().begin(), session_.Conditions().end());
  db::detail::appendWhere(sql, params, t, conditions);
  return session_.WithConn([&](db::Conn& c) -> base::Error {
    if (base::Error err = detail::queryList(c, sql, params, out)) return err;
    return detail::preloadAll(c, session_, std::span<T>(out));
  });
}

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
    return base::Error(
        fmt::format("Association: no list {} holding {}", field, db::detail::TypeName<T>()));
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
  if (!rel.optionalList) return static_cast<std::vector<T>*>(member);
  auto& opt = *static_cast<std::optional<std::vector<T>>*>(member);
  if (!opt && create) opt.emplace();
  return opt ? &*opt : nullptr;
}

base::Error deleteJoinRows(db::Conn& c, const db::detail::JoinTable& join, std::uint64_t owner,
                           const std::vector<db::Value>& targets);

template <class T>
base::Error appendOne(DB& tx, const OwnerRelation& rel, std::uint64_t ownerID, T& record) {
  if (rel.relation.kind == db::RelationKind::ManyToMany) {
    if (record.ID == 0)
      if (base::Error err = tx.Create(record)) return err;
    return tx.Session().WithConn(
        [&](db::Conn& c) { return insertJoinRow(c, rel.join, ownerID, record.ID); });
  }
  db::detail::setKey(record, std::string(rel.relation.via), ownerID);
  return tx.Save(record);
}

template <class T>
base::Error append(const DB& db, std::string_view field, std::span<T* const> records) {
  auto rel = associationOf<T>(db, field);
  if (!rel) return rel.error();
  const db::ModelRef& model = db.Session().Model();
  const std::uint64_t ownerID = static_cast<const OwnerOps*>(model.ops)->id(model.owner);
  base::Error err = db.Transaction([&](DB& tx) -> base::Error {
    for (T* r : records)
      if (base::Error e = appendOne(tx, *rel, ownerID, *r)) return e;
    return {};
  });
  if (err) return err;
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
    if (!err) err = op(std::span<decltype(p) const>(&p, 1));
  };
  (one(records), ...);
  return err;
}

template <class T>
std::vector<T*> pointersTo(std::vector<T>& records) {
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
