// The evaluator: walks an escaped instance over the data, evaluating pipelines, calling
// the built-in functions and the records' methods, and writing escaped output in chunks.
// A failure unwinds with ExecFailure to Run, which turns it into the error value.
#include "lib/tmpl/detail/exec.h"

#include <fmt/format.h>

#include <boost/container/small_vector.hpp>

#include <charconv>
#include <cmath>
#include <cstring>

#include "lib/text/text.h"

namespace tmpl::detail {
namespace {

using Kind = Access::Kind;
using Values = boost::container::small_vector<Value, 4>;

struct ExecFailure {
  std::string message;
};

enum class Flow { Normal, Break, Continue };

constexpr int kMaxDepth = 1000;

// Output on its way to the writer: appends are plain copies into a block, which goes to
// the writer whenever it fills (and at the end), so the writer sees chunks of about a block.
class Output {
 public:
  static constexpr std::size_t kBlock = 8192;

  explicit Output(Writer& w) : w_(w), block_(kBlock) { reset(); }

  // Room for `n` bytes at the returned position; Commit says where the written bytes end.
  char* Reserve(std::size_t n) {
    if (n > static_cast<std::size_t>(end_ - pos_)) makeRoom(n);
    return pos_;
  }
  void Commit(char* end) { pos_ = end; }

  void Append(std::string_view s) {
    if (s.empty()) return;
    if (s.size() >= kBlock) {  // a big text goes straight through
      Flush();
      w_.Write(s);
      return;
    }
    char* at = Reserve(s.size());
    std::memcpy(at, s.data(), s.size());
    pos_ = at + s.size();
  }

  // `s` escaped for HTML text, in pieces that fit a block.
  void AppendHTML(std::string_view s) {
    constexpr std::size_t kPiece = kBlock / 8;
    for (; s.size() > kPiece; s.remove_prefix(kPiece))
      pos_ = EscapeHTML(s.substr(0, kPiece), Reserve(HTMLRoom(kPiece)));
    pos_ = EscapeHTML(s, Reserve(HTMLRoom(s.size())));
  }

  void Flush() {
    if (pos_ != block_.data()) w_.Write(std::string_view(block_.data(), pos_ - block_.data()));
    reset();
  }

 private:
  void reset() {
    pos_ = block_.data();
    end_ = pos_ + block_.size();
  }
  void makeRoom(std::size_t n) {
    Flush();
    if (n > block_.size()) {
      block_.resize(n);
      reset();
    }
  }

