// The escaper reads the template text around each action as a browser would (tags,
// attributes, element content, URLs, scripts, styles) and picks the escaping steps for the
// action from the context it finds. Where the text leaves it unsure, it refuses the
// template rather than guess.
#include "lib/tmpl/detail/escape.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>

#include "lib/text/text.h"

namespace tmpl::detail {
namespace {

struct EscapeFailure {
  const Tree* tree;
  int line;
  std::string message;
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
// The five blanks that HTML puts between attributes. A vertical tab is not among them and counts
// as part of a name or value.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAlnum(char c) { return isLetter(c) || (c >= '0' && c <= '9'); }

// Folds ASCII letters alone, which is enough for the tag names and URL schemes it compares. Other
// bytes must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Where "</name" (any letter case) begins, followed by a character that ends a tag name.
std::size_t findEndTag(std::string_view s, std::string_view name) {
  for (std::size_t i = s.find("</"); i != std::string_view::npos; i = s.find("</", i + 1)) {
    // A candidate too near the end to hold the whole name is passed over, which also keeps the
    // index s[after] below in range.
    if (i + 2 + name.size() > s.size()) continue;
    if (!iequals(s.substr(i + 2, name.size()), name)) continue;
    std::size_t after = i + 2 + name.size();
    // The character after the name matters: "</scripts>" does not close a script, while "</script
    // >", "</SCRIPT/" and a "</script" at the very end of the text do.
    if (after == s.size() || isSpace(s[after]) || s[after] == '>' || s[after] == '/') return i;
  }
  return std::string_view::npos;
}

// The names are in lower case and meant for iequals. The empty default is not reached from
// advance(), which asks for a name once an element is set or for one of the four listed here.
std::string_view elementName(Element e) {
  switch (e) {
    case Element::Script:
      return "script";
    case Element::Style:
      return "style";
    case Element::Textarea:
      return "textarea";
    case Element::Title:
      return "title";
    default:
      return "";
  }
}

// Decides how the value of an attribute is read. The order matters: a "data-" prefix goes first,
// then a namespace, then the rest is classed. So "data-href" and "xlink:href" both become "href"
// and give URL, "svg:onload" becomes "onload" and gives Script, and "data-title" gives None.
AttrType attrType(std::string name) {
  for (char& c : name) c = lower(c);
  if (name.starts_with("data-")) name = name.substr(5);
  if (auto colon = name.find(':'); colon != std::string::npos) {
    if (name.substr(0, colon) == "xmlns") return AttrType::URL;
    name = name.substr(colon + 1);
  }
  // Every name that begins with "on" counts as an event handler, known or not, so a handler
  // missing from a list would still be read as script.
  if (name.starts_with("on")) return AttrType::Script;
  if (name == "style") return AttrType::Style;
  static const std::set<std::string, std::less<>> kURLAttrs = {
      "action", "archive",    "background", "cite",   "classid",  "codebase",
      "data",   "formaction", "href",       "icon",   "longdesc", "manifest",
      "poster", "profile",    "src",        "srcset", "usemap",   "xmlns"};
  if (kURLAttrs.contains(name)) return AttrType::URL;
  // Custom names are judged by their parts: "imageurl" or "data-thumb-src" is taken for a URL
  // although it is not in the set.
  if (name.find("src") != std::string::npos || name.find("uri") != std::string::npos ||
      name.find("url") != std::string::npos)
    return AttrType::URL;
  return AttrType::None;
}

// The state an attribute value (or an element's content) of this type is read in.
Context valueContext(Context c) {
  // Each kind starts at its beginning: a script where an expression is expected, so that a first
  // "/" opens a regexp, and a URL with nothing read yet, so that an action placed first also gets
  // the scheme filter.
  switch (c.attr) {
    case AttrType::Script:
      c.state = State::JS, c.js = JsCtx::Regexp;
      break;
    case AttrType::Style:
      c.state = State::CSS;
      break;
    case AttrType::URL:
      c.state = State::URL, c.url = UrlPart::None;
      break;
    default:
      c.state = State::Attr;
  }
  return c;
}

// Names end an operand, so a "/" after them divides, but after these words an operand is still to
// come: "return /x/" holds a regexp and "total /x/ 2" two divisions.
bool jsKeywordBeforeRegexp(std::string_view word) {
  static constexpr std::string_view kWords[] = {
      "break", "case",       "continue", "delete", "do",  "else",   "finally",
      "in",    "instanceof", "return",   "throw",  "try", "typeof", "void"};
  return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords);
}

// One walk over an entry template and all it calls. Template() makes an instance for a name and a
// start context, list() and node() carry the context from node to node, advance() moves it through
// text, action() turns it into a plan and join() merges branches. A refusal is thrown from any
// depth and leaves members such as depth_ and tree_ as they were, so a Walker must not be used
// again after one.
class Walker {
 public:
  Walker(const TreeMap& trees,
         std::map<std::pair<std::string, Context>, std::unique_ptr<Instance>, std::less<>>& done)
      : trees_(trees), done_(done) {}

