// How tmpl::Value sees C++ types: one table of type operations per viewed type (lists,
// maps, described records, times), built at compile time from the type, plus the
// conversions of template values to method parameters. Included by tmpl.h only.
#pragma once

#include <boost/describe.hpp>
#include <boost/mp11.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/base/describe.h"
#include "lib/base/error.h"
#include "lib/base/nested.h"
#include "lib/base/time.h"

namespace tmpl::detail {

// BadArgs: an argument could not be converted; Failed: the method itself failed.
enum class CallStatus { Ok, BadArgs, Failed };

// One member of a record: a field (get) or a read-only method (call).
struct Member {
  std::string_view name;
  Value (*get)(const void* object) = nullptr;
  // Text fields also read as plain text, the hot path of a page.
  std::string_view (*text)(const void* object) = nullptr;
  CallStatus (*call)(const void* object, std::span<const Value> args, Value& out,
                     std::string& err) = nullptr;
  std::size_t arity = 0;
  bool embedded = false;              // an embedded record addressed by its EmbeddedName
  const struct Ops* owner = nullptr;  // the record type this member belongs to
};

enum class OpsKind : std::uint8_t { List, Map, Record };

struct Ops {
  OpsKind kind;
  std::string_view (*typeName)();
  // Lists and maps.
  std::size_t (*len)(const void*) = nullptr;
  // Lists: the element at an index below len.
  Value (*at)(const void*, std::size_t) = nullptr;
  // Maps: looks a key up; false with `err` set when the key has the wrong type, true with
  // `out` nil when the key is missing.
  bool (*index)(const void*, const Value& key, Value& out, std::string& err) = nullptr;
  // Maps: calls fn(ctx, key, element) in key order while it returns true; false if stopped.
  bool (*each)(const void*, void* ctx, bool (*fn)(void*, const Value&, const Value&)) = nullptr;
  // Records: fields then methods, in described order.
  std::span<const Member> (*members)() = nullptr;
  // Records printed by a function of their own rather than as "{field ...}".
  void (*print)(const void*, std::string& out) = nullptr;
};

// Building values; the evaluator reads them through the same door.
struct Access {
  using Kind = Value::Kind;
  static Value Bool(bool b) {
    Value v;
    v.kind_ = Kind::Bool;
    v.b_ = b;
    return v;
  }
  static Value Int(std::int64_t i) {
    Value v;
    v.kind_ = Kind::Int;
    v.i_ = i;
    return v;
  }
  static Value Uint(std::uint64_t u) {
    Value v;
    v.kind_ = Kind::Uint;
    v.u_ = u;
    return v;
  }
  static Value Float(double f) {
    Value v;
    v.kind_ = Kind::Float;
    v.f_ = f;
    return v;
  }
  static Value Text(std::string_view s, Kind kind = Kind::String) {
    Value v;
    v.kind_ = kind;
    v.p_ = s.data();
    v.n_ = s.size();
    return v;
  }
  static Value OwnedText(std::string s, Kind kind = Kind::String) {
    auto keep = std::make_shared<const std::string>(std::move(s));
    Value v = Text(*keep, kind);
    v.keep_ = std::move(keep);
    return v;
  }
  static Value Object(const Ops* ops, const void* p, std::shared_ptr<const void> keep) {
    Value v;
    v.kind_ = ops->kind == OpsKind::List  ? Kind::List
              : ops->kind == OpsKind::Map ? Kind::Map
                                          : Kind::Record;
    v.ops_ = ops;
    v.p_ = p;
    v.keep_ = std::move(keep);
    return v;
  }

