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

// Replaces the placeholder of each list argument by one placeholder per element
// ("(NULL)" for an empty list, which matches nothing).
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
// Appends "(?,?,...)" for `n` values.
void appendPlaceholders(std::string& sql, std::size_t n);

// Quoted "`table`.`column`".
std::string qualified(std::string_view table, std::string_view column);

}  // namespace db::detail
