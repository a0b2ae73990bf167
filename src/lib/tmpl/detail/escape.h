// Contextual escaping: the HTML/URL/JS/CSS context around every action, decided from the
// template text, and the escaping functions each context needs. A template escaped for
// one start context is an Instance: the trees stay as parsed, the instance keeps the
// per-node decisions (escapers, rewritten text, which instance a call runs).
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/tmpl/detail/ast.h"

namespace tmpl::detail {

enum class State : std::uint8_t {
  Text,
  TagOpen,
  Tag,
  AttrName,
  AfterName,
  BeforeValue,
  HTMLCmt,
  RCDATA,
  Attr,
  URL,
  JS,
  JSDqStr,
  JSSqStr,
  JSTmplLit,
  JSRegexp,
  JSLineCmt,
  JSBlockCmt,
  CSS,
  CSSDqStr,
  CSSSqStr,
  CSSURL,
  CSSLineCmt,
  CSSBlockCmt
};
enum class Delim : std::uint8_t { None, Double, Single, Space };
enum class UrlPart : std::uint8_t { None, PreQuery, QueryOrFrag, Unknown };
enum class JsCtx : std::uint8_t { Regexp, DivOp, Unknown };
enum class AttrType : std::uint8_t { None, Script, Style, URL };
enum class Element : std::uint8_t { None, Script, Style, Textarea, Title };

struct Context {
  State state = State::Text;
  Delim delim = Delim::None;
  UrlPart url = UrlPart::None;
  JsCtx js = JsCtx::Regexp;
  AttrType attr = AttrType::None;
  Element element = Element::None;
  auto operator<=>(const Context&) const = default;
};
std::string Describe(const Context& c);

// The escaping steps an action's value goes through, in order.
enum class Esc : std::uint8_t {
  Html,            // text, RCDATA, quoted attribute values
  HtmlNospace,     // unquoted attribute values
  UrlFilter,       // rejects schemes other than http, https, mailto (trusted URLs pass)
  UrlNormalize,    // percent-encodes what may not appear in a URL
  UrlEscape,       // percent-encodes everything but unreserved characters (query, fragment)
  JsVal,           // the value as a JavaScript literal
  JsStr,           // inside a JavaScript string
  JsRegexp,        // inside a JavaScript regular expression
  CssValueFilter,  // rejects anything that is not a plain CSS value
  CssEscape,       // inside a CSS string
  NameFilter,      // an attribute name: plain alphanumeric names only
  Elide,           // inside a comment: nothing is written
};

struct Plan {
  std::array<Esc, 4> steps{};
  std::uint8_t count = 0;
  void Add(Esc e) { steps[count++] = e; }
};

struct Instance;

struct Slot {
  Plan plan;                       // Action
  bool rewritten = false;          // Text: comments were stripped
  std::string text;                // Text, when rewritten
  const Instance* call = nullptr;  // Template
};

struct Instance {
  const Tree* tree = nullptr;
  std::vector<Slot> slots;
  Context start, end;
};

using TreeMap = std::map<std::string, std::unique_ptr<Tree>, std::less<>>;

// Escapes templates on demand and keeps every instance made; not thread-safe (the set
// serialises calls), while the instances it returns are immutable and shareable.
class Escaper {
 public:
  // The instance of `name` for a page (starting and ending in HTML text).
  base::Result<const Instance*> Entry(const TreeMap& trees, std::string_view name);

 private:
  std::map<std::pair<std::string, Context>, std::unique_ptr<Instance>, std::less<>> done_;
};

// The escaping functions, appending to `out`. HTML text and quoted attribute values go
// through text::HTMLEscape.
void EscapeHTMLNospace(std::string_view in, std::string& out);
bool URLAllowed(std::string_view url);
void NormalizeURL(std::string_view in, std::string& out);
void EscapeURL(std::string_view in, std::string& out);
void EscapeJSString(std::string_view in, std::string& out);
void EscapeJSRegexp(std::string_view in, std::string& out);
void EscapeCSS(std::string_view in, std::string& out);
bool CSSValueAllowed(std::string_view in);
// The lower-cased name when it may be an attribute name, else empty.
std::string FilterName(std::string_view in);
// The `js` and `urlquery` template functions.
void EscapeJSFunc(std::string_view in, std::string& out);
void EscapeQuery(std::string_view in, std::string& out);

inline constexpr std::string_view kURLFailsafe = "#ZgotmplZ";
inline constexpr std::string_view kFailsafe = "ZgotmplZ";

}  // namespace tmpl::detail
