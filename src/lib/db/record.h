// The record mapper: what the description of a record type says about its table (name,
// columns in member order, join tables, relations), and the mapping between its members
// and row values. With the query pieces of lib/db/query.h, this is what a record layer
// built on lib/db needs.
//
//   const db::TableInfo& t = db::Table<Teacher>();    // "teachers", its columns, statements
//   std::vector<Teacher> rows;
//   db::ListSink<Teacher> sink(rows);
//   base::Error err = conn.Query(t.selectFrom, {}, sink);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include <boost/core/demangle.hpp>
#include <boost/describe.hpp>
#include <boost/mp11.hpp>

#include "lib/base/describe.h"
#include "lib/base/nested.h"
#include "lib/base/time.h"
#include "lib/db/db.h"
#include "lib/db/relation.h"
#include "lib/text/text.h"

namespace db {

enum class ColumnType { ID, UInt, Int, Double, Text, Bool, Time };

// The SQL type of a column, as migration creates it.
std::string_view ColumnDDL(ColumnType type);

using base::ForEachMember;

template <class M>
constexpr std::optional<ColumnType> ColumnTypeOf() {
  if constexpr (std::is_same_v<M, std::string>) return ColumnType::Text;
  if constexpr (std::is_same_v<M, bool>) return ColumnType::Bool;
  if constexpr (std::is_integral_v<M> && std::is_unsigned_v<M>) return ColumnType::UInt;
  if constexpr (std::is_integral_v<M> && std::is_signed_v<M>) return ColumnType::Int;
  if constexpr (std::is_floating_point_v<M>) return ColumnType::Double;
  if constexpr (std::is_same_v<M, base::Time> || std::is_same_v<M, std::optional<base::Time>>)
    return ColumnType::Time;
  return std::nullopt;
}

// True for members that are stored in a column of their own.
template <class M>
inline constexpr bool IsColumn = ColumnTypeOf<M>().has_value();

template <class T>
concept HasRelations = requires {
  T::Relations;
};

// The relation declared for member `field`, if any.
template <class T>
constexpr std::optional<Relation> RelationOf(std::string_view field) {
  if constexpr (HasRelations<T>) {
    for (const Relation& r : T::Relations)
      if (r.field == field) return r;
  }
  return std::nullopt;
}

namespace detail {
template <class M>
struct TargetOf {
  using type = base::ListElement<M>;
};
template <class U>
struct TargetOf<base::Nested<U>> {
  using type = U;
};
}  // namespace detail

// The record type a relation member holds: U for std::optional<std::vector<U>>,
// std::vector<U> and base::Nested<U>.
template <class M>
using TargetOf = typename detail::TargetOf<M>::type;

// The unqualified name of a record type ("TheBoss").
std::string unqualified(std::string_view demangled);
template <class T>
const std::string& TypeName() {
  static const std::string name = unqualified(boost::core::demangle(typeid(T).name()));
  return name;
}

// The snake-case name of a record type ("the_boss"): the prefix of its key columns.
template <class T>
const std::string& EntityName() {
  static const std::string name = text::SnakeCase(TypeName<T>());
  return name;
}

struct JoinTable {
  std::string name;
  std::string ownerColumn;   // this record's id
  std::string targetColumn;  // the related record's id
};

// One stored field: a column, or the join table of a many-to-many relation.
struct Field {
  std::string member;
  std::string column;  // empty for a join table
  ColumnType type = ColumnType::Text;
  JoinTable join;
};

struct TableInfo {
  std::string name;                  // "the_bosses"
  std::vector<Field> fields;         // member order
  std::vector<std::string> columns;  // the column names, "id" first
  std::string quoted;                // "`the_bosses`"
  std::string deletedAt;             // "`the_bosses`.`deleted_at` IS NULL"
  // The statements every record of the table uses, made once.
  std::string selectFrom;    // SELECT `t`.* FROM `t`
  std::string insert;        // every column but "id"
  std::string insertWithID;  // every column
  std::string update;        // every column but "id", for the live row with "id" = ?
};

// Fills in the names and statements derived from `name` and `fields`.
void Finish(TableInfo& t);

// Creates what is missing of the table: its join tables, the table, its columns (added
// at the end), its index on "deleted_at". Nothing is dropped or changed.
base::Error Migrate(Conn& c, const TableInfo& t);

template <class U, class O>
JoinTable JoinTableOf(std::string_view name) {
  return {std::string(name), EntityName<O>() + "_id", EntityName<U>() + "_id"};
}

template <class T>
const TableInfo& Table() {
  static const TableInfo info = [] {
    TableInfo t;
    t.name = text::Plural(EntityName<T>());
    T probe{};
    ForEachMember(probe, [&](std::string_view name, auto& member) {
      using M = std::remove_cvref_t<decltype(member)>;
      if constexpr (IsColumn<M>) {
        Field f;
        f.member = name;
        f.column = text::SnakeCase(name);
        f.type = name == "ID" ? ColumnType::ID : *ColumnTypeOf<M>();
        t.columns.push_back(f.column);
        t.fields.push_back(std::move(f));
      } else {
        auto rel = RelationOf<T>(name);
        if (rel && rel->kind == RelationKind::ManyToMany) {
          Field f;
          f.member = name;
          f.join = JoinTableOf<TargetOf<M>, T>(rel->via);
          t.fields.push_back(std::move(f));
        }
      }
    });
    Finish(t);
    return t;
  }();
  return info;
}

// Assigning a read value to a member. NULL gives the zero value.
template <class M>
void Assign(M& member, const Cell& c) {
  using K = Cell::Kind;
  if constexpr (std::is_same_v<M, std::string>) {
    member.assign(c.text);
  } else if constexpr (std::is_same_v<M, bool>) {
    member = c.kind == K::Int ? c.i != 0 : c.kind == K::UInt ? c.u != 0 : false;
  } else if constexpr (std::is_integral_v<M>) {
    member = c.kind == K::Int      ? static_cast<M>(c.i)
             : c.kind == K::UInt   ? static_cast<M>(c.u)
             : c.kind == K::Double ? static_cast<M>(c.d)
                                   : M{};
  } else if constexpr (std::is_floating_point_v<M>) {
    member = c.kind == K::Double ? static_cast<M>(c.d)
             : c.kind == K::Int  ? static_cast<M>(c.i)
             : c.kind == K::UInt ? static_cast<M>(c.u)
                                 : M{};
  } else if constexpr (std::is_same_v<M, base::Time>) {
    member = c.kind == K::Time ? c.time : base::Time{};
  } else if constexpr (std::is_same_v<M, std::optional<base::Time>>) {
    if (c.kind == K::Time)
      member = c.time;
    else
      member.reset();
  }
}

template <class M>
Value ToValue(const M& member) {
  if constexpr (std::is_same_v<M, bool>) {
    return Value(member);
  } else if constexpr (std::is_integral_v<M> && std::is_unsigned_v<M>) {
    return Value(static_cast<std::uint64_t>(member));
  } else if constexpr (std::is_integral_v<M>) {
    return Value(static_cast<std::int64_t>(member));
  } else if constexpr (std::is_floating_point_v<M>) {
    return Value(static_cast<double>(member));
  } else if constexpr (std::is_convertible_v<const M&, std::string_view>) {
    return Value(std::string(std::string_view(member)));
  } else if constexpr (std::is_same_v<M, base::Time>) {
    return Value(member);
  } else if constexpr (base::IsOptional<M>) {
    return member ? ToValue(*member) : Value();
  } else {
    static_assert(sizeof(M) == 0, "db: no column value for this type");
  }
}

// Setting the members of a record from the columns of a row, by column name.
template <class T>
using Setter = void (*)(T&, const Cell&);

template <class T>
const std::unordered_map<std::string, Setter<T>>& Setters() {
  static const auto table = [] {
    std::unordered_map<std::string, Setter<T>> m;
    using Members = boost::describe::describe_members<T, boost::describe::mod_public |
                                                             boost::describe::mod_inherited>;
    boost::mp11::mp_for_each<Members>([&](auto d) {
      using D = decltype(d);
      using M = std::remove_cvref_t<decltype(std::declval<T&>().*D::pointer)>;
      if constexpr (IsColumn<M>) {
        Setter<T> set = +[](T& r, const Cell& c) { Assign(r.*D::pointer, c); };
        m.emplace(text::SnakeCase(D::name), set);
        m.emplace(D::name, set);
      }
    });
    return m;
  }();
  return table;
}

// Reading an integer member as a key, by column or member name.
template <class T>
using Getter = std::uint64_t (*)(const T&);

template <class T>
const std::unordered_map<std::string, Getter<T>>& KeyGetters() {
  static const auto table = [] {
    std::unordered_map<std::string, Getter<T>> m;
    using Members = boost::describe::describe_members<T, boost::describe::mod_public |
                                                             boost::describe::mod_inherited>;
    boost::mp11::mp_for_each<Members>([&](auto d) {
      using D = decltype(d);
      using M = std::remove_cvref_t<decltype(std::declval<T&>().*D::pointer)>;
      if constexpr (std::is_integral_v<M> && !std::is_same_v<M, bool>) {
        Getter<T> get = +[](const T& r) { return static_cast<std::uint64_t>(r.*D::pointer); };
        m.emplace(text::SnakeCase(D::name), get);
        m.emplace(D::name, get);
      }
    });
    return m;
  }();
  return table;
}

// Sets the integer member named by column or member name `name` to `key`.
template <class T>
bool SetKey(T& record, const std::string& name, std::uint64_t key) {
  const auto& all = Setters<T>();
  auto it = all.find(name);
  if (it == all.end()) return false;
  Cell c;
  c.kind = Cell::Kind::UInt;
  c.u = key;
  it->second(record, c);
  return true;
}

// Calls f(name, memberPointer) for every public member, those of embedded records first.
template <class T, class F>
void ForEachMemberPointer(F&& f) {
  using Members = boost::describe::describe_members<T, boost::describe::mod_public |
                                                           boost::describe::mod_inherited>;
  boost::mp11::mp_for_each<Members>([&](auto d) { f(std::string_view(d.name), d.pointer); });
}

// Calls f(relation, memberPointer) for the member named `field` when it carries a
// relation; false when there is none.
template <class T, class F>
bool WithRelationPointer(std::string_view field, F&& f) {
  bool found = false;
  ForEachMemberPointer<T>([&](std::string_view name, auto pointer) {
    using M = std::remove_cvref_t<decltype(std::declval<T&>().*pointer)>;
    if constexpr (!IsColumn<M>) {
      if (found || name != field) return;
      if (auto rel = RelationOf<T>(name)) {
        found = true;
        f(*rel, pointer);
      }
    }
  });
  return found;
}

// The Setters for the columns of one result, in column order (null: not a member).
template <class T>
std::vector<Setter<T>> SettersFor(std::span<const std::string_view> names) {
  const auto& all = Setters<T>();
  std::vector<Setter<T>> out;
  out.reserve(names.size());
  for (std::string_view n : names) {
    auto it = all.find(std::string(n));
    out.push_back(it == all.end() ? nullptr : it->second);
  }
  return out;
}

// Reads every row into a list of records.
template <class T>
class ListSink : public RowSink {
 public:
  // `skip` leading columns are not the record's (the join key of a many-to-many read);
  // their values go to `keys`.
  ListSink(std::vector<T>& out, std::size_t skip = 0, std::vector<std::uint64_t>* keys = nullptr)
      : out_(out), skip_(skip), keys_(keys) {}
  void Columns(std::span<const std::string_view> names) override {
    map_ = SettersFor<T>(names.subspan(skip_));
  }
  void Row(std::span<const Cell> row) override {
    if (keys_)
      keys_->push_back(row[0].kind == Cell::Kind::Int ? static_cast<std::uint64_t>(row[0].i)
                                                      : row[0].u);
    T& r = out_.emplace_back();
    for (std::size_t i = 0; i < map_.size(); ++i)
      if (map_[i]) map_[i](r, row[i + skip_]);
  }