  static Kind KindOf(const Value& v) { return v.kind_; }
  static bool AsBool(const Value& v) { return v.b_; }
  static std::int64_t AsInt(const Value& v) { return v.i_; }
  static std::uint64_t AsUint(const Value& v) { return v.u_; }
  static double AsFloat(const Value& v) { return v.f_; }
  static std::string_view AsText(const Value& v) { return {static_cast<const char*>(v.p_), v.n_}; }
  static const void* Pointer(const Value& v) { return v.p_; }
  static const Ops* OpsOf(const Value& v) { return v.ops_; }
  // A view taken from inside `parent` keeps what keeps the parent alive.
  static Value& Inherit(Value& child, const Value& parent) {
    if (!child.keep_) child.keep_ = parent.keep_;
    return child;
  }
};

// Method parameter conversions, with error texts naming the expected type.
bool ToText(const Value& v, std::string_view& out, std::string& err);
bool ToInt(const Value& v, std::int64_t& out, std::string& err);
bool ToUint(const Value& v, std::uint64_t& out, std::string& err);
bool ToFloat(const Value& v, double& out, std::string& err);
bool ToBool(const Value& v, bool& out, std::string& err);
// "T's" parameter range check failed.
std::string OutOfRange(const Value& v, std::string_view type);
// The readable name of a C++ type, from the compiler's signature text.
std::string_view TypeNameFrom(std::string_view signature);

template <class T>
std::string_view TypeName() {
  static const std::string_view name = TypeNameFrom(__PRETTY_FUNCTION__);
  return name;
}

// Whether `v` can be passed as a parameter of type A; `err` says why not.
template <class A>
bool argFits(const Value& v, std::string& err) {
  if constexpr (std::is_same_v<A, bool>) {
    bool b;
    return ToBool(v, b, err);
  } else if constexpr (std::is_integral_v<A> && std::is_signed_v<A>) {
    std::int64_t i;
    if (!ToInt(v, i, err)) return false;
    if (i >= std::numeric_limits<A>::min() && i <= std::numeric_limits<A>::max()) return true;
    err = OutOfRange(v, TypeName<A>());
    return false;
  } else if constexpr (std::is_integral_v<A>) {
    std::uint64_t u;
    if (!ToUint(v, u, err)) return false;
    if (u <= std::numeric_limits<A>::max()) return true;
    err = OutOfRange(v, TypeName<A>());
    return false;
  } else if constexpr (std::is_floating_point_v<A>) {
    double f;
    return ToFloat(v, f, err);
  } else if constexpr (std::is_same_v<A, std::string> || std::is_same_v<A, std::string_view>) {
    std::string_view s;
    return ToText(v, s, err);
  } else {
    static_assert(sizeof(A) == 0, "template methods take text, integer, float or bool");
  }
}

// `v` as a parameter of type A, once argFits said it fits.
template <class A>
A argValue(const Value& v) {
  using Kind = Access::Kind;
  if constexpr (std::is_same_v<A, bool>) {
    return Access::AsBool(v);
  } else if constexpr (std::is_integral_v<A> || std::is_floating_point_v<A>) {
    switch (Access::KindOf(v)) {
      case Kind::Int:
        return static_cast<A>(Access::AsInt(v));
      case Kind::Uint:
        return static_cast<A>(Access::AsUint(v));
      default:
        return static_cast<A>(Access::AsFloat(v));
    }
  } else {
    return A(Access::AsText(v));
  }
}

template <class R>
CallStatus storeResult(R&& r, Value& out, std::string& err) {
  using D = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<D, base::Error>) {
    if (r) {
      err = r.Message();
      return CallStatus::Failed;
    }
    out = Value();
  } else if constexpr (requires {
                         r.error();
                         *r;
                       }) {
    if (!r) {
      err = r.error().Message();
      return CallStatus::Failed;
    }
    out = Make(std::move(*r));
  } else {
    out = Make(std::forward<R>(r));
  }
  return CallStatus::Ok;
}

template <class F>
struct MethodTraits {
  static constexpr bool callable = false;
};
template <class C, class R, class... A>
struct MethodTraits<R (C::*)(A...) const> {
  static constexpr bool callable = true;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
};

template <class T, auto Pm>
CallStatus invoke(const void* object, std::span<const Value> args, Value& out, std::string& err) {
  using Args = typename MethodTraits<decltype(Pm)>::Args;
  constexpr std::size_t n = std::tuple_size_v<Args>;
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    if (!(argFits<std::tuple_element_t<I, Args>>(args[I], err) && ...)) return CallStatus::BadArgs;
    const T& self = *static_cast<const T*>(object);
    return storeResult((self.*Pm)(argValue<std::tuple_element_t<I, Args>>(args[I])...), out, err);
  }
  (std::make_index_sequence<n>());
}

template <class B>
concept Embeddable = requires {
  B::EmbeddedName;
};

template <class T>
std::span<const Member> recordMembers() {
  static const std::vector<Member> table = [] {
    namespace bd = boost::describe;
    std::vector<Member> members;
    boost::mp11::mp_for_each<bd::describe_members<T, bd::mod_public | bd::mod_inherited>>(
        [&](auto d) {
          using D = decltype(d);
          Member m{D::name, [](const void* o) -> Value {
                     return Make(static_cast<const T*>(o)->*D::pointer);
                   }};
          using F = std::remove_cvref_t<decltype(std::declval<const T&>().*D::pointer)>;
          if constexpr (std::is_same_v<F, std::string>)
            m.text = [](const void* o) -> std::string_view {
              return static_cast<const T*>(o)->*D::pointer;
            };
          members.push_back(m);
        });
    boost::mp11::mp_for_each<bd::describe_bases<T, bd::mod_public>>([&](auto d) {
      using B = typename decltype(d)::type;
      if constexpr (Embeddable<B>) {
        members.push_back({B::EmbeddedName,
                           [](const void* o) -> Value {
                             return Make(static_cast<const B&>(*static_cast<const T*>(o)));
                           },
                           nullptr, nullptr, 0, true});
      }
    });
    using Functions =
        bd::describe_members<T, bd::mod_public | bd::mod_inherited | bd::mod_function>;
    boost::mp11::mp_for_each<Functions>([&](auto d) {
      using D = decltype(d);
      using Traits = MethodTraits<std::remove_cv_t<decltype(D::pointer)>>;
      if constexpr (Traits::callable) {
        members.push_back({D::name, nullptr, nullptr, &invoke<T, D::pointer>,
                           std::tuple_size_v<typename Traits::Args>});
      }
    });
    for (Member& m : members) m.owner = OpsFor<T>();
    return members;
  }();
  return table;
}

