/*
 * Runs the built-in template functions on arguments that are already evaluated. The dispatcher
 * checks the argument count where a function has a fixed or minimum number, then hands over to the
 * helpers for length, indexing and comparison, or to the formatter and escapers. Comparisons first
 * sort both operands into classes and compare contents only within one class. Errors leave as
 * exceptions through Fail, so the helpers have no error result to pass back, and text built here
 * is returned in values that own it.
 */
#include "lib/tmpl/detail/builtins.h"

#include <fmt/format.h>

#include "lib/text/text.h"
#include "lib/tmpl/detail/escape.h"
#include "lib/tmpl/detail/exec.h"
#include "lib/tmpl/detail/format.h"

namespace tmpl::detail {
namespace {

using Kind = Access::Kind;

// -1, 0, 1 for two integers of either signedness.
int compareIntegers(const Value& a, const Value& b) {
  bool as = Access::KindOf(a) == Kind::Int, bs = Access::KindOf(b) == Kind::Int;
  if (as && bs)
    return Access::AsInt(a) < Access::AsInt(b) ? -1 : Access::AsInt(a) > Access::AsInt(b);
  // Signs are settled before the casts below: -1 cast to unsigned would be 2^64-1 and rank above
  // every smaller unsigned value. After these two tests both operands are non-negative.
  if (as && Access::AsInt(a) < 0) return -1;
  if (bs && Access::AsInt(b) < 0) return 1;
  std::uint64_t x = as ? static_cast<std::uint64_t>(Access::AsInt(a)) : Access::AsUint(a);
  std::uint64_t y = bs ? static_cast<std::uint64_t>(Access::AsInt(b)) : Access::AsUint(b);
  return x < y ? -1 : x > y;
}

std::size_t length(const Value& v) {
  switch (Access::KindOf(v)) {
    case Kind::Nil:
      return 0;  // an absent list
    case Kind::String:
    case Kind::URL:
      // Counts bytes, not characters: "é" in UTF-8 has length 2. Indexing relies on this, as it
      // picks bytes too.
      return Access::AsText(v).size();
    case Kind::List:
    case Kind::Map:
      return Access::OpsOf(v)->len(Access::Pointer(v));
    default:
      Fail(fmt::format("len of type {}", KindName(v)));
  }
}

// Applies the keys from left to right, each to the result of the one before, so `index x 1 2` is
// x[1][2]. Needs at least one value, which CallBuiltin checks; with no keys the value itself comes
// back.
Value index(std::span<const Value> vs) {
  Value cur = vs[0];
  for (const Value& key : vs.subspan(1)) {
    switch (Access::KindOf(cur)) {
      case Kind::Nil:
        // Ends the whole chain without looking at the remaining keys, so a map entry missing
        // halfway gives nil rather than an error.
        return Value();  // an absent map has no entries
      case Kind::List:
      case Kind::String:
      case Kind::URL: {
        std::int64_t i;
        std::string err;
        if (CmpClass(key) != Cmp::Integer)
          Fail(fmt::format("cannot index slice/array with type {}", KindName(key)));
        if (!ToInt(key, i, err)) Fail(err);
        std::size_t len = length(cur);
        // The list's `at` takes only an index below its length, so this test must come first. For
        // three elements, 0 to 2 pass.
        if (i < 0 || static_cast<std::uint64_t>(i) >= len)
          Fail(fmt::format("index out of range: {}", i));
        Value next;
        if (Access::KindOf(cur) == Kind::List)
          next = Access::OpsOf(cur)->at(Access::Pointer(cur), static_cast<std::size_t>(i));
        else
          next = Access::Int(
              static_cast<unsigned char>(Access::AsText(cur)[static_cast<std::size_t>(i)]));
        // The element may be a view into storage that `cur` keeps alive. It must share that
        // ownership before `cur` is overwritten, or it could be left dangling.
        Access::Inherit(next, cur);
        cur = std::move(next);
        break;
      }
      case Kind::Map: {
        Value next;
        std::string err;
        // False means a key of the wrong type; a key that is merely missing succeeds with nil.
        if (!Access::OpsOf(cur)->index(Access::Pointer(cur), key, next, err)) Fail(err);
        Access::Inherit(next, cur);
        cur = std::move(next);
        break;
      }
      default:
        Fail(fmt::format("can't index item of type {}", KindName(cur)));
    }
  }
  return cur;
}

bool equal(const Value& a, const Value& b) {
  Cmp ca = CmpClass(a), cb = CmpClass(b);
  // Comes before the nil test, so comparing a list, map or record with nil fails too instead of
  // giving false.
  if (ca == Cmp::Other || cb == Cmp::Other) Fail("non-comparable type");
  if (ca == Cmp::Nil || cb == Cmp::Nil) return ca == cb;
  // Integers and floats are separate classes: 1 against 1.0 is an error, not a conversion.
  if (ca != cb) Fail("incompatible types for comparison");
  switch (ca) {
    case Cmp::Bool:
      return Access::AsBool(a) == Access::AsBool(b);
    case Cmp::Integer:
      return compareIntegers(a, b) == 0;
    case Cmp::Float:
      return Access::AsFloat(a) == Access::AsFloat(b);
    default:
      return Access::AsText(a) == Access::AsText(b);
  }
}

// The one ordering behind lt, le, gt and ge. Unlike equal, it refuses nil and booleans.
bool less(const Value& a, const Value& b) {
  Cmp ca = CmpClass(a), cb = CmpClass(b);
  if (ca == Cmp::Nil || ca == Cmp::Bool || ca == Cmp::Other || cb == Cmp::Nil || cb == Cmp::Bool ||
      cb == Cmp::Other)
    Fail("invalid type for comparison");
  if (ca != cb) Fail("incompatible types for comparison");
  switch (ca) {
    case Cmp::Integer:
      return compareIntegers(a, b) < 0;
    case Cmp::Float:
      return Access::AsFloat(a) < Access::AsFloat(b);
    default:
      return Access::AsText(a) < Access::AsText(b);
  }
}

}  // namespace

void NeedArgs(std::string_view fn, std::size_t got, std::size_t want, bool atLeast) {
  if (atLeast ? got >= want : got == want) return;
  Fail(fmt::format("wrong number of args for {}: want {}{} got {}", fn, atLeast ? "at least " : "",
                   want, got));
}

Cmp CmpClass(const Value& v) {
  switch (Access::KindOf(v)) {
    case Kind::Nil:
      return Cmp::Nil;
    case Kind::Bool:
      return Cmp::Bool;
    case Kind::Int:
    // Sharing a class lets signed and unsigned integers compare with each other.
    case Kind::Uint:
      return Cmp::Integer;
    case Kind::Float:
      return Cmp::Float;
    case Kind::String:
    case Kind::URL:
      return Cmp::Text;
    default:
      return Cmp::Other;
  }
}

Value CallBuiltin(Func f, std::span<const Value> vs) {
  switch (f) {
    case Func::Not:
      NeedArgs("not", vs.size(), 1);
      return Access::Bool(!Truth(vs[0]));
    case Func::Len:
      NeedArgs("len", vs.size(), 1);
      return Access::Int(static_cast<std::int64_t>(length(vs[0])));
    case Func::Index:
      NeedArgs("index", vs.size(), 1, true);
      return index(vs);
    case Func::Eq: {
      NeedArgs("eq", vs.size(), 2, true);
      // Stops at the first match, so later arguments are not compared and cannot fail: `eq 1 1
      // "x"` is true, while `eq 1 "x" 1` fails.
      for (std::size_t i = 1; i < vs.size(); ++i)
        if (equal(vs[0], vs[i])) return Access::Bool(true);
      return Access::Bool(false);
    }
    case Func::Ne:
      NeedArgs("ne", vs.size(), 2);
      return Access::Bool(!equal(vs[0], vs[1]));
    case Func::Lt:
      NeedArgs("lt", vs.size(), 2);
      return Access::Bool(less(vs[0], vs[1]));
    case Func::Le:
      NeedArgs("le", vs.size(), 2);
      // Negates less with the operands swapped: `le 3 3` asks whether 3 < 3, gets false and
      // returns true.
      return Access::Bool(!less(vs[1], vs[0]));
    case Func::Gt:
      NeedArgs("gt", vs.size(), 2);
      return Access::Bool(less(vs[1], vs[0]));
    case Func::Ge:
      NeedArgs("ge", vs.size(), 2);
      return Access::Bool(!less(vs[0], vs[1]));
    case Func::Print:
      return Access::OwnedText(Sprint(vs));
    case Func::Println: {
      std::string out;
      for (std::size_t i = 0; i < vs.size(); ++i) {
        // Puts a blank between all operands, whereas Sprint does so only when neither neighbour is
        // text.
        if (i) out.push_back(' ');
        AppendValue(vs[i], out);
      }
      out.push_back('\n');
      return Access::OwnedText(std::move(out));
    }
    case Func::Printf: {
      NeedArgs("printf", vs.size(), 1, true);
      std::string_view format;
      std::string err;
      if (!ToText(vs[0], format, err)) Fail(err);
      return Access::OwnedText(Printf(format, vs.subspan(1)));
    }
    case Func::Html:
    case Func::Js:
    case Func::Urlquery: {
      std::string s =
          vs.size() == 1 && IsText(vs[0]) ? std::string(Access::AsText(vs[0])) : Sprint(vs);
      std::string out;
      if (f == Func::Html) {
        out = text::HTMLEscape(s);
      } else if (f == Func::Js) {
        EscapeJSFunc(s, out);
      } else {
        EscapeQuery(s, out);
      }
      // The result is an ordinary string even when the argument was a URL value.
      return Access::OwnedText(std::move(out));
    }
    default:
      return Value();
  }
}

}  // namespace tmpl::detail