 private:
  std::vector<T>& out_;
  std::size_t skip_;
  std::vector<std::uint64_t>* keys_;
  std::vector<Setter<T>> map_;
};

// Reads every row into the same record, so that the last one wins.
template <class T>
class OneSink : public RowSink {
 public:
  explicit OneSink(T& out) : out_(out) {}
  void Columns(std::span<const std::string_view> names) override { map_ = SettersFor<T>(names); }
  void Row(std::span<const Cell> row) override {
    ++rows;
    for (std::size_t i = 0; i < map_.size(); ++i)
      if (map_[i]) map_[i](out_, row[i]);
  }
  std::size_t rows = 0;

 private:
  T& out_;
  std::vector<Setter<T>> map_;
};

// The values of every column but "id" (or with it, first), in member order.
template <class T>
void ColumnValues(const T& record, std::vector<Value>& out, bool withID) {
  ForEachMember(record, [&](std::string_view name, const auto& member) {
    using M = std::remove_cvref_t<decltype(member)>;
    if constexpr (IsColumn<M>) {
      if (name != "ID" || withID) out.push_back(ToValue(member));
    }
  });
}

// True when every member is zero, empty or absent: a belongs-to record not loaded.
template <class T>
bool IsEmptyForm(const T& record) {
  if constexpr (base::IsNested<T>) {
    return !record.Holds() || IsEmptyForm(*record);
  } else {
    bool empty = true;
    ForEachMember(record, [&](std::string_view, const auto& member) {
      using M = std::remove_cvref_t<decltype(member)>;
      if (!empty) return;
      if constexpr (std::is_same_v<M, std::string> || base::IsVector<M>) {
        empty = member.empty();
      } else if constexpr (std::is_arithmetic_v<M>) {
        empty = member == M{};
      } else if constexpr (std::is_same_v<M, base::Time>) {
        empty = member.IsZero();
      } else if constexpr (base::IsOptional<M>) {
        empty = !member.has_value();
      } else if constexpr (base::IsNested<M> || base::Described<M>) {
        empty = IsEmptyForm(member);
      }
    });
    return empty;
  }
}

// Calls f(relation, member) for the member named `field` when it carries a relation.
// Returns false when there is no such relation.
template <class T, class F>
bool WithRelation(T& record, std::string_view field, F&& f) {
  bool found = false;
  ForEachMember(record, [&](std::string_view name, auto& member) {
    using M = std::remove_cvref_t<decltype(member)>;
    if constexpr (!IsColumn<M>) {
      if (found || name != field) return;
      if (auto rel = RelationOf<std::remove_const_t<T>>(name)) {
        found = true;
        f(*rel, member);
      }
    }
  });
  return found;
}

// Calls f(relation, member) for every relation member, in member order.
template <class T, class F>
void ForEachRelation(T& record, F&& f) {
  ForEachMember(record, [&](std::string_view name, auto& member) {
    using M = std::remove_cvref_t<decltype(member)>;
    if constexpr (!IsColumn<M>) {
      if (auto rel = RelationOf<std::remove_const_t<T>>(name)) f(*rel, member);
    }
  });
}

// The snake-case names of every member, in ForEachMember order.
template <class T>
const std::vector<std::string>& memberColumns() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    T probe{};
    ForEachMember(probe,
                  [&](std::string_view name, auto&) { out.push_back(text::SnakeCase(name)); });
    return out;
  }();
  return names;
}

// The member whose column is `column`, as f(member); false when there is none.
template <class T, class F>
bool WithColumn(T& record, std::string_view column, F&& f) {
  const auto& names = memberColumns<std::remove_const_t<T>>();
  bool found = false;
  std::size_t i = 0;
  ForEachMember(record, [&](std::string_view, auto& member) {
    using M = std::remove_cvref_t<decltype(member)>;
    if constexpr (IsColumn<M>) {
      if (!found && names[i] == column) {
        found = true;
        f(member);
      }
    }
    ++i;
  });
  return found;
}

}  // namespace db