  Writer& w_;
  std::vector<char> block_;
  char* pos_;
  char* end_;
};

bool truth(const Value& v) {
  switch (Access::KindOf(v)) {
    case Kind::Nil:
      return false;
    case Kind::Bool:
      return Access::AsBool(v);
    case Kind::Int:
      return Access::AsInt(v) != 0;
    case Kind::Uint:
      return Access::AsUint(v) != 0;
    case Kind::Float:
      return Access::AsFloat(v) != 0;
    case Kind::String:
    case Kind::URL:
      return !Access::AsText(v).empty();
    case Kind::List:
    case Kind::Map:
      return Access::OpsOf(v)->len(Access::Pointer(v)) != 0;
    case Kind::Record:
      return true;
  }
  return false;
}

template <class N>
void appendNumber(N n, std::string& out) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// Shortest digits that read back as `f`, written in fixed notation unless the decimal
// exponent is below -4 or at least `threshold`.
void appendFloat(double f, std::string& out, int threshold) {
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
    out += fmt::format("e{}{:02d}", exp < 0 ? '-' : '+', std::abs(exp));
  } else if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  } else {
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

struct EachContext {
  std::string* out;
  bool first;
  void (*item)(std::string&, const Value&, const Value&);
};

// fmt's %v.
void appendValue(const Value& v, std::string& out) {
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
      appendFloat(Access::AsFloat(v), out, 21);
      return;
    case Kind::String:
    case Kind::URL:
      out += Access::AsText(v);
      return;
    case Kind::List: {
      const Ops* ops = Access::OpsOf(v);
      const void* p = Access::Pointer(v);
      out.push_back('[');
      for (std::size_t i = 0, n = ops->len(p); i < n; ++i) {
        if (i) out.push_back(' ');
        appendValue(ops->at(p, i), out);
      }
      out.push_back(']');
      return;
    }
    case Kind::Map: {
      EachContext ctx{&out, true, [](std::string& o, const Value& k, const Value& e) {
                        appendValue(k, o);
                        o.push_back(':');
                        appendValue(e, o);
                      }};
      out += "map[";
      Access::OpsOf(v)->each(Access::Pointer(v), &ctx, [](void* c, const Value& k, const Value& e) {
        auto* x = static_cast<EachContext*>(c);
        if (!x->first) x->out->push_back(' ');
        x->first = false;
        x->item(*x->out, k, e);
        return true;
      });
      out.push_back(']');
      return;
    }
    case Kind::Record: {
      const Ops* ops = Access::OpsOf(v);
      if (ops->print) {
        ops->print(Access::Pointer(v), out);
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const Member& m : ops->members()) {
        if (!m.get || m.embedded) continue;
        if (!first) out.push_back(' ');
        first = false;
        appendValue(m.get(Access::Pointer(v)), out);
      }
      out.push_back('}');
      return;
    }
  }
}

void appendJSValue(const Value& v, std::string& out);

void appendJSString(std::string_view s, std::string& out) {
  out.push_back('"');
  EscapeJSString(s, out);
  out.push_back('"');
}

void appendJSValue(const Value& v, std::string& out) {
  switch (Access::KindOf(v)) {
    case Kind::Nil:
      out += " null ";
      return;
    case Kind::Bool:
    case Kind::Int:
    case Kind::Uint:
      out.push_back(' ');
      appendValue(v, out);
      out.push_back(' ');
      return;
    case Kind::Float:
      if (!std::isfinite(Access::AsFloat(v))) {
        out += " null ";
        return;
      }
      out.push_back(' ');
      appendValue(v, out);
      out.push_back(' ');
      return;
    case Kind::String:
    case Kind::URL:
      appendJSString(Access::AsText(v), out);
      return;
    case Kind::List: {
      const Ops* ops = Access::OpsOf(v);
      const void* p = Access::Pointer(v);
      out.push_back('[');
      for (std::size_t i = 0, n = ops->len(p); i < n; ++i) {
        if (i) out.push_back(',');
        appendJSValue(ops->at(p, i), out);
      }
      out.push_back(']');
      return;
    }
    case Kind::Map: {
      EachContext ctx{&out, true, [](std::string& o, const Value& k, const Value& e) {
                        std::string key;
                        appendValue(k, key);
                        appendJSString(key, o);
                        o.push_back(':');
                        appendJSValue(e, o);
                      }};
      out.push_back('{');
      Access::OpsOf(v)->each(Access::Pointer(v), &ctx, [](void* c, const Value& k, const Value& e) {
        auto* x = static_cast<EachContext*>(c);
        if (!x->first) x->out->push_back(',');
        x->first = false;
        x->item(*x->out, k, e);
        return true;
      });
      out.push_back('}');
      return;
    }
    case Kind::Record: {
      const Ops* ops = Access::OpsOf(v);
      if (ops->print) {
        std::string s;
        ops->print(Access::Pointer(v), s);
        appendJSString(s, out);
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const Member& m : ops->members()) {
        if (!m.get || m.embedded) continue;
        if (!first) out.push_back(',');
        first = false;
        appendJSString(m.name, out);
        out.push_back(':');
        appendJSValue(m.get(Access::Pointer(v)), out);
      }
      out.push_back('}');
      return;
    }
  }
}

bool isText(const Value& v) {
  Kind k = Access::KindOf(v);
  return k == Kind::String || k == Kind::URL;
}

// fmt.Sprint: blanks between operands when neither is text.
std::string sprint(std::span<const Value> args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0 && !isText(args[i]) && !isText(args[i - 1])) out.push_back(' ');
    appendValue(args[i], out);
  }
  return out;
}