  // The instance of the template `name` started in `c`, made if needed.
  const Instance* Template(std::string_view name, Context c, const Tree* from, int line) {
    // The context is part of the key because the same template needs different escaping in element
    // content and inside an attribute. Each pair gets its own instance, with its own slots.
    auto key = std::make_pair(std::string(name), c);
    if (auto it = done_.find(key); it != done_.end()) return it->second.get();
    // This finds instances finished earlier in the walk as well as ones still open. For a finished
    // one the mark in recursive_ has no effect, since its check has already run, and its end is
    // the real one.
    if (auto it = pending_.find(key); it != pending_.end()) {
      // A recursive call: assume it ends where it started, checked once it is done.
      recursive_.insert(key);
      return it->second.get();
    }
    // Each nested call adds frames of Template, list and node to the C++ stack, so a long chain of
    // calls is stopped here. Depth 1000 is still walked, and the call that would go deeper is
    // refused.
    if (depth_ >= kMaxDepth)
      throw EscapeFailure{from, line, fmt::format("templates nested more than {} deep", kMaxDepth)};
    auto t = trees_.find(name);
    if (t == trees_.end())
      throw EscapeFailure{from, line, fmt::format("no such template \"{}\"", name)};
    auto inst = std::make_unique<Instance>();
    // The instance points into the tree without owning it, so the trees must live as long as the
    // instances kept in done_.
    inst->tree = t->second.get();
    // One slot for each index the tree hands out. node() indexes by n.slot without a check, so the
    // tree's count must exceed each slot number in it.
    inst->slots.resize(static_cast<std::size_t>(inst->tree->slots));
    inst->start = c;
    // The assumed end that a recursive call gets back while this template is still being read.
    inst->end = c;
    Instance* raw = inst.get();
    // Must come before list() below: a call to the same name and context inside the body finds the
    // entry here instead of walking it again without end. The raw pointer stays good because the
    // map holds a unique_ptr.
    pending_.emplace(key, std::move(inst));
    // A {{break}} in the called template must not be compared with a {{range}} of its caller, so
    // the callee starts with an empty stack and the caller's is put back afterwards.
    std::vector<Context> savedRanges = std::exchange(ranges_, {});
    ++depth_;
    Context end = list(c, raw->tree->root, *raw);
    --depth_;
    ranges_ = std::move(savedRanges);
    // The inner call was read as if it ended in c. If the body really ends elsewhere, all text
    // after that call was read in the wrong context, so the template is refused rather than read
    // again.
    if (recursive_.contains(key) && end != c)
      throw EscapeFailure{raw->tree, 0,
                          fmt::format("cannot compute output context for template {}", name)};
    raw->end = end;
    return raw;
  }

  // Moves the finished instances to the lasting cache. Called after the whole walk has succeeded,
  // so a refused template leaves nothing half planned behind. Moving the unique_ptr does not move
  // the Instance, so the call pointers stored in slots remain valid.
  void Commit() {
    for (auto& [key, inst] : pending_) done_.emplace(key, std::move(inst));
  }

 private:
  [[noreturn]] void fail(int line, std::string message) {
    throw EscapeFailure{tree_, line, std::move(message)};
  }

  // Threads the context through the nodes in order, and gives c back unchanged for an empty list.
  // While it runs, tree_ names the tree being read, so that fail() reports the right template.
  Context list(Context c, const NodeList& nodes, Instance& inst) {
    const Tree* savedTree = std::exchange(tree_, inst.tree);
    for (const Node& n : nodes) c = node(c, n, inst);
    tree_ = savedTree;
    return c;
  }

  Context node(Context c, const Node& n, Instance& inst) {
    switch (n.kind) {
      case NodeKind::Text: {
        std::string out;
        c = advance(c, n.text, out, n.line);
        // The written text differs from the source once a comment has been stripped. In that case
        // the slot keeps its own copy, and the shared tree stays as parsed for other instances.
        if (out != n.text) {
          Slot& s = inst.slots[static_cast<std::size_t>(n.slot)];
          s.rewritten = true;
          s.text = std::move(out);
        }
        return c;
      }
      case NodeKind::Action:
        if (!n.pipe->decl.empty()) return c;  // declarations print nothing
        return action(c, n, inst.slots[static_cast<std::size_t>(n.slot)].plan);
      case NodeKind::If:
      case NodeKind::With: {
        // Both branches start from the same context, as just one of them will run. With an empty
        // else list, b is simply c, so the first branch has to end where it began or somewhere
        // join() can reconcile with that.
        Context a = list(c, n.list, inst);
        Context b = list(c, n.elseList, inst);
        return join(a, b, n.line, n.kind == NodeKind::If ? "{{if}}" : "{{with}}");
      }
      case NodeKind::Range: {
        // The body may run many times, so each pass must start where the last one ended. That
        // makes c both its start and its required end, and the context that {{break}} and
        // {{continue}} are held to.
        ranges_.push_back(c);
        Context body = list(c, n.list, inst);
        ranges_.pop_back();
        if (body != c)
          fail(n.line, fmt::format("on range loop re-entry: {{{{range}}}} branches end in "
                                   "different contexts: {}, {}",
                                   Describe(c), Describe(body)));
        // The else branch runs in place of the loop, so it too starts from c and is then joined
        // with the body.
        Context other = list(c, n.elseList, inst);
        return join(body, other, n.line, "{{range}}");
      }
      case NodeKind::Break:
      case NodeKind::Continue:
        // Both jump to a point that was read in the context the loop began in: the next pass or
        // the text after the loop. Leaving from, say, inside an attribute the body had opened
        // would make that reading false.
        if (!ranges_.empty() && ranges_.back() != c)
          fail(n.line, fmt::format("{{{{{}}}}} in a different context than its {{{{range}}}}: {}",
                                   n.kind == NodeKind::Break ? "break" : "continue", Describe(c)));
        return c;
      case NodeKind::Template: {
        if (c.state == State::TagOpen)
          fail(n.line, "{{template}} right after \"<\" could open a tag");
        // The callee is looked up for the context at this very point. For a recursive call still
        // being read, its end is the assumed one that Template() checks later.
        const Instance* callee = Template(n.text, c, inst.tree, n.line);
        tree_ = inst.tree;
        inst.slots[static_cast<std::size_t>(n.slot)].call = callee;
        return callee->end;
      }
    }
    return c;
  }

