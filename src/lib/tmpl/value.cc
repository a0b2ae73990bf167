// Conversions of template values to method parameters, and type names for messages.
#include <fmt/format.h>

#include <cmath>

#include "lib/tmpl/detail/exec.h"
#include "lib/tmpl/tmpl.h"

namespace tmpl::detail {
namespace {

using Kind = Access::Kind;

// Fills in the message and returns false, so that a converter can report and fail in one return
// statement.
bool wrongType(const Value& v, std::string_view expected, std::string& err) {
  err = fmt::format("wrong type for value; expected {}; got {}", expected, KindName(v));
  return false;
}

}  // namespace

std::string_view KindName(const Value& v) {
  switch (Access::KindOf(v)) {
    case Kind::Nil:
      return "nil";
    case Kind::Bool:
      return "bool";
    case Kind::Int:
      return "int";
    case Kind::Uint:
      return "uint";
    case Kind::Float:
      return "float64";
    case Kind::String:
      return "string";
    case Kind::URL:
      return "tmpl.URL";
    // Only lists, maps and records may get here: their union member holds the type operations,
    // where a text value holds its length.
    default:
      return Access::OpsOf(v)->typeName();
  }
}

// Numbers are not formatted into text: anything but text or a URL is an error, and `out` is then
// left as it was.
bool ToText(const Value& v, std::string_view& out, std::string& err) {
  Kind k = Access::KindOf(v);
  if (k != Kind::String && k != Kind::URL) return wrongType(v, "string", err);
  out = Access::AsText(v);
  return true;
}

bool ToInt(const Value& v, std::int64_t& out, std::string& err) {
  switch (Access::KindOf(v)) {
    case Kind::Int:
      out = Access::AsInt(v);
      return true;
    case Kind::Uint:
      // 9223372036854775807 still fits; one more would turn negative in the cast, so it is
      // refused.
      if (Access::AsUint(v) > static_cast<std::uint64_t>(INT64_MAX)) {
        err = OutOfRange(v, "int64");
        return false;
      }
      out = static_cast<std::int64_t>(Access::AsUint(v));
      return true;
    default:
      return wrongType(v, "int", err);
  }
}

bool ToUint(const Value& v, std::uint64_t& out, std::string& err) {
  switch (Access::KindOf(v)) {
    case Kind::Uint:
      out = Access::AsUint(v);
      return true;
    case Kind::Int:
      // Without this test -1 would become 18446744073709551615 in the cast.
      if (Access::AsInt(v) < 0) {
        err = OutOfRange(v, "uint64");
        return false;
      }
      out = static_cast<std::uint64_t>(Access::AsInt(v));
      return true;
    default:
      return wrongType(v, "uint", err);
  }
}

// Integers are accepted too, but a double holds 53 bits of precision, so 9007199254740993 arrives
// as 9007199254740992.
bool ToFloat(const Value& v, double& out, std::string& err) {
  switch (Access::KindOf(v)) {
    case Kind::Float:
      out = Access::AsFloat(v);
      return true;
    case Kind::Int:
      out = static_cast<double>(Access::AsInt(v));
      return true;
    case Kind::Uint:
      out = static_cast<double>(Access::AsUint(v));
      return true;
    default:
      return wrongType(v, "float64", err);
  }
}

bool ToBool(const Value& v, bool& out, std::string& err) {
  // There is no notion of truth for other kinds: nil, 0 or an empty text is an error here, not
  // false.
  if (Access::KindOf(v) != Kind::Bool) return wrongType(v, "bool", err);
  out = Access::AsBool(v);
  return true;
}

// For -1 and "uint64" this gives "value -1 overflows uint64"; a value that is not an integer is
// shown by its kind.
std::string OutOfRange(const Value& v, std::string_view type) {
  std::string shown = Access::KindOf(v) == Kind::Int    ? std::to_string(Access::AsInt(v))
                      : Access::KindOf(v) == Kind::Uint ? std::to_string(Access::AsUint(v))
                                                        : std::string(KindName(v));
  return fmt::format("value {} overflows {}", shown, type);
}

std::string_view TypeNameFrom(std::string_view signature) {
  // "... TypeName() [with T = orm::Teacher; ...]" (GCC) or "... [T = orm::Teacher]" (clang)
  std::size_t at = signature.find("T = ");
  // With no marker to search from, the whole signature serves as the name.
  if (at == std::string_view::npos) return signature;
  std::string_view rest = signature.substr(at + 4);
  // Counts open angle brackets, so that only a ';' or ']' outside them ends the name. In "T =
  // std::vector<char[4]>]" the first ']' is met at depth 1 and skipped, the last at depth 0, which
  // leaves "std::vector<char[4]>".
  int depth = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '<')
      ++depth;
    else if (c == '>')
      --depth;
    else if ((c == ';' || c == ']') && depth == 0)
      return rest.substr(0, i);
  }
  return rest;
}

}  // namespace tmpl::detail

namespace tmpl {

std::optional<std::string_view> Value::Text() const {
  if (kind_ != Kind::String && kind_ != Kind::URL) return std::nullopt;
  return detail::Access::AsText(*this);
}

std::optional<std::int64_t> Value::Int() const {
  std::int64_t i;
  std::string err;
  // The kind is tested first so that other kinds skip the building of an error text; `i` is read
  // only after ToInt has set it.
  if ((kind_ != Kind::Int && kind_ != Kind::Uint) || !detail::ToInt(*this, i, err))
    return std::nullopt;
  return i;
}

std::optional<double> Value::Float() const {
  // Stricter than ToFloat: an integer value gives nothing here.
  if (kind_ != Kind::Float) return std::nullopt;
  return f_;
}

}  // namespace tmpl
