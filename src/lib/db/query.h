// The pieces of the statements a query builder sends: conditions with bound values, the
// WHERE clause of live rows, IN lists of a few fixed shapes, and statements over any
// number of identifiers.
//
//   db::Condition c = db::MakeCondition("name = ? AND id IN ?", name, ids);
//   std::string sql = db::Table<Subject>().selectFrom;
//   std::vector<db::Value> params;
//   db::AppendWhere(sql, params, db::Table<Subject>(), {c});
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/db/db.h"
#include "lib/db/record.h"

namespace db {

// One value of a condition: a single value, or a list standing for "(?, ?, ...)".
using Arg = std::variant<Value, std::vector<Value>>;

// The most values one IN list of a statement holds; longer lists are read in chunks.
constexpr std::size_t kListChunk = 4096;

// The number of placeholders a list of `n` values is given: the next power of two up to
// kListChunk, then the next multiple of it. Lists thus take a few fixed shapes, and a
// connection prepares a few statements instead of one per length.
std::size_t ListShape(std::size_t n);

// Replaces the placeholder of each list argument by a list of ListShape placeholders,
// the last value repeating in the padding ("(NULL)" for an empty list, which matches
// nothing).
Condition Expand(std::string text, std::vector<Arg> args);

template <class V>
Arg ToArg(const V& v) {
  if constexpr (base::IsVector<V>) {
    std::vector<Value> out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(ToValue(e));
    return out;
  } else {
    return ToValue(v);
  }
}

template <class... V>
Condition MakeCondition(std::string text, const V&... values) {
  return Expand(std::move(text), std::vector<Arg>{ToArg(values)...});
}

// Appends " WHERE <live rows of t> AND (c1) AND (c2)..." and the bound values.
void AppendWhere(std::string& sql, std::vector<Value>& params, const TableInfo& t,
                 const std::vector<Condition>& conditions);
// Appends "(?,?,...)" for `values` padded to their ListShape, and the padded values.
void AppendList(std::string& sql, std::vector<Value>& params, std::span<const Value> values);

// Runs `sql` + " (?,?,...)" once for each chunk of at most kListChunk `ids`, with
// `before` bound ahead of the list: a statement over any number of identifiers. The
// rows of every chunk go to `sink`, when there is one.
base::Error QueryInChunks(Conn& c, std::string_view sql, std::span<const Value> before,
                          std::span<const Value> ids, RowSink* sink);

// Reads the rows whose column, the end of `sql`, holds one of `ids`, for a sink that passes
// over rows of other ids. Ids filling at least half of their range, more than one chunk
// of them, are read by the range in one statement (`sql` + " BETWEEN ? AND ?"): one pass
// over the table even where the column leads no index, instead of one pass per chunk.
// Otherwise `sql` + " IN (?,?,...)" in chunks. `ids` hold unsigned integers.
base::Error QueryByIDs(Conn& c, std::string_view sql, std::span<const Value> ids, RowSink& sink);

// Quoted "`table`.`column`".
std::string Qualified(std::string_view table, std::string_view column);

}  // namespace db