  [[noreturn]] void unsure(const Node& n, std::string_view where) {
    fail(n.line, fmt::format("{{{{{}}}}} appears {}", n.source, where));
  }

  // Where text that could still go on from `c` is sure to be: inside a tag, an attribute
  // name; after an "=", an unquoted value.
  static Context nudge(Context c) {
    switch (c.state) {
      case State::Tag:
      case State::AfterName:
        c.state = State::AttrName;
        c.attr = AttrType::None;
        return c;
      // Between names no byte of the attribute has been read yet, so its kind starts out as None,
      // the same as for a plain name.
      case State::BeforeValue:
        c.delim = Delim::Space;
        return valueContext(c);
      default:
        return c;
    }
  }

  // Finds one context that holds after either branch, or refuses. Each attempt changes one aspect
  // on copies and needs all other fields to be equal, so a script and a style never merge.
  Context join(Context a, Context b, int line, std::string_view what) {
    if (a == b) return a;
    // In the example below, the first branch ends after the closing quote in Tag and the second
    // inside the name "required" in AttrName. Nudging turns the first into AttrName with no
    // attribute kind, and the two agree.
    if (Context x = nudge(a), y = nudge(b); x != a || y != b) {
      if (x == y) return x;  // <input {{if .A}}value="1"{{else}}required{{end}}>
    }
    Context x = a, y = b;
    // With "/x" in one branch and "/x?y=" in the other, the parts are PreQuery and QueryOrFrag,
    // and the result is Unknown. An action there is refused, but a later "?" or "#" in the text
    // settles it again.
    x.url = y.url = UrlPart::Unknown;
    if (x == y) return x;  // the same URL attribute, unsure whether the query has begun
    x = a, y = b;
    // One branch ends where a "/" would divide and the other where it would open a regexp. That
    // does no harm until content() meets such a "/", and a name, a value or most punctuation
    // before it settles the question.
    x.js = y.js = JsCtx::Unknown;
    if (x == y) return x;
    fail(line, fmt::format("{} branches end in different contexts: {}, {}", what, Describe(a),
                           Describe(b)));
  }

  // Fills the plan from the inside out: first the steps for the language the value lands in, then
  // those for the attribute around it. For <a href="{{.U}}"> the plan is UrlFilter, UrlNormalize,
  // Html. The returned context is the one after the printed value.
  Context action(Context c, const Node& n, Plan& plan) {
    if (c.state == State::BeforeValue) {  // an unquoted value begins with the action
      c.delim = Delim::Space;
      c = valueContext(c);
    }
    switch (c.state) {
      case State::Text:
      case State::RCDATA:
        plan.Add(Esc::Html);
        dropPredefined(n, plan);
        return c;
      case State::HTMLCmt:
      case State::JSLineCmt:
      case State::JSBlockCmt:
      case State::CSSLineCmt:
      case State::CSSBlockCmt:
        // The action prints nothing here, so the comment stays as the template wrote it and the
        // context does not move.
        plan.Add(Esc::Elide);
        return c;
      case State::TagOpen:
        unsure(n, "right after \"<\", where it could open a tag");
      case State::Tag:
      case State::AttrName:
      case State::AfterName:
        plan.Add(Esc::NameFilter);
        // The printed text is a name, and the text that follows may continue it, so the walk stays
        // in the name with no special kind of value.
        c.state = State::AttrName;
        c.attr = AttrType::None;
        return c;
      case State::BeforeValue:
        break;
      case State::Attr:
        break;
      case State::URL:
        switch (c.url) {
          case UrlPart::None:
            // The scheme can be given by the value just at the start of the URL, so the filter
            // belongs to this part alone. The fallthrough adds the normalizing step as well.
            plan.Add(Esc::UrlFilter);
            [[fallthrough]];
          case UrlPart::PreQuery:
            plan.Add(Esc::UrlNormalize);
            break;
          case UrlPart::QueryOrFrag:
            plan.Add(Esc::UrlEscape);
            break;
          case UrlPart::Unknown:
            unsure(n, "in an ambiguous context within a URL");
        }
        // The printed value now stands at the start of the URL, so a second action right after it
        // is treated as a later part of the path.
        if (c.url == UrlPart::None) c.url = UrlPart::PreQuery;
        break;
      case State::JS:
        plan.Add(Esc::JsVal);
        // A whole value has been written, so a "/" after it is a division, as in "{{.A}} / 2".
        c.js = JsCtx::DivOp;
        break;
      case State::JSDqStr:
      case State::JSSqStr:
        plan.Add(Esc::JsStr);
        break;
      case State::JSRegexp:
        plan.Add(Esc::JsRegexp);
        break;
      case State::JSTmplLit:
        unsure(n, "inside a JavaScript template literal");
      case State::CSS:
        plan.Add(Esc::CssValueFilter);
        break;
      case State::CSSDqStr:
      case State::CSSSqStr:
        plan.Add(Esc::CssEscape);
        break;
      case State::CSSURL:
        unsure(n, "inside a CSS url()");
    }
    // The browser undoes the HTML layer of an attribute before it reads the script, style or URL
    // inside, so this step has to come last. Without quotes, blanks must be encoded too. Element
    // content has no delimiter and gets no such step.
    if (c.delim == Delim::Space)
      plan.Add(Esc::HtmlNospace);
    else if (c.delim != Delim::None)
      plan.Add(Esc::Html);
    dropPredefined(n, plan);
    return c;
  }

