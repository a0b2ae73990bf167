// How template values print: as Go's fmt writes them (%v for a value in a page, print,
// println and the printf verbs), and as JavaScript values inside scripts.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "lib/tmpl/tmpl.h"

namespace tmpl::detail {

// The truth of a value for if, with, and, or, not: false for nil, false, zero, empty
// texts, lists and maps; true for every record.
inline bool Truth(const Value& v) {
  switch (Access::KindOf(v)) {
    case Access::Kind::Nil:
      return false;
    case Access::Kind::Bool:
      return Access::AsBool(v);
    case Access::Kind::Int:
      return Access::AsInt(v) != 0;
    case Access::Kind::Uint:
      return Access::AsUint(v) != 0;
    case Access::Kind::Float:
      return Access::AsFloat(v) != 0;
    case Access::Kind::String:
    case Access::Kind::URL:
      return !Access::AsText(v).empty();
    case Access::Kind::List:
    case Access::Kind::Map:
      return Access::OpsOf(v)->len(Access::Pointer(v)) != 0;
    case Access::Kind::Record:
      return true;
  }
  return false;
}

// True for texts and trusted URLs.
bool IsText(const Value& v);

// Appends `v` as fmt's %v writes it.
void AppendValue(const Value& v, std::string& out);
// fmt.Sprint: the values one after the other, blanks between operands when neither is text.
std::string Sprint(std::span<const Value> args);
// fmt.Sprintf for the verbs templates use; a verb that does not fit its value, a missing
// or an extra operand is written into the text as fmt does ("%!d(string=x)").
std::string Printf(std::string_view format, std::span<const Value> args);

// Appends `v` as a JavaScript value with blanks around scalars, so that it never joins
// the code beside it: texts as quoted strings, lists as arrays, maps and records as
// objects; nil and non-finite numbers as null.
void AppendJSValue(const Value& v, std::string& out);

// Calls `item(element, first)` for each element of the list value `list`.
template <class F>
void ForEachElement(const Value& list, F item) {
  const Ops* ops = Access::OpsOf(list);
  const void* p = Access::Pointer(list);
  for (std::size_t i = 0, n = ops->len(p); i < n; ++i) item(ops->at(p, i), i == 0);
}

// Calls `item(member, value, first)` for each field of the record value `record` that
// prints: not its methods, not its embedded records.
template <class F>
void ForEachPrintedField(const Value& record, F item) {
  bool first = true;
  for (const Member& m : Access::OpsOf(record)->members()) {
    if (!m.get || m.embedded) continue;
    item(m, m.get(Access::Pointer(record)), first);
    first = false;
  }
}

// Calls `item(key, element, first)` for each entry of the map value `map`, in its order.
template <class F>
void ForEachEntry(const Value& map, F item) {
  struct State {
    F* item;
    bool first;
  } state{&item, true};
  Access::OpsOf(map)->each(Access::Pointer(map), &state,
                           [](void* s, const Value& k, const Value& e) {
                             auto* st = static_cast<State*>(s);
                             (*st->item)(k, e, st->first);
                             st->first = false;
                             return true;
                           });
}

}  // namespace tmpl::detail
