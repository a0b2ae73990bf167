// Walking the members of described records (Boost.Describe), the one description from
// which SQL, JSON, forms and templates are derived.
//
// A record type is a plain struct described with BOOST_DESCRIBE_STRUCT, its embedded
// records as public bases. An embedded record names itself with
// `static constexpr std::string_view EmbeddedName`. A record may rename members for one
// purpose with a static table:
//
//   struct Class : RecordBase {
//     std::uint64_t CoordinatorID = 0;
//     static constexpr std::array<base::Alias, 1> FormAliases{{{"CoordinatorID",
//     "coordinator_id"}}};
//   };
//   BOOST_DESCRIBE_STRUCT(Class, (RecordBase), (CoordinatorID))
//
//   base::ForEachMember(cls, [](std::string_view name, auto& member) { ... });
#pragma once

#include <boost/describe.hpp>
#include <boost/mp11.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/base/nested.h"

namespace base {

struct Alias {
  std::string_view member;
  std::string_view name;
};

template <class T>
concept Described = boost::describe::has_describe_members<std::remove_cvref_t<T>>::value;

template <class T>
inline constexpr bool IsVector = false;
template <class T>
inline constexpr bool IsVector<std::vector<T>> = true;

template <class T>
inline constexpr bool IsOptional = false;
template <class T>
inline constexpr bool IsOptional<std::optional<T>> = true;

// The element type of a list member: U for std::vector<U> and
// std::optional<std::vector<U>> (a list that may be absent), void for anything else.
template <class T>
struct ListElementOf {
  using type = void;
};
template <class U>
struct ListElementOf<std::vector<U>> {
  using type = U;
};
template <class U>
struct ListElementOf<std::optional<std::vector<U>>> {
  using type = U;
};
template <class T>
using ListElement = typename ListElementOf<T>::type;
template <class T>
inline constexpr bool IsList = !std::is_void_v<ListElement<T>>;

// Calls f(name, member) for every public member, those of embedded records first.
template <Described T, class F>
void ForEachMember(T& record, F&& f) {
  using Members =
      boost::describe::describe_members<std::remove_const_t<T>, boost::describe::mod_public |
                                                                    boost::describe::mod_inherited>;
  boost::mp11::mp_for_each<Members>(
      [&](auto d) { f(std::string_view(d.name), record.*d.pointer); });
}

// Calls f(name, member) for the record's own public members only (not its bases').
template <Described T, class F>
void ForEachOwnMember(T& record, F&& f) {
  using Members =
      boost::describe::describe_members<std::remove_const_t<T>, boost::describe::mod_public>;
  boost::mp11::mp_for_each<Members>(
      [&](auto d) { f(std::string_view(d.name), record.*d.pointer); });
}

// Calls f(embeddedName, base) for every embedded record (public base) of the record.
template <Described T, class F>
void ForEachEmbedded(T& record, F&& f) {
  using Bases =
      boost::describe::describe_bases<std::remove_const_t<T>, boost::describe::mod_public>;
  boost::mp11::mp_for_each<Bases>([&](auto d) {
    using B = typename decltype(d)::type;
    using Ref = std::conditional_t<std::is_const_v<T>, const B&, B&>;
    f(std::string_view(B::EmbeddedName), static_cast<Ref>(record));
  });
}

// The heap bytes `value` holds beyond its own size: what its strings and lists hold, the
// records nested in it (a record shared by several owners counts for each), and the
// members of its optional values, list elements and described records in turn. Members
// of any other type count as holding nothing.
template <class T>
std::size_t HeapBytes(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    // A short string lives inside the object itself.
    return value.capacity() > std::string().capacity() ? value.capacity() + 1 : 0;
  } else if constexpr (IsVector<T>) {
    std::size_t bytes = value.capacity() * sizeof(typename T::value_type);
    for (const auto& element : value) bytes += HeapBytes(element);
    return bytes;
  } else if constexpr (IsOptional<T>) {
    return value ? HeapBytes(*value) : 0;
  } else if constexpr (IsNested<T>) {
    return value.Holds() ? sizeof(typename T::element_type) + HeapBytes(*value) : 0;
  } else if constexpr (Described<T>) {
    std::size_t bytes = 0;
    ForEachMember(value, [&](std::string_view, const auto& member) { bytes += HeapBytes(member); });
    return bytes;
  } else {
    return 0;
  }
}

namespace detail {
template <class T>
concept HasFormAliases = requires {
  T::FormAliases;
};
template <class T>
concept HasJsonKeys = requires {
  T::JsonKeys;
};

constexpr std::string_view lookup(const auto& table, std::string_view member) {
  for (const Alias& a : table)
    if (a.member == member) return a.name;
  return member;
}
}  // namespace detail

// The name by which forms address a member: its form alias, else its own name.
template <class T>
constexpr std::string_view FormName(std::string_view member) {
  if constexpr (detail::HasFormAliases<T>) return detail::lookup(T::FormAliases, member);
  return member;
}

// The key under which JSON writes a member: its JSON key, else its own name.
template <class T>
constexpr std::string_view JsonKey(std::string_view member) {
  if constexpr (detail::HasJsonKeys<T>) return detail::lookup(T::JsonKeys, member);
  return member;
}

}  // namespace base
