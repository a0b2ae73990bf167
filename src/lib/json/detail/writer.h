// The generic part of the JSON writer: dispatch on the member type.
#pragma once

#include <charconv>
#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "lib/base/describe.h"
#include "lib/base/nested.h"
#include "lib/base/time.h"

namespace json {

// Declared here as well as in json.h, because json.h includes this header before its own
// declaration and the templates below call the function.
void AppendString(std::string& out, std::string_view s);

namespace detail {

// True just for std::map keyed by std::string; a map with integer keys matches no map branch in
// write.
template <class T>
inline constexpr bool IsStringMap = false;
template <class V, class C, class A>
inline constexpr bool IsStringMap<std::map<std::string, V, C, A>> = true;

// Declared ahead of writeMembers, since the two call each other: a member's value may itself be a
// described record.
template <class T>
void write(std::string& out, const T& value);

// Writes the members and the opening brace, but not the closing one. `first` belongs to the
// caller: if it is still true afterwards, there were no members and nothing was written.
template <class T>
void writeMembers(std::string& out, const T& record, bool& first) {
  using Members = boost::describe::describe_members<T, boost::describe::mod_public |
                                                           boost::describe::mod_inherited>;
  boost::mp11::mp_for_each<Members>([&](auto d) {
    out.push_back(first ? '{' : ',');
    first = false;
    AppendString(out, base::JsonKey<T>(d.name));
    out.push_back(':');
    write(out, record.*d.pointer);
  });
}

template <class T>
void write(std::string& out, const T& value) {
  // The order of the branches matters. bool is also an integral type, so it must be taken out
  // before the integer branch.
  if constexpr (std::is_same_v<T, bool>) {
    out.append(value ? "true" : "false");
  } else if constexpr (std::is_integral_v<T>) {
    // The longest 64-bit integer, -9223372036854775808, has 20 characters, so the conversion
    // cannot run out of room and its error code needs no check.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
  } else if constexpr (std::is_floating_point_v<T>) {
    fmt::format_to(std::back_inserter(out), "{}", value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    AppendString(out, std::string_view(value));
  } else if constexpr (std::is_same_v<T, base::Time>) {
    AppendString(out, value.RFC3339());
  } else if constexpr (base::IsNested<T>) {
    write(out, *value);
  } else if constexpr (base::IsOptional<T>) {
    if (value)
      write(out, *value);
    else
      out.append("null");
  } else if constexpr (base::IsVector<T>) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : value) {
      if (!first) out.push_back(',');
      first = false;
      write(out, element);
    }
    out.push_back(']');
  } else if constexpr (IsStringMap<T>) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, element] : value) {
      if (!first) out.push_back(',');
      first = false;
      AppendString(out, key);
      out.push_back(':');
      write(out, element);
    }
    out.push_back('}');
  } else if constexpr (base::Described<T>) {
    bool first = true;
    writeMembers(out, value, first);
    // With one member the text so far is {"a":1 and needs only "}"; with none it is still empty
    // and needs both braces.
    out.append(first ? "{}" : "}");
  } else {
    // The condition depends on T, so it fails only when write is instantiated for a type that no
    // branch above accepts.
    static_assert(sizeof(T) == 0, "json: no JSON form for this type");
  }
}

}  // namespace detail
}  // namespace json
