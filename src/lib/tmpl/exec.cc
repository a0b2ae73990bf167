// The evaluator: walks an escaped instance over the data, evaluating pipelines, calling
// the built-in functions and the records' methods, and writing escaped output in chunks.
// A failure unwinds with ExecFailure to Run, which turns it into the error value.
#include "lib/tmpl/detail/exec.h"

#include <fmt/format.h>

#include <boost/container/small_vector.hpp>

#include <charconv>
#include <cstring>

#include "lib/text/text.h"
#include "lib/tmpl/detail/builtins.h"
#include "lib/tmpl/detail/format.h"

namespace tmpl::detail {
namespace {

using Kind = Access::Kind;
using Values = boost::container::small_vector<Value, 4>;

// Tells walk's callers how a node list ended. Break and Continue stop the current list at once and
// pass up through if and with until iterate, which ends the round, or the loop for Break.
enum class Flow { Normal, Break, Continue };

// Bounds recursion among templates, so one that calls itself without end fails with a message
// before it can exhaust the stack.
constexpr int kMaxDepth = 1000;

// Output on its way to the writer: appends are plain copies into a block, which goes to
// the writer whenever it fills (and at the end), so the writer sees chunks of about a block.
class Output {
 public:
  // Both the usual block size and the length from which Append skips the block. A block enlarged
  // by makeRoom keeps its larger size, so chunks can exceed this.
  static constexpr std::size_t kBlock = 8192;

  explicit Output(Writer& w) : w_(w), block_(kBlock) { reset(); }

  // Room for `n` bytes at the returned position; Commit says where the written bytes end.
  char* Reserve(std::size_t n) {
    // The returned pointer stays valid only until the next Reserve or Flush, since makeRoom may
    // empty or reallocate the block. Bytes written there count only once pos_ has moved past them.
    if (n > static_cast<std::size_t>(end_ - pos_)) makeRoom(n);
    return pos_;
  }
  void Commit(char* end) { pos_ = end; }

  void Append(std::string_view s) {
    if (s.empty()) return;
    if (s.size() >= kBlock) {  // a big text goes straight through
      // What is already in the block precedes `s`, so it must reach the writer first or the output
      // would come out of order.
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
    // Escaping can lengthen text, so room is reserved for the worst case of one piece at a time
    // rather than of the whole text. A 2500-byte text goes in as pieces of 1024, 1024 and 452
    // bytes.
    constexpr std::size_t kPiece = kBlock / 8;
    for (; s.size() > kPiece; s.remove_prefix(kPiece))
      pos_ = text::HTMLEscape(s.substr(0, kPiece), Reserve(text::HTMLEscapeRoom(kPiece)));
    pos_ = text::HTMLEscape(s, Reserve(text::HTMLEscapeRoom(s.size())));
  }

  void Flush() {
    // An empty block is not written, so flushing twice in a row makes no empty write.
    if (pos_ != block_.data()) w_.Write(std::string_view(block_.data(), pos_ - block_.data()));
    reset();
  }

 private:
  void reset() {
    pos_ = block_.data();
    end_ = pos_ + block_.size();
  }
  void makeRoom(std::size_t n) {
    // The flush comes before the resize so that no pending bytes are involved when the block
    // grows.
    Flush();
    if (n > block_.size()) {
      block_.resize(n);
      // The resize may move the block, which would leave pos_ and end_ pointing into freed memory.
      reset();
    }
  }

  Writer& w_;
  std::vector<char> block_;
  // The next free byte, with pos_ at or before end_. The bytes from the start of block_ up to here
  // are pending.
  char* pos_;
  char* end_;
};

// State of one run. walk goes through the nodes and hands each pipeline to pipeline, command and
// the evaluators below them; emit writes the results. Variables live on one stack shared by all
// nested template calls, and cur_ and loc_ follow the evaluation so that a failure can be located
// afterwards.
class Exec {
 public:
  Exec(Writer& w, const Functions& functions) : out_(w), functions_(functions) {}

