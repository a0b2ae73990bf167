// HTML templates with contextual auto-escaping: `{{ }}` actions over C++ data, each value
// escaped for the place in the page where it lands (text, attribute, URL, script, style).
// Data is seen through views, so a page's records are read in place, never copied.
//
//   struct Page { std::vector<Row> Rows; tmpl::URL SubmitUrl; };
//   BOOST_DESCRIBE_STRUCT(Page, (), (Rows, SubmitUrl))
//
//   tmpl::Set set;
//   if (auto err = set.Parse("page", R"({{range .Rows}}<p>{{.Name}}</p>{{end}})")) ...
//   base::Error err = set.Execute(writer, "page", page);   // `page` is viewed, not copied
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/base/error.h"

namespace tmpl {

// URL text the program vouches for: it passes the URL scheme filter of URL attributes
// unchanged (it is still percent-normalised and attribute-escaped).
struct URL {
  std::string Text;
};

class Value;

namespace detail {
struct Ops;
struct Access;
// The type operations of a viewable C++ type (defined in detail/value_impl.h).
template <class T>
const Ops* OpsFor();
template <class T>
Value Make(T&& x);
}  // namespace detail

// A template value: nil, a scalar (bool, signed or unsigned integer, float, text), a
// trusted URL, or a view of a list (std::vector), a map (std::map with text or integer
// keys), a described record (BOOST_DESCRIBE_STRUCT, embedded records included) or a
// base::Time. std::optional is nil when absent and its content otherwise.
//
// Made from an lvalue, a value is a view: the object must outlive the value. Made from an
// rvalue, the value keeps its own copy alive.
class Value {
 public:
  // Nil.
  Value() noexcept : u_(0) {}
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;

  // Any supported C++ value; see the class comment for what is viewed and what is kept.
  template <class T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, Value>) Value(T&& x)
      : Value(detail::Make(std::forward<T>(x))) {}

  // True for nil (also an absent std::optional).
  bool IsNil() const { return kind_ == Kind::Nil; }
  // The text of a text or URL value.
  std::optional<std::string_view> Text() const;
  // An integer value (signed, or unsigned within the signed range).
  std::optional<std::int64_t> Int() const;
  // A floating-point value.
  std::optional<double> Float() const;
  // The object a value of type T views (a record, list or map), else null.
  template <class T>
  const T* As() const {
    return kind_ >= Kind::List && ops_ == detail::OpsFor<T>() ? static_cast<const T*>(p_) : nullptr;
  }

 private:
  friend struct detail::Access;
  enum class Kind : std::uint8_t { Nil, Bool, Int, Uint, Float, String, URL, List, Map, Record };

  Kind kind_ = Kind::Nil;
  union {
    bool b_;
    std::int64_t i_;
    std::uint64_t u_;
    double f_;
    const void* p_;  // text bytes (String, URL) or the viewed object
  };
  union {
    std::size_t n_ = 0;       // length of text (String, URL)
    const detail::Ops* ops_;  // List, Map, Record
  };
  std::shared_ptr<const void> keep_;  // storage this value (or the view it came from) owns
};

// Where rendered output goes, in chunks as it is produced.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(std::string_view chunk) = 0;
};

// A function that templates call by name like a built-in one, given to each run (so it
// may answer for one request: its language, say): it gets the call's arguments and
// returns a value, or an error that stops the run.
using Function = std::function<base::Result<Value>(std::span<const Value> args)>;
// The functions of one run, by name.
using Functions = std::map<std::string, Function, std::less<>>;

// A set of named templates that can call one another. Parse every text first, then
// execute. Thread-safe: any thread may parse or execute; runs share the escaped
// templates without taking a lock.
class Set {
 public:
  Set();
  ~Set();
  Set(Set&&) noexcept;
  Set& operator=(Set&&) noexcept;

  // Parses `text` as the template `name` together with the templates it defines; each
  // definition replaces an earlier one of the same name (a definition with nothing but
  // blanks and comments in it does not). Errors read "template: <name>:<line>: ...".
  base::Error Parse(std::string_view name, std::string_view text);
  // Names the functions that every run will be given, so that templates parsed after
  // it may call them.
  void Declare(std::vector<std::string> functions);
  // Reads and parses a file: the template is named after the file's base name, errors
  // name the path.
  base::Error ParseFile(const std::string& path);

  // True when the set defines a template of that name.
  bool Has(std::string_view name) const;

  // Runs the template `name` with `data`, escaping every action for its context (decided
  // on the first run of each template), with the run's `functions` (a declared function
  // missing from them fails when called). Output already written stays written on error.
  base::Error Execute(Writer& out, std::string_view name, const Value& data,
                      const Functions& functions = {}) const;
  // The same into a stream.
  base::Error Execute(std::ostream& out, std::string_view name, const Value& data,
                      const Functions& functions = {}) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tmpl

#include "lib/tmpl/detail/value_impl.h"