  // A pipeline that ends in the escaping function its context needs is not escaped twice.
  static void dropPredefined(const Node& n, Plan& plan) {
    // The last command's first argument is its function, so the pipe must have at least one
    // command with one argument.
    const Arg& last = n.pipe->cmds.back().args[0];
    if (last.kind != ArgKind::Function || plan.count == 0) return;
    // Just the first step is compared and dropped. {{.X | html}} in element content is left with
    // an empty plan, while {{.X | urlquery}} in a quoted query loses UrlEscape but keeps the Html
    // step after it.
    if ((last.func == Func::Html && plan.steps[0] == Esc::Html) ||
        (last.func == Func::Urlquery && plan.steps[0] == Esc::UrlEscape)) {
      std::copy(plan.steps.begin() + 1, plan.steps.begin() + plan.count, plan.steps.begin());
      --plan.count;
    }
  }

  // Reads text `s` from context `c`; appends what is written (comments stripped) to out.
  Context advance(Context c, std::string_view s, std::string& out, int line) {
    // Each pass consumes some text or changes state, and the checks run from the inside out: an
    // open attribute value first, then the content of a special element, then plain HTML. A state
    // may outlast this text, in which case the next text node resumes from it.
    while (!s.empty()) {
      if (c.delim != Delim::None) {
        c = inAttr(c, s, out);
        continue;
      }
      // The element is already set while its own opening tag is being read, so the four states
      // inside the tag are left to the switch below.
      if (c.element != Element::None && c.state != State::Tag && c.state != State::AttrName &&
          c.state != State::AfterName && c.state != State::BeforeValue) {
        // The end tag is looked for before the script is read, because a browser ends the element
        // there whatever the script says. In <script>s = "</script> the element closes inside the
        // string, and the string's state is dropped.
        std::size_t end = findEndTag(s, elementName(c.element));
        std::string_view inner = s.substr(0, end);
        c = content(c, inner, line);
        out.append(inner);
        if (end == std::string_view::npos) return c;
        std::size_t nameEnd = end + 2 + elementName(c.element).size();
        out.append(s.substr(end, nameEnd - end));
        s.remove_prefix(nameEnd);
        c = Context{State::Tag};
        continue;
      }
      switch (c.state) {
        case State::Text:
        case State::TagOpen: {
          bool pushed = false;
          if (c.state == State::Text) {
            std::size_t lt;
            lt = s.find('<');
            out.append(s.substr(0, lt));
            if (lt == std::string_view::npos) return c;
            out.push_back('<');
            pushed = true;
            s.remove_prefix(lt + 1);
          }
          c.state = State::Text;
          if (s.starts_with("!--")) {
            c.state = State::HTMLCmt;
            if (pushed) out.pop_back();
            s.remove_prefix(3);
            break;
          }
          bool closing = s.starts_with("/");
          std::string_view rest = s.substr(closing ? 1 : 0);
          // The text stops right after "<", so what follows decides whether this is a tag. TagOpen
          // makes action() refuse a value here and lets the next text go on with the name.
          if (rest.empty()) {
            if (closing) out.push_back('/');
            c.state = State::TagOpen;
            return c;
          }
          if (!isLetter(rest[0])) break;  // a lone "<" is text
          std::size_t n = 0;
          while (n < rest.size() && (isAlnum(rest[n]) || rest[n] == '-' || rest[n] == ':')) ++n;
          std::string_view name = rest.substr(0, n);
          c = Context{State::Tag};
          // A closing tag opens no content, so just an opening tag records its element, which is
          // used once the ">" is reached.
          if (!closing) {
            for (Element e : {Element::Script, Element::Style, Element::Textarea, Element::Title})
              if (iequals(name, elementName(e))) c.element = e;
          }
          std::size_t used = (closing ? 1 : 0) + n;
          out.append(s.substr(0, used));
          s.remove_prefix(used);
          break;
        }
        case State::HTMLCmt: {
          // Comment text is consumed without being appended to out, which is how it vanishes from
          // the output. A comment that is still open stays in this state for the next text.
          std::size_t e = s.find("-->");
          if (e == std::string_view::npos) return c;
          s.remove_prefix(e + 3);
          c.state = State::Text;
          break;
        }
        case State::Tag: {
          std::size_t i = 0;
          while (i < s.size() && (isSpace(s[i]) || s[i] == '/')) ++i;
          out.append(s.substr(0, i));
          s.remove_prefix(i);
          if (s.empty()) return c;
          if (s[0] == '>') {
            out.push_back('>');
            s.remove_prefix(1);
            // What follows the ">" depends on the element alone, so everything else about the tag
            // is cleared. A "/" before it was skipped like a blank, so <script/> also enters
            // script content.
            Element e = c.element;
            c = Context{};
            c.element = e;
            if (e == Element::Script)
              c.state = State::JS;
            else if (e == Element::Style)
              c.state = State::CSS;
            else if (e != Element::None)
              c.state = State::RCDATA;
            break;
          }
          // The name's kind comes from the part of it this text holds.
          std::size_t end = s.find_first_of(" \t\n\r\f=>/");
          c.attr = attrType(std::string(s.substr(0, end)));
          c.state = State::AttrName;
          [[fallthrough]];
        }
        case State::AttrName: {
          std::size_t i = 0;
          while (i < s.size() && !isSpace(s[i]) && s[i] != '=' && s[i] != '>' && s[i] != '/') {
            // A quote or "<" in a name mostly means that an earlier value was not closed as
            // intended, and browsers may then disagree on where attributes begin, so the template
            // is refused.
            if (s[i] == '"' || s[i] == '\'' || s[i] == '<')
              fail(line, fmt::format("\"{}\" in attribute name: {}", s[i], s.substr(0, i + 1)));
            ++i;
          }
          out.append(s.substr(0, i));
          s.remove_prefix(i);
          // The text ended within the name. The state stays AttrName, so the next text continues
          // the name and keeps the kind already chosen.
          if (s.empty()) return c;
          c.state = State::AfterName;
          break;
        }
        case State::AfterName: {
          std::size_t i = 0;
          while (i < s.size() && isSpace(s[i])) ++i;
          out.append(s.substr(0, i));
          s.remove_prefix(i);
          if (s.empty()) return c;
          if (s[0] == '=') {
            out.push_back('=');
            s.remove_prefix(1);
            c.state = State::BeforeValue;
          } else {
            // No "=" follows, so the attribute has no value. Nothing is consumed: the Tag state
            // takes the same character as the start of a new name or the end of the tag.
            c.state = State::Tag;
            c.attr = AttrType::None;
          }
          break;
        }
        case State::BeforeValue: {
          std::size_t i = 0;
          while (i < s.size() && isSpace(s[i])) ++i;
          out.append(s.substr(0, i));
          s.remove_prefix(i);
          if (s.empty()) return c;
          if (s[0] == '"' || s[0] == '\'') {
            c.delim = s[0] == '"' ? Delim::Double : Delim::Single;
            out.push_back(s[0]);
            s.remove_prefix(1);
          } else {
            // The first character of an unquoted value is left in s for inAttr(). For a ">" right
            // after the "=", the value is empty and the tag ends as usual.
            c.delim = Delim::Space;
          }
          c = valueContext(c);
          break;
        }
        default:
          // Element content without an element cannot happen; treat the rest as content.
          c = content(c, s, line);
          out.append(s);
          return c;
      }
    }
    return c;
  }

