// Template values as JavaScript values, for actions inside scripts.
#include <cmath>

#include "lib/tmpl/detail/escape.h"
#include "lib/tmpl/detail/format.h"

namespace tmpl::detail {
namespace {

using Kind = Access::Kind;

// Writes a template value as JavaScript source, in a form chosen by its kind: bare text for
// numbers and booleans, quoted and escaped text for strings, array and object literals for
// containers. AppendJSValue calls itself for elements and fields, and all levels append to the
// same buffer, so nested values land in order.
void appendJSString(std::string_view s, std::string& out) {
  out.push_back('"');
  EscapeJSString(s, out);
  out.push_back('"');
}

}  // namespace

void AppendJSValue(const Value& v, std::string& out) {
  switch (Access::KindOf(v)) {
    case Kind::Nil:
      out += " null ";
      return;
    case Kind::Bool:
    case Kind::Int:
    case Kind::Uint:
      // The blanks keep the value a token of its own: -1 right after a minus sign must not read as
      // a decrement.
      out.push_back(' ');
      AppendValue(v, out);
      out.push_back(' ');
      return;
    case Kind::Float:
      // NaN and the infinities turn into null, as in JSON.stringify.
      if (!std::isfinite(Access::AsFloat(v))) {
        out += " null ";
        return;
      }
      out.push_back(' ');
      AppendValue(v, out);
      out.push_back(' ');
      return;
    case Kind::String:
    case Kind::URL:
      appendJSString(Access::AsText(v), out);
      return;
    case Kind::List:
      out.push_back('[');
      ForEachElement(v, [&](const Value& e, bool first) {
        if (!first) out.push_back(',');
        AppendJSValue(e, out);
      });
      out.push_back(']');
      return;
    case Kind::Map: {
      out.push_back('{');
      ForEachEntry(v, [&](const Value& k, const Value& e, bool first) {
        if (!first) out.push_back(',');
        std::string key;
        // Keys of other kinds go through their text form before quoting, so 3 becomes "3".
        AppendValue(k, key);
        appendJSString(key, out);
        out.push_back(':');
        AppendJSValue(e, out);
      });
      out.push_back('}');
      return;
    }
    case Kind::Record: {
      const Ops* ops = Access::OpsOf(v);
      // A type with its own print operation appears as one string, without its fields.
      if (ops->print) {
        std::string s;
        ops->print(Access::Pointer(v), s);
        appendJSString(s, out);
        return;
      }
      out.push_back('{');
      ForEachPrintedField(v, [&](const Member& m, const Value& field, bool first) {
        if (!first) out.push_back(',');
        appendJSString(m.name, out);
        out.push_back(':');
        AppendJSValue(field, out);
      });
      out.push_back('}');
      return;
    }
  }
}

}  // namespace tmpl::detail
