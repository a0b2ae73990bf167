// The machinery behind form::Decode. Each key is walked twice through the record's
// description: first with no record at all, to learn whether the path names a
// convertible member (so that an invalid key changes nothing), then on the record
// itself to lengthen lists and convert the values.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/describe.hpp>
#include <boost/mp11.hpp>

#include "lib/base/describe.h"
#include "lib/base/error.h"
#include "lib/base/nested.h"
#include "lib/base/time.h"

namespace form::detail {

// Limits that keep a hostile form from exhausting memory or stack: record-list indexes
// run below kMaxListIndex, one form lengthens lists by at most kMaxNewElements elements
// in all, and a key has at most kMaxPathParts parts. A key past a limit is an invalid path.
inline constexpr std::size_t kMaxListIndex = 1000;
inline constexpr std::size_t kMaxNewElements = 10000;
inline constexpr std::size_t kMaxPathParts = 32;

// One form key with all its values, in posting order.
struct Group {
  std::string key;
  std::vector<std::string> parts;  // the key split at ".", lower-cased
  std::vector<std::string_view> values;
};

// The key split at "." into lower-cased parts.
std::vector<std::string> SplitLowered(std::string_view key);

// The values grouped by key, keys in the order they first appear. The groups refer to
// the values' text, which must outlive them.
template <class Pairs>
std::vector<Group> GroupByKey(const Pairs& values) {
  std::vector<Group> groups;
  std::unordered_map<std::string_view, std::size_t> index;
  for (const auto& [key, value] : values) {
    auto [it, added] = index.try_emplace(key, groups.size());
    if (added) groups.push_back({key, SplitLowered(key), {}});
    groups[it->second].values.push_back(value);
  }
  return groups;
}

// The decoding errors of one Decode call.
class Errors {
 public:
  void InvalidPath(const std::string& key);
  void NoConverter(std::string_view typeName);
  // index < 0: a single value.
  void Conversion(const std::string& key, long index, const std::string& reason);
  base::Error Join() const;