  // Inside an attribute value: reads up to the closing delimiter.
  Context inAttr(Context c, std::string_view& s, std::string& out) {
    std::size_t end;
    if (c.delim == Delim::Double)
      end = s.find('"');
    else if (c.delim == Delim::Single)
      end = s.find('\'');
    else {
      end = std::string_view::npos;
      for (std::size_t i = 0; i < s.size(); ++i)
        if (isSpace(s[i]) || s[i] == '>') {
          end = i;
          break;
        }
    }
    std::string_view inner = s.substr(0, end);
    c = content(c, inner, 0);
    out.append(inner);
    // The value goes on past this text, so the context keeps its delimiter and the next text or
    // action continues inside it.
    if (end == std::string_view::npos) {
      s = {};
      return c;
    }
    // A closing quote belongs to the value and is consumed. For an unquoted value the blank or ">"
    // stays in s, since the Tag state must still see the ">" to end the tag.
    bool quoted = c.delim != Delim::Space;
    if (quoted) out.push_back(s[end]);
    s.remove_prefix(end + (quoted ? 1 : 0));
    // The element has to survive each attribute. Without it, the ">" of <script src="x"> would
    // lead to plain text instead of script.
    Element e = c.element;
    c = Context{State::Tag};
    c.element = e;
    return c;
  }

