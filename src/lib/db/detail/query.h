// Conditions with bound values, and the statements the query builder sends.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/db/db.h"
#include "lib/db/detail/schema.h"

namespace db::detail {

// One value of a condition: a single value, or a list standing for "(?, ?, ...)".
using Arg = std::variant<Value, std::vector<Value>>;

// The most values one IN list of a statement holds; longer lists are read in chunks.
constexpr std::size_t kListChunk = 4096;

// The number of placeholders a list of `n` values is given: the next power of two up to
// kListChunk, then the next multiple of it. Lists thus take a few fixed shapes, and a
// connection prepares a few statements instead of one per length.
std::size_t listShape(std::size_t n);

// Replaces the placeholder of each list argument by a list of listShape placeholders,
// the last value repeating in the padding ("(NULL)" for an empty list, which matches
// nothing).
Condition expand(std::string text, std::vector<Arg> args);

template <class V>
Arg toArg(const V& v) {
  if constexpr (base::IsVector<V>) {
    std::vector<Value> out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(toValue(e));
    return out;
  } else {
    return toValue(v);
  }
}

template <class... V>
Condition makeCondition(std::string text, const V&... values) {
  return expand(std::move(text), std::vector<Arg>{toArg(values)...});
}

// Appends " WHERE <live rows of t> AND (c1) AND (c2)..." and the bound values.
void appendWhere(std::string& sql, std::vector<Value>& params, const TableInfo& t,
                 const std::vector<Condition>& conditions);
// Appends "(?,?,...)" for `values` padded to their listShape, and the padded values.
void appendList(std::string& sql, std::vector<Value>& params, std::span<const Value> values);

// Runs `sql` + " (?,?,...)" once for each chunk of at most kListChunk `ids`, with
// `before` bound ahead of the list: a statement over any number of identifiers. The
// rows of every chunk go to `sink`, when there is one.
base::Error QueryInChunks(Conn& c, std::string_view sql, std::span<const Value> before,
                          std::span<const Value> ids, RowSink* sink);

// Quoted "`table`.`column`".
std::string qualified(std::string_view table, std::string_view column);

}  // namespace db::detail