template <class L>
Value listAt(const void* p, std::size_t i) {
  const L& list = *static_cast<const L*>(p);
  if constexpr (std::is_same_v<typename L::value_type, bool>) {
    return Make(static_cast<bool>(list[i]));
  } else {
    return Make(list[i]);
  }
}

template <class M>
bool mapIndex(const void* p, const Value& key, Value& out, std::string& err) {
  using K = typename M::key_type;
  const M& map = *static_cast<const M*>(p);
  if (!argFits<K>(key, err)) return false;
  auto it = map.find(argValue<K>(key));
  out = it == map.end() ? Value() : Make(it->second);
  return true;
}

template <class M>
bool mapEach(const void* p, void* ctx, bool (*fn)(void*, const Value&, const Value&)) {
  for (const auto& [k, v] : *static_cast<const M*>(p))
    if (!fn(ctx, Make(k), Make(v))) return false;
  return true;
}

template <class T>
inline constexpr bool isMap = false;
template <class K, class V, class C, class A>
inline constexpr bool isMap<std::map<K, V, C, A>> = true;

template <class T>
const Ops* OpsFor() {
  if constexpr (base::IsVector<T>) {
    static constexpr Ops ops{OpsKind::List, &TypeName<T>,
                             [](const void* p) { return static_cast<const T*>(p)->size(); },
                             &listAt<T>};
    return &ops;
  } else if constexpr (isMap<T>) {
    static_assert(std::is_integral_v<typename T::key_type> ||
                      std::is_same_v<typename T::key_type, std::string>,
                  "template maps have text or integer keys");
    static constexpr Ops ops{
        OpsKind::Map, &TypeName<T>, [](const void* p) { return static_cast<const T*>(p)->size(); },
        nullptr,      &mapIndex<T>, &mapEach<T>};
    return &ops;
  } else if constexpr (std::is_same_v<T, base::Time>) {
    static constexpr Ops ops{
        OpsKind::Record,
        &TypeName<T>,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        [] { return std::span<const Member>(); },
        [](const void* p, std::string& out) { out += static_cast<const T*>(p)->String(); }};
    return &ops;
  } else {
    static_assert(base::Described<T>, "not a type templates can see");
    static constexpr Ops ops{OpsKind::Record, &TypeName<T>, nullptr,          nullptr,
                             nullptr,         nullptr,      &recordMembers<T>};
    return &ops;
  }
}

template <class T>
Value Make(T&& x) {
  using D = std::remove_cvref_t<T>;
  constexpr bool owned = !std::is_lvalue_reference_v<T>;
  if constexpr (std::is_same_v<D, Value>) {
    return std::forward<T>(x);
  } else if constexpr (std::is_same_v<D, std::nullptr_t> || std::is_same_v<D, std::nullopt_t>) {
    return Value();
  } else if constexpr (std::is_same_v<D, bool>) {
    return Access::Bool(x);
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    return Access::Int(x);
  } else if constexpr (std::is_integral_v<D>) {
    return Access::Uint(x);
  } else if constexpr (std::is_floating_point_v<D>) {
    return Access::Float(x);
  } else if constexpr (std::is_same_v<D, std::string>) {
    if constexpr (owned)
      return Access::OwnedText(std::move(x));
    else
      return Access::Text(x);
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    return Access::Text(std::string_view(x));
  } else if constexpr (std::is_same_v<D, URL>) {
    if constexpr (owned)
      return Access::OwnedText(std::move(x.Text), Access::Kind::URL);
    else
      return Access::Text(x.Text, Access::Kind::URL);
  } else if constexpr (base::IsNested<D>) {
    // A view of the record held (or of the empty form); a temporary keeps a copy.
    if constexpr (owned)
      return Make(typename D::element_type(*x));
    else
      return Make(*x);
  } else if constexpr (base::IsOptional<D>) {
    if (!x) return Value();
    if constexpr (owned)
      return Make(std::move(*x));
    else
      return Make(*x);
  } else if constexpr (owned) {
    auto keep = std::make_shared<const D>(std::move(x));
    const void* p = keep.get();
    return Access::Object(OpsFor<D>(), p, std::move(keep));
  } else {
    return Access::Object(OpsFor<D>(), &x, nullptr);
  }
}

}  // namespace tmpl::detail