  // Advances through URL, script, style or RCDATA text that holds no delimiter or end tag.
  Context content(Context c, std::string_view s, int line) {
    std::size_t i = 0;
    while (i < s.size()) {
      char ch = s[i];
      switch (c.state) {
        case State::URL:
          // In "/a?b=" the "/" sets PreQuery and the "?" sets QueryOrFrag, which the rest of the
          // URL cannot undo, so an action after the "=" is fully percent-encoded.
          if (ch == '?' || ch == '#')
            c.url = UrlPart::QueryOrFrag;
          else if (c.url == UrlPart::None)
            c.url = UrlPart::PreQuery;
          ++i;
          break;
        case State::JS:
          if (ch == '"')
            c.state = State::JSDqStr, ++i;
          else if (ch == '\'')
            c.state = State::JSSqStr, ++i;
          else if (ch == '`')
            c.state = State::JSTmplLit, ++i;
          else if (ch == '/' && i + 1 < s.size() && s[i + 1] == '/')
            c.state = State::JSLineCmt, i += 2;
          else if (ch == '/' && i + 1 < s.size() && s[i + 1] == '*')
            c.state = State::JSBlockCmt, i += 2;
          else if (ch == '/') {
            if (c.js == JsCtx::Unknown)
              fail(line, "'/' could start a division or regexp in an ambiguous JavaScript context");
            // c.js tells the two meanings of "/" apart. In "a / b" the name a has set DivOp, so
            // the slash divides and an operand must follow. In "= /b/" the "=" has set Regexp, so
            // the slash opens a literal.
            if (c.js == JsCtx::Regexp)
              c.state = State::JSRegexp;
            else
              c.js = JsCtx::Regexp;
            ++i;
          } else if (isAlnum(ch) || ch == '_' || ch == '$') {
            std::size_t j = i;
            while (j < s.size() && (isAlnum(s[j]) || s[j] == '_' || s[j] == '$')) ++j;
            // The whole run is taken at once, so "returned" is not mistaken for "return". Numbers
            // pass here too and count as operands.
            c.js = jsKeywordBeforeRegexp(s.substr(i, j - i)) ? JsCtx::Regexp : JsCtx::DivOp;
            i = j;
          } else if (ch == ')' || ch == ']' || ch == '}') {
            // A bracket that closes a group or an index ends an operand, while a "}" is taken as
            // the end of a block, after which a new statement may start with a regexp.
            c.js = ch == '}' ? JsCtx::Regexp : JsCtx::DivOp;
            ++i;
          } else if (isSpace(ch)) {
            ++i;
          } else {
            // "++" and "--" end an expression; other punctuation begins one.
            if ((ch == '+' || ch == '-') && i + 1 < s.size() && s[i + 1] == ch) {
              i += 2;
              break;
            }
            c.js = JsCtx::Regexp;
            ++i;
          }
          break;
        case State::JSDqStr:
        case State::JSSqStr:
        case State::JSTmplLit: {
          // The closing quote has to match the opening one, so "it's" in double quotes stays one
          // string. A backslash takes the next character with it, so an escaped quote does not
          // close the string.
          char quote = c.state == State::JSDqStr ? '"' : c.state == State::JSSqStr ? '\'' : '`';
          if (ch == '\\')
            i += 2;
          else {
            if (ch == quote) c.state = State::JS, c.js = JsCtx::DivOp;
            ++i;
          }
          break;
        }
        case State::JSRegexp:
          if (ch == '\\')
            i += 2;
          else if (ch == '[') {
            // Within a character class a "/" does not end the literal, as in /[/]/, so the class
            // is skipped in one step up to its "]".
            std::size_t j = i + 1;
            while (j < s.size() && s[j] != ']') j += s[j] == '\\' ? 2 : 1;
            i = j + 1;
          } else {
            if (ch == '/') c.state = State::JS, c.js = JsCtx::DivOp;
            ++i;
          }
          break;
        case State::JSLineCmt:
        case State::CSSLineCmt:
          // The state returns to script or style, and c.js is left as it was before the comment,
          // since a comment neither ends nor begins an operand.
          if (ch == '\n') c.state = c.state == State::JSLineCmt ? State::JS : State::CSS;
          ++i;
          break;
        case State::JSBlockCmt:
        case State::CSSBlockCmt:
          if (ch == '*' && i + 1 < s.size() && s[i + 1] == '/') {
            c.state = c.state == State::JSBlockCmt ? State::JS : State::CSS;
            i += 2;
          } else {
            ++i;
          }
          break;
        case State::CSS:
          if (ch == '"')
            c.state = State::CSSDqStr, ++i;
          else if (ch == '\'')
            c.state = State::CSSSqStr, ++i;
          else if (ch == '/' && i + 1 < s.size() && s[i + 1] == '*')
            c.state = State::CSSBlockCmt, i += 2;
          else if (ch == '/' && i + 1 < s.size() && s[i + 1] == '/')
            c.state = State::CSSLineCmt, i += 2;
          else if ((ch == '(') && i >= 3 && iequals(s.substr(i - 3, 3), "url")) {
            c.state = State::CSSURL;
            ++i;
          } else {
            ++i;
          }
          break;
        case State::CSSDqStr:
        case State::CSSSqStr:
          if (ch == '\\')
            i += 2;
          else {
            if (ch == (c.state == State::CSSDqStr ? '"' : '\'')) c.state = State::CSS;
            ++i;
          }
          break;
        case State::CSSURL:
          if (ch == ')') c.state = State::CSS;
          ++i;
          break;
        default:  // Attr, RCDATA: nothing inside changes the context
          i = s.size();
      }
    }
    return c;
  }

  const TreeMap& trees_;
  // Instances from earlier walks, held by reference. The walk reads them and adds to them in
  // Commit() alone.
  std::map<std::pair<std::string, Context>, std::unique_ptr<Instance>, std::less<>>& done_;
  std::map<std::pair<std::string, Context>, std::unique_ptr<Instance>, std::less<>> pending_;
  // Keys that were asked for again while in pending_. Template() checks them when the walk of
  // their body ends.
  std::set<std::pair<std::string, Context>> recursive_;
  // The start contexts of the {{range}} loops open in the current template, innermost last.
  std::vector<Context> ranges_;
  const Tree* tree_ = nullptr;
  int depth_ = 0;
  static constexpr int kMaxDepth = 1000;
};

constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::uint32_t r, std::string& out) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kLowerHex[(r >> shift) & 0xF]);
}