  void Run(const Instance& inst, const Value& data) {
    cur_ = &inst;
    // `$` sits at the bottom of the stack, so a lookup in the root template finds it unless a
    // later declaration of the same name comes first.
    vars_.push_back({"$", data});
    walk(inst, inst.tree->root, data);
  }

  void Flush() { out_.Flush(); }

  // Meant for use after a failure: the unwinding restores neither cur_ nor loc_, so they still
  // name the template and the command that were running. A failure in `.Name` inside template
  // `row` reads like `template: page:3:7: executing "row" at <.Name>: ...`.
  std::string Located(const std::string& message) const {
    const Tree* t = cur_->tree;
    // loc_ is null until the first command is evaluated; the message then goes without a position.
    if (loc_)
      return fmt::format("template: {}:{}:{}: executing \"{}\" at <{}>: {}", t->parseName,
                         loc_->line, loc_->col, t->name, loc_->source, message);
    return fmt::format("template: {}: executing \"{}\": {}", t->parseName, t->name, message);
  }

 private:
  Flow walk(const Instance& inst, const NodeList& list, const Value& dot) {
    for (const Node& n : list) {
      // Text and actions first, by plain tests: they alternate row after row, which a
      // jump table would predict badly.
      if (n.kind == NodeKind::Text) {
        // The instance's slot, not the node, decides the text, because escaping may have replaced
        // it for this instance.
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
          // Variables declared in the condition are visible in both branches, and the resize below
          // drops them together with those the branch declared.
          std::size_t mark = vars_.size();
          Value v = pipeline(*n.pipe, dot, true);
          Flow f;
          if (Truth(v))
            f = walk(inst, n.list, n.kind == NodeKind::With ? v : dot);
          else
            f = walk(inst, n.elseList, dot);
          vars_.resize(mark);
          // A break or continue inside the branch belongs to an enclosing range, so the rest of
          // this list is skipped. The variables are dropped first, on this path too.
          if (f != Flow::Normal) return f;
          break;
        }
        case NodeKind::Range: {
          // range answers Normal after a break in its own body. Another result can only come from
          // its else list, and is meant for a loop further out.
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
      // Writes the member's text straight into the output without building a Value. It needs a
      // plan of exactly one Html step, as AppendHTML does just that escaping.
      if (m && m->text && isHTMLText(plan)) return out_.AppendHTML(m->text(Access::Pointer(dot)));
      if (m && m->get) {
        Value v = m->get(Access::Pointer(dot));
        return emit(Access::Inherit(v, dot), plan);
      }
    }
    // A name that lookup doesn't find, or a member that has to be called, ends up here, where
    // field calls it or reports the failure.
    Value v = pipeline(*n.pipe, dot, true);
    // A pipeline that declares or assigns variables, such as `$x := .Name`, prints nothing.
    if (n.pipe->decl.empty()) emit(v, plan);
  }

  void call(const Instance& inst, const Node& n, const Value& dot) {
    const Instance* callee = inst.slots[static_cast<std::size_t>(n.slot)].call;
    // The argument is evaluated before varBase_ and cur_ change: it may use the caller's
    // variables, and a failure in it is reported against the caller. Without a pipeline the callee
    // gets nil as its dot.
    Value newDot = n.pipe ? pipeline(*n.pipe, dot, false) : Value();
    // The root template isn't counted, so 1000 calls may be open at once and the next one fails.
    if (depth_ >= kMaxDepth) Fail(fmt::format("exceeded maximum template depth ({})", kMaxDepth));
    ++depth_;
    std::size_t mark = vars_.size();
    // Raising the base hides the caller's variables from the callee, which sees only its own `$`
    // and what it declares.
    std::size_t savedBase = std::exchange(varBase_, mark);
    const Instance* savedCur = std::exchange(cur_, callee);
    vars_.push_back({"$", newDot});
    // The result is ignored: a break never crosses a template call to end a loop in the caller.
    walk(*callee, callee->tree->root, newDot);
    vars_.resize(mark);
    varBase_ = savedBase;
    cur_ = savedCur;
    --depth_;
  }

  // What iterate needs besides key and element. It is one object so that the map's callback, which
  // can't capture anything, can reach it through a pointer.
  struct RangeState {
    Exec* self;
    const Instance* inst;
    const Node* node;
    // Index in vars_ of the first loop variable; with two, the second one follows it.
    std::size_t mark;
    bool any = false;
  };

  // One iteration; false when the loop breaks.
  bool iterate(RangeState& st, const Value& key, const Value& elem) {
    // Set before the body runs, so a loop that breaks in its first round still doesn't run its
    // else list.
    st.any = true;
    const auto& decl = st.node->pipe->decl;
    if (decl.size() == 1) {
      // The loop variables are overwritten in place each round. A single one gets the element, not
      // the key; with two, the key comes first.
      vars_[st.mark].second = elem;
    } else if (decl.size() == 2) {
      vars_[st.mark].second = key;
      vars_[st.mark + 1].second = elem;
    }
    Flow f = walk(*st.inst, st.node->list, elem);
    // Drops what the body declared, so that the next round starts with just the loop variables and
    // the stack doesn't grow with the number of rounds.
    if (vars_.size() != st.mark + decl.size()) vars_.resize(st.mark + decl.size());
    return f != Flow::Break;
  }

  Flow range(const Instance& inst, const Node& n, const Value& dot) {
    std::size_t mark = vars_.size();
    // Evaluated without declaring, because the declared names stand for keys and elements here,
    // not for the whole collection.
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
          // The index is made into a Value only when a second loop variable asks for it.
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
                                 // Copied because the callback gets const references while Inherit
                                 // is applied to both values.
                                 Value key = k, elem = e;
                                 Access::Inherit(key, *x->map);
                                 Access::Inherit(elem, *x->map);
                                 return x->st->self->iterate(*x->st, key, elem);
                               });
        break;
      }
      // Kinds without elements to visit, such as numbers, strings and records, are an error,
      // whereas nil counts as an empty collection.
      default: {
        std::string shown;
        AppendValue(v, shown);
        Fail(fmt::format("range can't iterate over {}", shown));
      }
    }
    // The loop variables go before the else list runs, so it can't see them.
    vars_.resize(mark);
    if (!st.any) return walk(inst, n.elseList, dot);
    return Flow::Normal;
  }