 private:
  std::vector<std::string> list_;
};

// Readers of one scalar value. They return false (and may set `reason`) when the value
// does not convert; `out` is then unspecified.
bool Read(std::string_view value, std::string& out, std::string& reason);
bool Read(std::string_view value, bool& out, std::string& reason);
bool Read(std::string_view value, double& out, std::string& reason);
bool Read(std::string_view value, float& out, std::string& reason);
bool Read(std::string_view value, base::Time& out, std::string& reason);
bool ReadSigned(std::string_view value, std::int64_t& out);
bool ReadUnsigned(std::string_view value, std::uint64_t& out);

template <std::integral I>
requires(!std::same_as<I, bool>) bool Read(std::string_view value, I& out, std::string&) {
  if constexpr (std::is_signed_v<I>) {
    std::int64_t n = 0;
    if (!ReadSigned(value, n) || n < std::numeric_limits<I>::min() ||
        n > std::numeric_limits<I>::max())
      return false;
    out = static_cast<I>(n);
  } else {
    std::uint64_t n = 0;
    if (!ReadUnsigned(value, n) || n > std::numeric_limits<I>::max()) return false;
    out = static_cast<I>(n);
  }
  return true;
}

template <class T>
concept Scalar = requires(std::string_view v, T& out, std::string& reason) {
  { Read(v, out, reason) } -> std::same_as<bool>;
};

using base::ListElement;
template <class T>
concept List = base::IsList<T>;

template <class T>
struct Unwrapped {
  using type = T;
};
template <class T>
struct Unwrapped<std::optional<T>> {
  using type = T;
};
template <class T>
struct Unwrapped<base::Nested<T>> {
  using type = T;
};
// A member type with one level of std::optional or base::Nested removed.
template <class T>
using Plain = typename Unwrapped<T>::type;

template <class T>
concept HasEmbeddedName = requires {
  T::EmbeddedName;
};

// "orm::Teacher" -> "orm.Teacher": the innermost namespace and the type's own name.
std::string DottedName(std::string_view qualified);
// The compiler's spelling of T's name, taken from this function's signature.
template <class T>
constexpr std::string_view QualifiedName() {
  std::string_view s = __PRETTY_FUNCTION__;
  std::size_t from = s.find("T = ");
  if (from == std::string_view::npos) return s;
  from += 4;
  std::size_t to = s.find_first_of(";]", from);
  return s.substr(from, to - from);
}

// How an error message spells the type of a member.
template <class T>
std::string TypeName() {
  if constexpr (List<T>) {
    return "[]" + TypeName<ListElement<T>>();
  } else if constexpr (!std::is_same_v<Plain<T>, T>) {
    return TypeName<Plain<T>>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_integral_v<T>) {
    return (std::is_signed_v<T> ? "int" : "uint") + std::to_string(8 * sizeof(T));
  } else if constexpr (std::is_floating_point_v<T>) {
    return "float" + std::to_string(8 * sizeof(T));
  } else {
    return DottedName(QualifiedName<T>());
  }
}

enum class Outcome { Leaf, InvalidPath, NoConverter };

// One key being decoded.
struct Step {
  const Group& group;
  Errors& errors;
  std::size_t& newElements;  // list elements added so far by this form
  std::string typeName;      // set with Outcome::NoConverter
};

bool EqualsLowered(std::string_view lowered, std::string_view name);
// The decimal index of a record list, or nullopt when the part is not one.
std::optional<std::size_t> ListIndex(std::string_view part);

template <class M>
void applyScalar(M& member, Step& step) {
  std::string_view value = step.group.values.back();
  if (value.empty()) return;
  Plain<M> decoded{};
  std::string reason;
  if (!Read(value, decoded, reason)) {
    step.errors.Conversion(step.group.key, -1, reason);
    return;
  }
  member = std::move(decoded);
}

template <class M>
void applyScalarList(M& member, Step& step) {
  using E = ListElement<M>;
  std::vector<E> decoded;
  std::string reason;
  for (std::size_t i = 0; i < step.group.values.size(); ++i) {
    std::string_view value = step.group.values[i];
    if (value.empty()) continue;
    E item{};
    reason.clear();
    if (Read(value, item, reason)) {
      decoded.push_back(std::move(item));
      continue;
    }
    if (value.find(',') == std::string_view::npos) {
      step.errors.Conversion(step.group.key, static_cast<long>(i), reason);
      return;
    }
    for (std::size_t from = 0;;) {
      std::size_t comma = value.find(',', from);
      std::string_view piece = value.substr(from, comma - from);
      reason.clear();
      if (!Read(piece, item, reason)) {
        step.errors.Conversion(step.group.key, static_cast<long>(i), reason);
        return;
      }
      decoded.push_back(item);
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
  }
  member = std::move(decoded);
}

template <class T>
Outcome walkRecord(T* record, std::span<const std::string> parts, Step& step);

// `member` is null while only resolving. `rest` is the path after the member's name.
template <class M>
Outcome walkMember(M* member, std::span<const std::string> rest, Step& step) {
  using P = Plain<M>;
  if constexpr (List<M>) {
    using E = ListElement<M>;
    if constexpr (Scalar<E>) {
      if (!rest.empty()) return Outcome::InvalidPath;
      if (member) applyScalarList(*member, step);
      return Outcome::Leaf;
    } else if constexpr (base::Described<E>) {
      if (rest.empty()) {
        step.typeName = TypeName<M>();
        return Outcome::NoConverter;
      }
      std::optional<std::size_t> index = ListIndex(rest.front());
      if (!index) return Outcome::InvalidPath;
      if (rest.size() == 1) {
        step.typeName = TypeName<E>();
        return Outcome::NoConverter;
      }
      E* element = nullptr;
      if (member) {
        std::vector<E>* list;
        if constexpr (base::IsOptional<M>) {
          list = member->has_value() ? &**member : nullptr;
        } else {
          list = member;
        }
        std::size_t size = list ? list->size() : 0;
        if (size <= *index) {
          step.newElements += *index + 1 - size;
          if (step.newElements > kMaxNewElements) return Outcome::InvalidPath;
          if constexpr (base::IsOptional<M>) {
            if (!list) list = &member->emplace();
          }
          list->resize(*index + 1);
        }
        element = &(*list)[*index];
      }
      return walkRecord(element, rest.subspan(1), step);
    } else {
      if (!rest.empty()) return Outcome::InvalidPath;
      step.typeName = TypeName<M>();
      return Outcome::NoConverter;
    }
  } else if constexpr (Scalar<P>) {
    if (!rest.empty()) return Outcome::InvalidPath;
    if (member) applyScalar(*member, step);
    return Outcome::Leaf;
  } else if constexpr (base::Described<P>) {
    if (rest.empty()) {
      step.typeName = TypeName<M>();
      return Outcome::NoConverter;
    }
    P* inner = nullptr;
    if (member) {
      if constexpr (base::IsOptional<M>) {
        if (!member->has_value()) member->emplace();
        inner = &**member;
      } else if constexpr (base::IsNested<M>) {
        inner = &member->Mutable();
      } else {
        inner = member;
      }
    }
    return walkRecord(inner, rest, step);
  } else {
    if (!rest.empty()) return Outcome::InvalidPath;
    step.typeName = TypeName<M>();
    return Outcome::NoConverter;
  }
}

// Own members first, then embedded records by their name, then the embedded records'
// members, so that a member shadows one of the same name in an embedded record.
template <class T>
Outcome walkRecord(T* record, std::span<const std::string> parts, Step& step) {
  namespace bd = boost::describe;
  const std::string& part = parts.front();
  std::optional<Outcome> found;
  boost::mp11::mp_for_each<bd::describe_members<T, bd::mod_public>>([&](auto d) {
    if (found || !EqualsLowered(part, base::FormName<T>(d.name))) return;
    using M = std::remove_reference_t<decltype(std::declval<T&>().*d.pointer)>;
    M* member = record ? &(record->*d.pointer) : nullptr;
    found = walkMember(member, parts.subspan(1), step);
  });
  using Bases = bd::describe_bases<T, bd::mod_public>;
  boost::mp11::mp_for_each<Bases>([&](auto d) {
    using B = typename decltype(d)::type;
    if constexpr (HasEmbeddedName<B>) {
      if (found || !EqualsLowered(part, B::EmbeddedName)) return;
      found = walkMember(static_cast<B*>(record), parts.subspan(1), step);
    }
  });
  if (found) return *found;
  Outcome outcome = Outcome::InvalidPath;
  boost::mp11::mp_for_each<Bases>([&](auto d) {
    using B = typename decltype(d)::type;
    if (outcome == Outcome::InvalidPath) outcome = walkRecord(static_cast<B*>(record), parts, step);
  });
  return outcome;
}

template <class T>
base::Error DecodeGrouped(T& record, const std::vector<Group>& groups) {
  Errors errors;
  std::size_t newElements = 0;
  for (const Group& group : groups) {
    Step step{group, errors, newElements, {}};
    if (group.parts.size() > kMaxPathParts) {
      errors.InvalidPath(group.key);
      continue;
    }
    switch (walkRecord(static_cast<T*>(nullptr), group.parts, step)) {
      case Outcome::InvalidPath:
        errors.InvalidPath(group.key);
        break;
      case Outcome::NoConverter:
        errors.NoConverter(step.typeName);
        break;
      case Outcome::Leaf:
        if (walkRecord(&record, group.parts, step) == Outcome::InvalidPath)
          errors.InvalidPath(group.key);
        break;
    }
  }
  return errors.Join();
}

}  // namespace form::detail