// Shared by the JS string and regexp escapers: one rune at a time.
void escapeJS(std::string_view in, std::string& out, bool regexp) {
  std::size_t i = 0;
  while (i < in.size()) {
    unsigned char b = static_cast<unsigned char>(in[i]);
    if (b >= 0x80) {
      std::size_t start = i;
      char32_t r = text::NextRune(in, i);
      // JavaScript has long counted these two separators as line ends, which would break a string
      // literal. Other non-ASCII runes are copied byte for byte.
      if (r == 0x2028 || r == 0x2029)
        appendUnicodeEscape(static_cast<std::uint32_t>(r), out);
      else
        out.append(in.substr(start, i - start));
      continue;
    }
    ++i;
    switch (b) {
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '/':
        // Keeps a regexp literal from ending early. In a string the escape stands for the plain
        // slash.
        out += "\\/";
        continue;
      case '"':
      case '&':
      case '\'':
      case '+':
      case '<':
      case '>':
      case '`':
        appendUnicodeEscape(b, out);
        continue;
      default:
        break;
    }
    if (b < 0x20 || b == 0x7F) {
      appendUnicodeEscape(b, out);
    } else if (regexp && std::string_view("$()*-.?[]^{|}").find(static_cast<char>(b)) !=
                             std::string_view::npos) {
      // In a regexp the value must match itself, so "a.b" becomes a\.b. The other special
      // characters, "\", "/" and "+", were dealt with in the switch.
      out.push_back('\\');
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
}

}  // namespace

std::string Describe(const Context& c) {
  // These tables are indexed by the enum values, so they must keep the order of the enums and grow
  // with them. Apart from the states, each name carries its own leading blank and the default is
  // empty: a fresh quoted href gives {stateURL delimDoubleQuote attrURL}.
  static constexpr const char* kStates[] = {
      "stateText",        "stateTagOpen",    "stateTag",        "stateAttrName",  "stateAfterName",
      "stateBeforeValue", "stateHTMLCmt",    "stateRCDATA",     "stateAttr",      "stateURL",
      "stateJS",          "stateJSDqStr",    "stateJSSqStr",    "stateJSTmplLit", "stateJSRegexp",
      "stateJSLineCmt",   "stateJSBlockCmt", "stateCSS",        "stateCSSDqStr",  "stateCSSSqStr",
      "stateCSSURL",      "stateCSSLineCmt", "stateCSSBlockCmt"};
  static constexpr const char* kDelims[] = {"", " delimDoubleQuote", " delimSingleQuote",
                                            " delimSpaceOrTagEnd"};
  static constexpr const char* kURL[] = {"", " urlPartPreQuery", " urlPartQueryOrFrag",
                                         " urlPartUnknown"};
  static constexpr const char* kAttr[] = {"", " attrScript", " attrStyle", " attrURL"};
  static constexpr const char* kElement[] = {"", " elementScript", " elementStyle",
                                             " elementTextarea", " elementTitle"};
  return fmt::format("{{{}{}{}{}{}}}", kStates[static_cast<int>(c.state)],
                     kDelims[static_cast<int>(c.delim)], kURL[static_cast<int>(c.url)],
                     kAttr[static_cast<int>(c.attr)], kElement[static_cast<int>(c.element)]);
}

// The entry point: gives the instance of a template started in plain text, or an error. The cache
// is asked first, so a name that was planned once is not walked again.
base::Result<const Instance*> Escaper::Entry(const TreeMap& trees, std::string_view name) {
  if (auto it = done_.find(std::make_pair(std::string(name), Context{})); it != done_.end())
    return static_cast<const Instance*>(it->second.get());
  if (!trees.contains(name)) return base::Error(fmt::format("template: \"{}\" is undefined", name));
  Walker w(trees, done_);
  try {
    const Instance* inst = w.Template(name, Context{}, nullptr, 0);
    // A page that stops inside a tag, a script or an attribute is refused. Returning before
    // Commit() drops the instances of this walk together with the Walker.
    if (inst->end != Context{})
      return base::Error(
          fmt::format("template: {}: ends in a non-text context: {}", name, Describe(inst->end)));
    // Has to happen before the return: until then the instance belongs to the Walker, which is
    // destroyed when this function ends.
    w.Commit();
    return inst;
  } catch (const EscapeFailure& f) {
    std::string where = f.tree ? f.tree->parseName : std::string(name);
    if (f.line > 0) where += fmt::format(":{}", f.line);
    return base::Error(fmt::format("template: {}: {}", where, f.message));
  }
}

void EscapeHTMLNospace(std::string_view in, std::string& out) {
  if (in.empty()) {
    out += "ZgotmplZ";  // an empty unquoted value would swallow the next attribute
    return;
  }
  // Beyond what HTML text needs, an unquoted value must not end at a blank or hold the
  // characters that old browsers took for quotes or for the start of the next attribute.
  auto endsValue = [](unsigned char b) {
    return b == '=' || b == '`' || (b != 0 && b <= ' ') || b == 0x7F;
  };
  // Start of the stretch not yet written. Each special byte flushes the stretch through HTMLEscape
  // and is then written as a numeric reference, so "a b=c" becomes a&#32;b&#61;c.
  std::size_t run = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    auto b = static_cast<unsigned char>(in[i]);
    if (!endsValue(b)) continue;
    text::HTMLEscape(in.substr(run, i - run), out);
    out += fmt::format("&#{};", b);
    run = i + 1;
  }
  text::HTMLEscape(in.substr(run), out);
}