  // Runs the commands from left to right, handing each result to the next one as its last
  // argument: in `.A | f 1`, f gets 1 and then the value of .A. `declare` is false for range and
  // template calls, where the names on the left must not take the pipeline's value. The value is
  // returned even when it is also stored, so if and with can test it.
  Value pipeline(const Pipeline& p, const Value& dot, bool declare) {
    if (p.cmds.size() == 1 && p.decl.empty()) return command(p.cmds[0], dot, nullptr);
    Value v;
    bool piped = false;
    for (const Command& c : p.cmds) {
      // The result goes into a separate variable first, because the command reads `v` through the
      // pointer while it runs.
      Value next = command(c, dot, piped ? &v : nullptr);
      v = std::move(next);
      piped = true;
    }
    if (declare) {
      for (const std::string& name : p.decl) {
        // An assignment changes the variable that exists already, perhaps in an outer block, and
        // so lasts beyond this one. A declaration pushes a new entry, which hides an older one of
        // the same name until it is dropped.
        if (p.isAssign)
          variable(name) = v;
        else
          vars_.push_back({name, v});
      }
    }
    return v;
  }

  Value& variable(std::string_view name) {
    // Searches from the newest entry, so the innermost declaration wins, and stops at varBase_,
    // where the current template's variables begin.
    for (std::size_t i = vars_.size(); i > varBase_; --i)
      if (vars_[i - 1].first == name) return vars_[i - 1].second;
    Fail(fmt::format("undefined variable: {}", name));
  }

