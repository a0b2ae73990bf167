// Value formatting by Go's fmt rules: %v, Sprint and the printf verbs.
#include "lib/tmpl/detail/format.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "lib/text/text.h"
#include "lib/tmpl/detail/builtins.h"
#include "lib/tmpl/detail/exec.h"

namespace tmpl::detail {
namespace {

using Kind = Access::Kind;

template <class N>
void appendNumber(N n, std::string& out) {
  // Room enough for any 64-bit integer in decimal, so the result's error code isn't checked.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// Shortest digits that read back as `f`, written in fixed notation unless the decimal
// exponent is below -4 or at least `threshold`.
void appendFloat(double f, std::string& out, int threshold) {
  // NaN and infinities have no exponent part, so they must be gone before the text is split at its
  // `e` below.
  if (std::isnan(f)) {
    out += "NaN";
    return;
  }
  if (std::isinf(f)) {
    out += f > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  bool negative = sci[0] == '-';
  if (negative) sci.remove_prefix(1);
  // Splits the text into plain digits and a decimal exponent: 1234.5 gives `1.2345e+03`, hence
  // digits `12345` and exponent 3. The branches below only decide where the point and the zeros
  // go.
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  if (negative) out.push_back('-');
  if (threshold < 0) {  // %g: the precision the digits carry decides
    threshold = static_cast<int>(digits.size()) > exp + 1 ? 21 : std::max<int>(digits.size(), 6);
    if (threshold > 21) threshold = 21;
  }
  if (exp < -4 || exp >= threshold) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    // The exponent gets a sign and at least two digits, as in `1e+21` or `2.5e-07`.
    out += fmt::format("e{}{:02d}", exp < 0 ? '-' : '+', std::abs(exp));
  } else if (exp < 0) {
    // For 0.00025 the digits are `25` and the exponent is -4, so three zeros follow the point.
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  } else {
    // The exponent gives the length of the integer part: 1234.5 has exponent 3, so four digits
    // stand before the point. With fewer digits than that, zeros fill up: 1500 has digits `15` and
    // gets two more.
    std::size_t intDigits = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= intDigits) {
      out += digits;
      out.append(intDigits - digits.size(), '0');
    } else {
      out.append(digits, 0, intDigits);
      out.push_back('.');
      out.append(digits, intDigits);
    }
  }
}

// One verb; false when the verb does not fit the value. Width is applied by the caller
// except where zero padding needs the number's own formatting.
bool formatOne(std::string& out, char verb, const Value& a, bool plus, bool sharp, bool space,
               bool zero, int width, int prec) {
  Cmp cls = CmpClass(a);
  // The flags are translated into a format string for the fmt library, in the order it requires:
  // sign, `#`, zero and width, then the type. `%+08d` becomes `{:+08d}`.
  std::string spec = "{:";
  if (plus)
    spec += '+';
  else if (space)
    spec += ' ';
  if (sharp) spec += '#';
  // Zeros must go between the sign and the digits, which padding the finished text can't do:
  // `%08d` of -42 gives `-0000042`. That text has its full width already, so Printf adds no
  // spaces.
  if (zero && width > 0) spec += fmt::format("0{}", width);
  auto integer = [&](std::string_view type) {
    std::string s = spec + std::string(type) + "}";
    if (Access::KindOf(a) == Kind::Int) {
      std::int64_t x = Access::AsInt(a);
      out = fmt::vformat(s, fmt::make_format_args(x));
    } else {
      std::uint64_t x = Access::AsUint(a);
      out = fmt::vformat(s, fmt::make_format_args(x));
    }
    return true;
  };
  switch (verb) {
    case 'v':
      // AppendValue knows no flags, so an integer with a plus sign or zero padding is formatted as
      // with %d.
      if (cls == Cmp::Integer && (plus || zero)) return integer("d");
      AppendValue(a, out);
      return true;
    case 's':
      if (cls == Cmp::Integer || cls == Cmp::Float || cls == Cmp::Bool) return false;
      AppendValue(a, out);
      if (prec >= 0) {
        // The precision counts runes, not bytes, so the cut never falls inside a character: `%.2s`
        // of `héllo` keeps `hé`, three bytes.
        std::size_t pos = 0;
        for (int k = 0; k < prec && pos < out.size(); ++k) text::NextRune(out, pos);
        out.resize(pos);
      }
      return true;
    case 'q':
      if (cls == Cmp::Text) {
        out = text::Quote(Access::AsText(a));
        return true;
      }
      // An integer is taken as a code point: 65 gives `'A'`.
      if (cls == Cmp::Integer) {
        std::string r;
        text::AppendRune(r, static_cast<char32_t>(Access::AsInt(a)));
        out = "'" + r + "'";
        return true;
      }
      return false;
    case 'd':
      if (cls != Cmp::Integer) return false;
      return integer("d");
    case 'x':
    case 'X':
      if (cls == Cmp::Text) {
        for (char ch : Access::AsText(a)) {
          // Each byte gives two hex digits, so `hi` becomes `6869`. The cast to unsigned keeps
          // bytes above 127 from turning negative.
          auto b = static_cast<unsigned char>(ch);
          out += verb == 'x' ? fmt::format("{:02x}", b) : fmt::format("{:02X}", b);
        }
        return true;
      }
      if (cls != Cmp::Integer) return false;
      return integer(verb == 'x' ? "x" : "X");
    case 'o':
    case 'b':
      if (cls != Cmp::Integer) return false;
      return integer(verb == 'o' ? "o" : "b");
    case 'c':
      if (cls != Cmp::Integer) return false;
      text::AppendRune(out, static_cast<char32_t>(Access::AsInt(a)));
      return true;
    case 't':
      if (cls != Cmp::Bool) return false;
      out = Access::AsBool(a) ? "true" : "false";
      return true;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G': {
      if (cls != Cmp::Float) return false;
      double x = Access::AsFloat(a);
      if ((verb == 'g' || verb == 'G') && prec < 0) {
        if (plus && x >= 0) out.push_back('+');
        appendFloat(x, out, -1);
        return true;
      }
      // A missing precision counts as 6: `%f` of 2.5 gives `2.500000`.
      spec += fmt::format(".{}", prec < 0 ? 6 : prec);
      spec += verb == 'F' ? 'f' : verb;
      spec += '}';
      out = fmt::vformat(spec, fmt::make_format_args(x));
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

// Appends the %v form of `v` and calls itself for nested values. A list reads `[1 2 3]`, a map
// `map[a:1 b:2]` and a record `{x y}`. Nil inside a list shows as `<nil>` here, although the
// evaluator prints nothing for a nil result.
void AppendValue(const Value& v, std::string& out) {
  switch (Access::KindOf(v)) {
    case Kind::Nil:
      out += "<nil>";
      return;
    case Kind::Bool:
      out += Access::AsBool(v) ? "true" : "false";
      return;
    case Kind::Int:
      appendNumber(Access::AsInt(v), out);
      return;
    case Kind::Uint:
      appendNumber(Access::AsUint(v), out);
      return;
    case Kind::Float:
      // With threshold 21, 1e20 is written out with all its zeros and 1e21 becomes `1e+21`.
      appendFloat(Access::AsFloat(v), out, 21);
      return;
    case Kind::String:
    case Kind::URL:
      out += Access::AsText(v);
      return;
    case Kind::List:
      out.push_back('[');
      ForEachElement(v, [&](const Value& e, bool first) {
        if (!first) out.push_back(' ');
        AppendValue(e, out);
      });
      out.push_back(']');
      return;
    case Kind::Map: {
      out += "map[";
      ForEachEntry(v, [&](const Value& k, const Value& e, bool first) {
        if (!first) out.push_back(' ');
        AppendValue(k, out);
        out.push_back(':');
        AppendValue(e, out);
      });
      out.push_back(']');
      return;
    }
    case Kind::Record: {
      const Ops* ops = Access::OpsOf(v);
      // A record type with its own print function decides its whole text; the listing of fields is
      // for those without one.
      if (ops->print) {
        ops->print(Access::Pointer(v), out);
        return;
      }
      out.push_back('{');
      ForEachPrintedField(v, [&](const Member&, const Value& field, bool first) {
        if (!first) out.push_back(' ');
        AppendValue(field, out);
      });
      out.push_back('}');
      return;
    }
  }
}

bool IsText(const Value& v) {
  Kind k = Access::KindOf(v);
  return k == Kind::String || k == Kind::URL;
}

std::string Sprint(std::span<const Value> args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A space goes between two neighbours only when neither is text: `a`, 1, 2, `b` gives `a1 2b`.
    if (i > 0 && !IsText(args[i]) && !IsText(args[i - 1])) out.push_back(' ');
    AppendValue(args[i], out);
  }
  return out;
}

// Copies plain text and, for each `%`, reads flags, width, precision and verb in that order, then
// formats the next argument. Mistakes don't fail: a missing, unfit or surplus argument leaves a
// `%!` note in the output.
std::string Printf(std::string_view format, std::span<const Value> args) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    bool minus = false, plus = false, sharp = false, space = false, zero = false;
    // Flags may come in any order and repeat. Leading zeros are consumed here as a flag, so a
    // width never starts with 0: `%05d` is the zero flag and width 5.
    for (++i; i < format.size(); ++i) {
      char fl = format[i];
      if (fl == '-')
        minus = true;
      else if (fl == '+')
        plus = true;
      else if (fl == '#')
        sharp = true;
      else if (fl == ' ')
        space = true;
      else if (fl == '0')
        zero = true;
      else
        break;
    }
    // Reads digits at `i` and returns false if there are none, which tells an absent number from a
    // written 0. The cap of 100000 is applied at each digit, so a long run of digits can't
    // overflow.
    auto number = [&](int& n) {
      bool any = false;
      n = 0;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        n = std::min(n * 10 + (format[i] - '0'), 100000);
        ++i;
        any = true;
      }
      return any;
    };
    int width = -1, prec = -1;
    if (!number(width)) width = -1;
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A point without digits means precision 0, unlike no point at all, which leaves -1.
      if (!number(prec)) prec = 0;
    }
    // The format ended before a verb. Arguments not used so far are still listed after the loop.
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[i];
    // `%%` is handled before the argument check, as it uses none.
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next >= args.size()) {
      out += fmt::format("%!{}(MISSING)", verb);
      continue;
    }
    // The argument counts as used even if the verb then doesn't fit, so later verbs stay matched
    // with theirs.
    const Value& a = args[next++];
    std::string piece;
    // A minus flag cancels zero padding, since the fill then goes on the right.
    if (!formatOne(piece, verb, a, plus, sharp, space, zero && !minus, width, prec)) {
      std::string shown;
      AppendValue(a, shown);
      out += fmt::format("%!{}({}={})", verb, KindName(a), shown);
      continue;
    }
    std::size_t runes = 0;
    // Continuation bytes of UTF-8 have the form 10xxxxxx and aren't counted, so the width is in
    // characters: `é` takes two bytes but counts as one.
    for (std::size_t k = 0; k < piece.size(); ++k)
      if ((static_cast<unsigned char>(piece[k]) & 0xC0) != 0x80) ++runes;
    if (width > 0 && runes < static_cast<std::size_t>(width)) {
      std::size_t pad = static_cast<std::size_t>(width) - runes;
      // `%-5d` of 42 gives the number and three spaces; without the minus the spaces come first.
      if (minus)
        piece.append(pad, ' ');
      else
        piece.insert(0, pad, ' ');
    }
    out += piece;
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += KindName(args[k]);
      out.push_back('=');
      AppendValue(args[k], out);
    }
    out.push_back(')');
  }
  return out;
}

}  // namespace tmpl::detail