bool URLAllowed(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return true;
  std::size_t other = url.find_first_of("/?#");
  if (other != std::string_view::npos && other < colon) return true;  // relative
  std::string_view scheme = url.substr(0, colon);
  return iequals(scheme, "http") || iequals(scheme, "https") || iequals(scheme, "mailto");
}

// Encodes what may not stand in a URL and keeps its structure. "%" is kept as well, so escapes
// already there are not encoded twice: "a%20b c" becomes a%20b%20c.
void NormalizeURL(std::string_view in, std::string& out) {
  for (char ch : in) {
    unsigned char b = static_cast<unsigned char>(ch);
    bool keep = isAlnum(ch) ||
                std::string_view("-._~!#$&'()*+,/:;=?@[]%").find(ch) != std::string_view::npos;
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kLowerHex[b >> 4]);
      out.push_back(kLowerHex[b & 0xF]);
    }
  }
}

// Encodes a value as one piece of a URL, so that it cannot add a separator: "a b&c" becomes
// a%20b%26c. Unlike NormalizeURL it encodes "%" too, so "%20" becomes %2520. Non-ASCII text is
// encoded byte by byte.
void EscapeURL(std::string_view in, std::string& out) {
  for (char ch : in) {
    unsigned char b = static_cast<unsigned char>(ch);
    if (isAlnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kLowerHex[b >> 4]);
      out.push_back(kLowerHex[b & 0xF]);
    }
  }
}

void EscapeJSString(std::string_view in, std::string& out) { escapeJS(in, out, false); }

void EscapeJSRegexp(std::string_view in, std::string& out) {
  if (in.empty()) {
    out += "(?:)";  // an empty regexp literal would be a comment
    return;
  }
  escapeJS(in, out, true);
}

void EscapeCSS(std::string_view in, std::string& out) {
  auto isHex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(in[i]);
    if (b < 0x20 || b == 0x7F ||
        std::string_view("\"&'()+/:;<>\\{}").find(static_cast<char>(b)) != std::string_view::npos) {
      out += fmt::format("\\{:x}", b);
      // A CSS escape runs on through following hex digits and swallows one blank after it. So "<b"
      // becomes \3c b with a dividing blank, while "<z" becomes \3cz without one.
      if (i + 1 < in.size() && (isHex(in[i + 1]) || isSpace(in[i + 1]))) out.push_back(' ');
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
}

bool CSSValueAllowed(std::string_view in) {
  std::string low;
  for (std::size_t i = 0; i < in.size(); ++i) {
    char ch = in[i];
    // The length is given by hand and counts the 15 characters of the list, so it has to change
    // with it. NUL is tested apart from the list.
    if (std::string_view("\"'()/;@[\\]`{}<>", 15).find(ch) != std::string_view::npos || ch == 0)
      return false;
    // A single "-" is fine, as in "-1px" or "sans-serif", but two in a row are refused.
    if (ch == '-' && i > 0 && in[i - 1] == '-') return false;
    low.push_back(lower(ch));
  }
  return low.find("expression") == std::string::npos && low.find("mozbinding") == std::string::npos;
}

// Returns the name in lower case, or an empty string when it is refused. Names of letters and
// digits pass unless attrType() finds script, style or a URL in them: "Title" gives title, while
// "onclick", "href" and "data-x" give nothing.
std::string FilterName(std::string_view in) {
  std::string name;
  for (char ch : in) {
    if (!isAlnum(ch)) return {};
    name.push_back(lower(ch));
  }
  if (name.empty() || attrType(name) != AttrType::None) return {};
  return name;
}

void EscapeJSFunc(std::string_view in, std::string& out) {
  std::size_t i = 0;
  while (i < in.size()) {
    unsigned char b = static_cast<unsigned char>(in[i]);
    if (b >= 0x80) {
      std::size_t start = i;
      char32_t r = text::NextRune(in, i);
      // The replacement rune is written as an escape here, while escapeJS copies its bytes.
      if (r == 0x2028 || r == 0x2029 || r == text::kReplacement)
        out += fmt::format("\\u{:04X}", static_cast<std::uint32_t>(r));
      else
        out.append(in.substr(start, i - start));
      continue;
    }
    ++i;
    switch (b) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '"':
        out += "\\\"";
        break;
      case '<':
        out += "\\u003C";
        break;
      case '>':
        out += "\\u003E";
        break;
      case '&':
        out += "\\u0026";
        break;
      case '=':
        out += "\\u003D";
        break;
      default:
        if (b < ' ' || b == 0x7F)
          out += fmt::format("\\u{:04X}", b);
        else
          out.push_back(static_cast<char>(b));
    }
  }
}

// The form-style variant of EscapeURL: a blank becomes "+" and hex digits are upper case, so "a
// b/c" gives a+b%2Fc. A real "+" becomes %2B and stays distinct from a blank.
void EscapeQuery(std::string_view in, std::string& out) {
  for (char ch : in) {
    unsigned char b = static_cast<unsigned char>(ch);
    if (isAlnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out.push_back(ch);
    } else if (ch == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
}

}  // namespace tmpl::detail