  // For values that can't be called, such as dot, constants and bare variables. The message shows
  // the source up to its first space: `$x 1` is reported as `$x`.
  void noArgs(const Command& c, std::span<const Arg> rest, const Value* final) {
    if (!rest.empty() || final)
      Fail(fmt::format("can't give argument to non-function {}",
                       c.source.substr(0, c.source.find(' '))));
  }

  Value command(const Command& c, const Value& dot, const Value* final) {
    // Set before evaluating, so that a failure anywhere below is located at this command.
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
          // With a different number of arguments, or a member that isn't called, the general path
          // below takes over and reports the mismatch.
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
        // The commands of the inner pipeline moved loc_, so it is set back before anything else
        // here can fail.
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
        // nil is accepted as an argument (see arg) but can't stand as a command by itself.
        Fail("nil is not a command");
      case ArgKind::Constant:
        noArgs(c, rest, final);
        return first.constant;
    }
    return Value();
  }

  // Evaluates one argument. Fields and functions in this position get no arguments of their own,
  // and nested pipelines go back through pipeline.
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

  // Follows `.A.B.C` from the receiver, each result being the receiver of the next field. Only the
  // last field gets the arguments and the piped value: in `.A.B 1`, the 1 goes to B. `dot` stays
  // the same throughout, since arguments are evaluated against it and not against the receiver.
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
    // Holds the last member found for this name in the template. It counts only if its owner is
    // the type at hand; otherwise the scan below finds the right one and replaces it. Since the
    // address is kept, the member tables must stay in place as long as the template does.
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
            if (hasArgs) Fail(fmt::format("{} is not a method but has arguments", name));
            Value v = m.get(p);
            return Access::Inherit(v, recv);
          }
          Values vals;
          // Arguments are evaluated in order and the piped value comes last, matching pipeline.
          // The count checked below includes it, so `1 | .M 2` passes two arguments, 2 and then 1.
          for (const Arg& a : args) vals.push_back(arg(a, dot));
          if (final) vals.push_back(*final);
          if (vals.size() != m.arity)
            Fail(fmt::format("wrong number of args for {}: want {} got {}", name, m.arity,
                             vals.size()));
          return method(m, recv, std::span<const Value>(vals.data(), vals.size()));
        }
        break;
      }
      case Kind::Map: {
        // On a map the name is a key, and an entry can't take arguments.
        if (hasArgs) Fail(fmt::format("{} is not a method but has arguments", name));
        Value out;
        std::string err;
        if (!Access::OpsOf(recv)->index(Access::Pointer(recv), Access::Text(name), out, err)) break;
        return Access::Inherit(out, recv);
      }
      case Kind::Nil:
        Fail(fmt::format("nil pointer evaluating <nil>.{}", name));
      default:
        break;
    }
    Fail(fmt::format("can't evaluate field {} in type {}", name, KindName(recv)));
  }

  // Calls the member and turns its status into a value or a failure. Bad arguments are reported
  // with the callee's own message, while a failure inside the method is prefixed with its name.
  Value method(const Member& m, const Value& recv, std::span<const Value> args) {
    Value out;
    std::string err;
    switch (m.call(Access::Pointer(recv), args, out, err)) {
      case CallStatus::Ok:
        Access::Inherit(out, recv);
        return out;
      case CallStatus::BadArgs:
        Fail(err);
      case CallStatus::Failed:
        Fail(fmt::format("error calling {}: {}", m.name, err));
    }
    return out;
  }

  Value function(const Arg& fn, std::span<const Arg> args, const Value* final, const Value& dot) {
    Func f = fn.func;
    // Handled apart from the other functions because their arguments must be evaluated one at a
    // time, stopping at the first that decides the result.
    if (f == Func::And || f == Func::Or) {
      const char* fn = f == Func::And ? "and" : "or";
      NeedArgs(fn, args.size() + (final ? 1 : 0), 1, true);
      Value v;
      for (const Arg& a : args) {
        v = arg(a, dot);
        // `and` returns its first false argument and `or` its first true one, as the value itself
        // and not as a bool. If none decides, the last argument is the result, which is the piped
        // value if there is one; that one was evaluated before this call.
        if (Truth(v) != (f == Func::And)) return v;
      }
      return final ? *final : v;
    }
    Values vals;
    for (const Arg& a : args) vals.push_back(arg(a, dot));
    if (final) vals.push_back(*final);
    std::span<const Value> vs(vals.data(), vals.size());
    if (f == Func::Call) return call(fn.funcName, vs);
    return CallBuiltin(f, vs);
  }

  // Calls a function the caller passed to Run, unlike the overload above, which runs a template.
  // An unknown name and an error result both become failures.
  Value call(const std::string& name, std::span<const Value> args) {
    auto it = functions_.find(name);
    if (it == functions_.end()) Fail(fmt::format("function \"{}\" not given to this run", name));
    base::Result<Value> v = it->second(args);
    if (!v) Fail(fmt::format("error calling {}: {}", name, v.error().Message()));
    return std::move(*v);
  }

  // True when integers come out of every step of `plan` as they went in (digits and "-"
  // are plain in HTML text, attribute values and URLs), so they can skip the steps.
  static bool keepsIntegers(const Plan& plan) {
    // An empty plan passes too. Elide isn't in the list, so an integer in an elided place still
    // goes through emitThroughSteps, which drops it.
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
    // A 64-bit integer takes at most 20 characters, sign included, so to_chars can't run out of
    // room and its error code needs no check.
    constexpr std::size_t kDigits = 24;
    char* at = out_.Reserve(kDigits);
    out_.Commit(Access::KindOf(v) == Kind::Int
                    ? std::to_chars(at, at + kDigits, Access::AsInt(v)).ptr
                    : std::to_chars(at, at + kDigits, Access::AsUint(v)).ptr);
  }

  // Writes `v` through the escaping steps of `plan`, one after the other.
  void emitThroughSteps(const Value& v, const Plan& plan) {
    // Elide drops the value whatever its kind, before anything is formatted.
    if (plan.count > 0 && plan.steps[0] == Esc::Elide) return;
    Kind k = Access::KindOf(v);
    std::size_t step = 0;
    std::string_view s;
    // This step needs the value with its kind, not its text, so it can only come first.
    if (plan.count > 0 && plan.steps[0] == Esc::JsVal) {
      scratch_[0].clear();
      AppendJSValue(v, scratch_[0]);
      s = scratch_[0];
      step = 1;
    } else if (k == Kind::String || k == Kind::URL) {
      s = Access::AsText(v);
    } else if (k != Kind::Nil) {  // absent values print nothing
      scratch_[0].clear();
      AppendValue(v, scratch_[0]);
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
        // A value of kind URL is exempt from the check; other text that fails it is replaced by
        // the failsafe.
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
      // scratch_[0] holds the formatted value, and the steps alternate between 1 and 2, so the
      // text being read is never in the buffer being written. Filters that write no scratch leave
      // `which` alone.
      std::string& dst = scratch_[which];
      dst.clear();
      switch (e) {
        case Esc::Html:
          text::HTMLEscape(s, dst);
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
  // Names are views, so the strings of the template tree must outlive the run. Blocks and calls
  // drop their entries by resizing back to a remembered size.
  std::vector<std::pair<std::string_view, Value>> vars_;
  std::size_t varBase_ = 0;
  const Instance* cur_ = nullptr;
  const Command* loc_ = nullptr;
  int depth_ = 0;
};

}  // namespace

base::Error Run(const Instance& inst, Writer& out, const Value& data, const Functions& functions) {
  Exec e(out, functions);
  // Only ExecFailure is caught here; other exceptions pass on to the caller, and output still in
  // the block is then lost.
  try {
    e.Run(inst, data);
  } catch (const ExecFailure& f) {
    // Output produced before the failure still reaches the writer, so a caller that gets an error
    // may have written part of a page.
    e.Flush();
    return base::Error(e.Located(f.message));
  }
  e.Flush();
  return {};
}

}  // namespace tmpl::detail