// The comparison class of a basic value.
enum class Cmp { Nil, Bool, Integer, Float, Text, Other };
Cmp cmpClass(const Value& v) {
  switch (Access::KindOf(v)) {
    case Kind::Nil:
      return Cmp::Nil;
    case Kind::Bool:
      return Cmp::Bool;
    case Kind::Int:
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

// -1, 0, 1 for two integers of either signedness.
int compareIntegers(const Value& a, const Value& b) {
  bool as = Access::KindOf(a) == Kind::Int, bs = Access::KindOf(b) == Kind::Int;
  if (as && bs)
    return Access::AsInt(a) < Access::AsInt(b) ? -1 : Access::AsInt(a) > Access::AsInt(b);
  if (as && Access::AsInt(a) < 0) return -1;
  if (bs && Access::AsInt(b) < 0) return 1;
  std::uint64_t x = as ? static_cast<std::uint64_t>(Access::AsInt(a)) : Access::AsUint(a);
  std::uint64_t y = bs ? static_cast<std::uint64_t>(Access::AsInt(b)) : Access::AsUint(b);
  return x < y ? -1 : x > y;
}

class Exec {
 public:
  Exec(Writer& w, const Functions& functions) : out_(w), functions_(functions) {}

  void Run(const Instance& inst, const Value& data) {
    cur_ = &inst;
    vars_.push_back({"$", data});
    walk(inst, inst.tree->root, data);
  }

  void Flush() { out_.Flush(); }

  std::string Located(const std::string& message) const {
    const Tree* t = cur_->tree;
    if (loc_)
      return fmt::format("template: {}:{}:{}: executing \"{}\" at <{}>: {}", t->parseName,
                         loc_->line, loc_->col, t->name, loc_->source, message);
    return fmt::format("template: {}: executing \"{}\": {}", t->parseName, t->name, message);
  }

 private:
  [[noreturn]] void fail(std::string message) { throw ExecFailure{std::move(message)}; }

  Flow walk(const Instance& inst, const NodeList& list, const Value& dot) {
    for (const Node& n : list) {
      // Text and actions first, by plain tests: they alternate row after row, which a
      // jump table would predict badly.
      if (n.kind == NodeKind::Text) {
        const Slot& s = inst.slots[static_cast<std::size_t>(n.slot)];
        out_.Append(s.rewritten ? s.text : n.text);
        continue;
      }
      if (n.kind == NodeKind::Action) {
        action(inst, n, dot);
        continue;
      }
      switch (n.kind) {
        case NodeKind::Text:
        case NodeKind::Action:
          break;
        case NodeKind::If:
        case NodeKind::With: {
          std::size_t mark = vars_.size();
          Value v = pipeline(*n.pipe, dot, true);
          Flow f;
          if (truth(v))
            f = walk(inst, n.list, n.kind == NodeKind::With ? v : dot);
          else
            f = walk(inst, n.elseList, dot);
          vars_.resize(mark);
          if (f != Flow::Normal) return f;
          break;
        }
        case NodeKind::Range: {
          Flow f = range(inst, n, dot);
          if (f != Flow::Normal) return f;
          break;
        }
        case NodeKind::Template:
          call(inst, n, dot);
          break;
        case NodeKind::Break:
          return Flow::Break;
        case NodeKind::Continue:
          return Flow::Continue;
      }
    }
    return Flow::Normal;
  }

  void action(const Instance& inst, const Node& n, const Value& dot) {
    const Plan& plan = inst.slots[static_cast<std::size_t>(n.slot)].plan;
    if (n.field && Access::KindOf(dot) == Kind::Record) {  // {{.Name}}: the common case
      const Member* m = lookup(Access::OpsOf(dot), *n.field);
      if (m && m->text && isHTMLText(plan)) return out_.AppendHTML(m->text(Access::Pointer(dot)));
      if (m && m->get) {
        Value v = m->get(Access::Pointer(dot));
        return emit(Access::Inherit(v, dot), plan);
      }
    }
    Value v = pipeline(*n.pipe, dot, true);
    if (n.pipe->decl.empty()) emit(v, plan);
  }

  void call(const Instance& inst, const Node& n, const Value& dot) {
    const Instance* callee = inst.slots[static_cast<std::size_t>(n.slot)].call;
    Value newDot = n.pipe ? pipeline(*n.pipe, dot, false) : Value();
    if (depth_ >= kMaxDepth) fail(fmt::format("exceeded maximum template depth ({})", kMaxDepth));
    ++depth_;
    std::size_t mark = vars_.size();
    std::size_t savedBase = std::exchange(varBase_, mark);
    const Instance* savedCur = std::exchange(cur_, callee);
    vars_.push_back({"$", newDot});
    walk(*callee, callee->tree->root, newDot);
    vars_.resize(mark);
    varBase_ = savedBase;
    cur_ = savedCur;
    --depth_;
  }

  struct RangeState {
    Exec* self;
    const Instance* inst;
    const Node* node;
    std::size_t mark;
    bool any = false;
  };

  // One iteration; false when the loop breaks.
  bool iterate(RangeState& st, const Value& key, const Value& elem) {
    st.any = true;
    const auto& decl = st.node->pipe->decl;
    if (decl.size() == 1) {
      vars_[st.mark].second = elem;
    } else if (decl.size() == 2) {
      vars_[st.mark].second = key;
      vars_[st.mark + 1].second = elem;
    }
    Flow f = walk(*st.inst, st.node->list, elem);
    if (vars_.size() != st.mark + decl.size()) vars_.resize(st.mark + decl.size());
    return f != Flow::Break;
  }

  Flow range(const Instance& inst, const Node& n, const Value& dot) {
    std::size_t mark = vars_.size();
    Value v = pipeline(*n.pipe, dot, false);
    for (const std::string& name : n.pipe->decl) vars_.push_back({name, Value()});
    RangeState st{this, &inst, &n, mark};
    switch (Access::KindOf(v)) {
      case Kind::Nil:
        break;
      case Kind::List: {
        const Ops* ops = Access::OpsOf(v);
        const void* p = Access::Pointer(v);
        bool indexed = n.pipe->decl.size() == 2;
        for (std::size_t i = 0, len = ops->len(p); i < len; ++i) {
          Value e = ops->at(p, i);
          Value key = indexed ? Access::Int(static_cast<std::int64_t>(i)) : Value();
          if (!iterate(st, key, Access::Inherit(e, v))) break;
        }
        break;
      }
      case Kind::Map: {
        struct Ctx {
          RangeState* st;
          const Value* map;
        } ctx{&st, &v};
        Access::OpsOf(v)->each(Access::Pointer(v), &ctx,
                               [](void* c, const Value& k, const Value& e) {
                                 auto* x = static_cast<Ctx*>(c);
                                 Value key = k, elem = e;
                                 Access::Inherit(key, *x->map);
                                 Access::Inherit(elem, *x->map);
                                 return x->st->self->iterate(*x->st, key, elem);
                               });
        break;
      }
      default: {
        std::string shown;
        appendValue(v, shown);
        fail(fmt::format("range can't iterate over {}", shown));
      }
    }
    vars_.resize(mark);
    if (!st.any) return walk(inst, n.elseList, dot);
    return Flow::Normal;
  }

  Value pipeline(const Pipeline& p, const Value& dot, bool declare) {
    if (p.cmds.size() == 1 && p.decl.empty()) return command(p.cmds[0], dot, nullptr);
    Value v;
    bool piped = false;
    for (const Command& c : p.cmds) {
      Value next = command(c, dot, piped ? &v : nullptr);
      v = std::move(next);
      piped = true;
    }
    if (declare) {
      for (const std::string& name : p.decl) {
        if (p.isAssign)
          variable(name) = v;
        else
          vars_.push_back({name, v});
      }
    }
    return v;
  }

  Value& variable(std::string_view name) {
    for (std::size_t i = vars_.size(); i > varBase_; --i)
      if (vars_[i - 1].first == name) return vars_[i - 1].second;
    fail(fmt::format("undefined variable: {}", name));
  }

  void noArgs(const Command& c, std::span<const Arg> rest, const Value* final) {
    if (!rest.empty() || final)
      fail(fmt::format("can't give argument to non-function {}",
                       c.source.substr(0, c.source.find(' '))));
  }

  Value command(const Command& c, const Value& dot, const Value* final) {
    loc_ = &c;
    const Arg& first = c.args[0];
    std::span<const Arg> rest(c.args.data() + 1, c.args.size() - 1);
    switch (first.kind) {
      case ArgKind::Function:
        return function(first, rest, final, dot);
      case ArgKind::Field:
        if (!final && !c.constants.empty() && first.fields.size() == 1 &&
            Access::KindOf(dot) == Kind::Record) {
          // `.HasClass "1A"`: the arguments are ready, no need to evaluate them.
          const Member* m = lookup(Access::OpsOf(dot), first.fields[0]);
          if (m && m->call && m->arity == c.constants.size()) return method(*m, dot, c.constants);
        }
        return chain(dot, first.fields, rest, final, dot);
      case ArgKind::Variable: {
        Value v = variable(first.variable);
        if (first.fields.empty()) {
          noArgs(c, rest, final);
          return v;
        }
        return chain(v, first.fields, rest, final, dot);
      }
      case ArgKind::Pipe: {
        Value v = pipeline(*first.pipe, dot, true);
        loc_ = &c;
        if (first.fields.empty()) {
          noArgs(c, rest, final);
          return v;
        }
        return chain(v, first.fields, rest, final, dot);
      }
      case ArgKind::Dot:
        noArgs(c, rest, final);
        return dot;
      case ArgKind::Nil:
        fail("nil is not a command");
      case ArgKind::Constant:
        noArgs(c, rest, final);
        return first.constant;
    }
    return Value();
  }

  Value arg(const Arg& a, const Value& dot) {
    switch (a.kind) {
      case ArgKind::Dot:
        return dot;
      case ArgKind::Nil:
        return Value();
      case ArgKind::Constant:
        return a.constant;
      case ArgKind::Field:
        return chain(dot, a.fields, {}, nullptr, dot);
      case ArgKind::Variable: {
        Value v = variable(a.variable);
        return a.fields.empty() ? v : chain(v, a.fields, {}, nullptr, dot);
      }
      case ArgKind::Pipe: {
        const Command* saved = loc_;
        Value v = pipeline(*a.pipe, dot, true);
        loc_ = saved;
        return a.fields.empty() ? v : chain(v, a.fields, {}, nullptr, dot);
      }
      case ArgKind::Function:
        return function(a, {}, nullptr, dot);
    }
    return Value();
  }

  Value chain(const Value& receiver, const std::vector<FieldName>& fields,
              std::span<const Arg> args, const Value* final, const Value& dot) {
    if (fields.size() == 1) return field(receiver, fields[0], args, final, dot);
    Value cur = receiver;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      bool last = i + 1 == fields.size();
      Value next =
          field(cur, fields[i], last ? args : std::span<const Arg>(), last ? final : nullptr, dot);
      cur = std::move(next);
    }
    return cur;
  }

  // The member of a record type called `f`, or null. The cache is shared by every worker
  // running the template: release and acquire make the member table that one worker built
  // visible to another that only reads the cached pointer.
  static const Member* lookup(const Ops* ops, const FieldName& f) {
    const Member* m = f.last.load(std::memory_order_acquire);
    if (m && m->owner == ops) return m;
    for (const Member& c : ops->members()) {
      if (c.name == f.name) {
        f.last.store(&c, std::memory_order_release);
        return &c;
      }
    }
    return nullptr;
  }

  Value field(const Value& recv, const FieldName& f, std::span<const Arg> args, const Value* final,
              const Value& dot) {
    bool hasArgs = !args.empty() || final;
    std::string_view name = f.name;
    switch (Access::KindOf(recv)) {
      case Kind::Record: {
        const void* p = Access::Pointer(recv);
        if (const Member* found = lookup(Access::OpsOf(recv), f)) {
          const Member& m = *found;
          if (m.get) {
            if (hasArgs) fail(fmt::format("{} is not a method but has arguments", name));
            Value v = m.get(p);
            return Access::Inherit(v, recv);
          }
          Values vals;
          for (const Arg& a : args) vals.push_back(arg(a, dot));
          if (final) vals.push_back(*final);
          if (vals.size() != m.arity)
            fail(fmt::format("wrong number of args for {}: want {} got {}", name, m.arity,
                             vals.size()));
          return method(m, recv, std::span<const Value>(vals.data(), vals.size()));
        }
        break;
      }
      case Kind::Map: {
        if (hasArgs) fail(fmt::format("{} is not a method but has arguments", name));
        Value out;
        std::string err;
        if (!Access::OpsOf(recv)->index(Access::Pointer(recv), Access::Text(name), out, err)) break;
        return Access::Inherit(out, recv);
      }
      case Kind::Nil:
        fail(fmt::format("nil pointer evaluating <nil>.{}", name));
      default:
        break;
    }
    fail(fmt::format("can't evaluate field {} in type {}", name, KindName(recv)));
  }

  Value method(const Member& m, const Value& recv, std::span<const Value> args) {
    Value out;
    std::string err;
    switch (m.call(Access::Pointer(recv), args, out, err)) {
      case CallStatus::Ok:
        Access::Inherit(out, recv);
        return out;
      case CallStatus::BadArgs:
        fail(err);
      case CallStatus::Failed:
        fail(fmt::format("error calling {}: {}", m.name, err));
    }
    return out;
  }

  void need(std::string_view fn, std::size_t got, std::size_t want, bool atLeast = false) {
    if (atLeast ? got >= want : got == want) return;
    fail(fmt::format("wrong number of args for {}: want {}{} got {}", fn,
                     atLeast ? "at least " : "", want, got));
  }

  Value function(const Arg& fn, std::span<const Arg> args, const Value* final, const Value& dot) {
    Func f = fn.func;
    if (f == Func::And || f == Func::Or) {
      const char* fn = f == Func::And ? "and" : "or";
      need(fn, args.size() + (final ? 1 : 0), 1, true);
      Value v;
      for (const Arg& a : args) {
        v = arg(a, dot);
        if (truth(v) != (f == Func::And)) return v;
      }
      return final ? *final : v;
    }
    Values vals;
    for (const Arg& a : args) vals.push_back(arg(a, dot));
    if (final) vals.push_back(*final);
    std::span<const Value> vs(vals.data(), vals.size());
    switch (f) {
      case Func::Call:
        return call(fn.funcName, vs);
      case Func::Not:
        need("not", vs.size(), 1);
        return Access::Bool(!truth(vs[0]));
      case Func::Len:
        need("len", vs.size(), 1);
        return Access::Int(static_cast<std::int64_t>(length(vs[0])));
      case Func::Index:
        need("index", vs.size(), 1, true);
        return index(vs);
      case Func::Eq: {
        need("eq", vs.size(), 2, true);
        for (std::size_t i = 1; i < vs.size(); ++i)
          if (equal(vs[0], vs[i])) return Access::Bool(true);
        return Access::Bool(false);
      }
      case Func::Ne:
        need("ne", vs.size(), 2);
        return Access::Bool(!equal(vs[0], vs[1]));
      case Func::Lt:
        need("lt", vs.size(), 2);
        return Access::Bool(less(vs[0], vs[1]));
      case Func::Le:
        need("le", vs.size(), 2);
        return Access::Bool(!less(vs[1], vs[0]));
      case Func::Gt:
        need("gt", vs.size(), 2);
        return Access::Bool(less(vs[1], vs[0]));
      case Func::Ge:
        need("ge", vs.size(), 2);
        return Access::Bool(!less(vs[0], vs[1]));
      case Func::Print:
        return Access::OwnedText(sprint(vs));
      case Func::Println: {
        std::string out;
        for (std::size_t i = 0; i < vs.size(); ++i) {
          if (i) out.push_back(' ');
          appendValue(vs[i], out);
        }
        out.push_back('\n');
        return Access::OwnedText(std::move(out));
      }
      case Func::Printf: {
        need("printf", vs.size(), 1, true);
        std::string_view format;
        std::string err;
        if (!ToText(vs[0], format, err)) fail(err);
        return Access::OwnedText(printf(format, vs.subspan(1)));
      }
      case Func::Html:
      case Func::Js:
      case Func::Urlquery: {
        std::string s =
            vs.size() == 1 && isText(vs[0]) ? std::string(Access::AsText(vs[0])) : sprint(vs);
        std::string out;
        if (f == Func::Html) {
          out = text::HTMLEscape(s);
        } else if (f == Func::Js) {
          EscapeJSFunc(s, out);
        } else {
          EscapeQuery(s, out);
        }
        return Access::OwnedText(std::move(out));
      }
      default:
        return Value();
    }
  }

  Value call(const std::string& name, std::span<const Value> args) {
    auto it = functions_.find(name);
    if (it == functions_.end()) fail(fmt::format("function \"{}\" not given to this run", name));
    base::Result<Value> v = it->second(args);
    if (!v) fail(fmt::format("error calling {}: {}", name, v.error().Message()));
    return std::move(*v);
  }

  std::size_t length(const Value& v) {
    switch (Access::KindOf(v)) {
      case Kind::Nil:
        return 0;  // an absent list
      case Kind::String:
      case Kind::URL:
        return Access::AsText(v).size();
      case Kind::List:
      case Kind::Map:
        return Access::OpsOf(v)->len(Access::Pointer(v));
      default:
        fail(fmt::format("len of type {}", KindName(v)));
    }
  }

  Value index(std::span<const Value> vs) {
    Value cur = vs[0];
    for (const Value& key : vs.subspan(1)) {
      switch (Access::KindOf(cur)) {
        case Kind::Nil:
          return Value();  // an absent map has no entries
        case Kind::List:
        case Kind::String:
        case Kind::URL: {
          std::int64_t i;
          std::string err;
          if (cmpClass(key) != Cmp::Integer)
            fail(fmt::format("cannot index slice/array with type {}", KindName(key)));
          if (!ToInt(key, i, err)) fail(err);
          std::size_t len = length(cur);
          if (i < 0 || static_cast<std::uint64_t>(i) >= len)
            fail(fmt::format("index out of range: {}", i));
          Value next;
          if (Access::KindOf(cur) == Kind::List)
            next = Access::OpsOf(cur)->at(Access::Pointer(cur), static_cast<std::size_t>(i));
          else
            next = Access::Int(
                static_cast<unsigned char>(Access::AsText(cur)[static_cast<std::size_t>(i)]));
          Access::Inherit(next, cur);
          cur = std::move(next);
          break;
        }
        case Kind::Map: {
          Value next;
          std::string err;
          if (!Access::OpsOf(cur)->index(Access::Pointer(cur), key, next, err)) fail(err);
          Access::Inherit(next, cur);
          cur = std::move(next);
          break;
        }
        default:
          fail(fmt::format("can't index item of type {}", KindName(cur)));
      }
    }
    return cur;
  }

  bool equal(const Value& a, const Value& b) {
    Cmp ca = cmpClass(a), cb = cmpClass(b);
    if (ca == Cmp::Other || cb == Cmp::Other) fail("non-comparable type");
    if (ca == Cmp::Nil || cb == Cmp::Nil) return ca == cb;
    if (ca != cb) fail("incompatible types for comparison");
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

  bool less(const Value& a, const Value& b) {
    Cmp ca = cmpClass(a), cb = cmpClass(b);
    if (ca == Cmp::Nil || ca == Cmp::Bool || ca == Cmp::Other || cb == Cmp::Nil ||
        cb == Cmp::Bool || cb == Cmp::Other)
      fail("invalid type for comparison");
    if (ca != cb) fail("incompatible types for comparison");
    switch (ca) {
      case Cmp::Integer:
        return compareIntegers(a, b) < 0;
      case Cmp::Float:
        return Access::AsFloat(a) < Access::AsFloat(b);
      default:
        return Access::AsText(a) < Access::AsText(b);
    }
  }

  // fmt.Sprintf for the verbs templates use.
  std::string printf(std::string_view format, std::span<const Value> args) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
      char c = format[i];
      if (c != '%') {
        out.push_back(c);
        continue;
      }
      bool minus = false, plus = false, sharp = false, space = false, zero = false;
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
        if (!number(prec)) prec = 0;
      }
      if (i >= format.size()) {
        out += "%!(NOVERB)";
        break;
      }
      char verb = format[i];
      if (verb == '%') {
        out.push_back('%');
        continue;
      }
      if (next >= args.size()) {
        out += fmt::format("%!{}(MISSING)", verb);
        continue;
      }
      const Value& a = args[next++];
      std::string piece;
      if (!formatOne(piece, verb, a, plus, sharp, space, zero && !minus, width, prec)) {
        std::string shown;
        appendValue(a, shown);
        out += fmt::format("%!{}({}={})", verb, KindName(a), shown);
        continue;
      }
      std::size_t runes = 0;
      for (std::size_t k = 0; k < piece.size(); ++k)
        if ((static_cast<unsigned char>(piece[k]) & 0xC0) != 0x80) ++runes;
      if (width > 0 && runes < static_cast<std::size_t>(width)) {
        std::size_t pad = static_cast<std::size_t>(width) - runes;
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
        appendValue(args[k], out);
      }
      out.push_back(')');
    }
    return out;
  }

  // One verb; false when the verb does not fit the value. Width is applied by the caller
  // except where zero padding needs the number's own formatting.
  bool formatOne(std::string& out, char verb, const Value& a, bool plus, bool sharp, bool space,
                 bool zero, int width, int prec) {
    Cmp cls = cmpClass(a);
    std::string spec = "{:";
    if (plus)
      spec += '+';
    else if (space)
      spec += ' ';
    if (sharp) spec += '#';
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
        if (cls == Cmp::Integer && (plus || zero)) return integer("d");
        appendValue(a, out);
        return true;
      case 's':
        if (cls == Cmp::Integer || cls == Cmp::Float || cls == Cmp::Bool) return false;
        appendValue(a, out);
        if (prec >= 0) {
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

  // True when integers come out of every step of `plan` as they went in (digits and "-"
  // are plain in HTML text, attribute values and URLs), so they can skip the steps.
  static bool keepsIntegers(const Plan& plan) {
    for (std::size_t i = 0; i < plan.count; ++i) {
      Esc e = plan.steps[i];
      if (e != Esc::Html && e != Esc::HtmlNospace && e != Esc::UrlFilter &&
          e != Esc::UrlNormalize && e != Esc::UrlEscape)
        return false;
    }
    return true;
  }

  // Element text and quoted attribute values.
  static bool isHTMLText(const Plan& plan) { return plan.count == 1 && plan.steps[0] == Esc::Html; }

  // Writes `v` escaped for its context.
  void emit(const Value& v, const Plan& plan) {
    Kind k = Access::KindOf(v);
    if ((k == Kind::String || k == Kind::URL) && isHTMLText(plan))
      return out_.AppendHTML(Access::AsText(v));
    if ((k == Kind::Int || k == Kind::Uint) && keepsIntegers(plan)) return appendInteger(v);
    emitThroughSteps(v, plan);
  }

  void appendInteger(const Value& v) {
    constexpr std::size_t kDigits = 24;
    char* at = out_.Reserve(kDigits);
    out_.Commit(Access::KindOf(v) == Kind::Int
                    ? std::to_chars(at, at + kDigits, Access::AsInt(v)).ptr
                    : std::to_chars(at, at + kDigits, Access::AsUint(v)).ptr);
  }

  // Writes `v` through the escaping steps of `plan`, one after the other.
  void emitThroughSteps(const Value& v, const Plan& plan) {
    if (plan.count > 0 && plan.steps[0] == Esc::Elide) return;
    Kind k = Access::KindOf(v);
    std::size_t step = 0;
    std::string_view s;
    if (plan.count > 0 && plan.steps[0] == Esc::JsVal) {
      scratch_[0].clear();
      appendJSValue(v, scratch_[0]);
      s = scratch_[0];
      step = 1;
    } else if (k == Kind::String || k == Kind::URL) {
      s = Access::AsText(v);
    } else if (k != Kind::Nil) {  // absent values print nothing
      scratch_[0].clear();
      appendValue(v, scratch_[0]);
      s = scratch_[0];
    }
    // The steps go through the scratch texts, but a last HTML step (element text, quoted
    // attribute values) escapes straight into the output.
    std::size_t last = plan.count;
    bool htmlLast = last > step && plan.steps[last - 1] == Esc::Html;
    if (htmlLast) --last;
    int which = 1;
    for (; step < last; ++step) {
      Esc e = plan.steps[step];
      if (e == Esc::UrlFilter) {
        if (k != Kind::URL && !URLAllowed(s)) s = kURLFailsafe;
        continue;
      }
      if (e == Esc::CssValueFilter) {
        if (!CSSValueAllowed(s)) s = kFailsafe;
        continue;
      }
      if (e == Esc::NameFilter) {
        name_ = FilterName(s);
        s = name_.empty() ? kFailsafe : std::string_view(name_);
        continue;
      }
      std::string& dst = scratch_[which];
      dst.clear();
      switch (e) {
        case Esc::Html:
          EscapeHTML(s, dst);
          break;
        case Esc::HtmlNospace:
          EscapeHTMLNospace(s, dst);
          break;
        case Esc::UrlNormalize:
          NormalizeURL(s, dst);
          break;
        case Esc::UrlEscape:
          EscapeURL(s, dst);
          break;
        case Esc::JsStr:
          EscapeJSString(s, dst);
          break;
        case Esc::JsRegexp:
          EscapeJSRegexp(s, dst);
          break;
        case Esc::CssEscape:
          EscapeCSS(s, dst);
          break;
        default:
          break;
      }
      s = dst;
      which = which == 1 ? 2 : 1;
    }
    if (htmlLast)
      out_.AppendHTML(s);
    else
      out_.Append(s);
  }

  Output out_;
  const Functions& functions_;
  std::string scratch_[3];
  std::string name_;
  std::vector<std::pair<std::string_view, Value>> vars_;
  std::size_t varBase_ = 0;
  const Instance* cur_ = nullptr;
  const Command* loc_ = nullptr;
  int depth_ = 0;
};

}  // namespace

base::Error Run(const Instance& inst, Writer& out, const Value& data, const Functions& functions) {
  Exec e(out, functions);
  try {
    e.Run(inst, data);
  } catch (const ExecFailure& f) {
    e.Flush();
    return base::Error(e.Located(f.message));
  }
  e.Flush();
  return {};
}

}  // namespace tmpl::detail
