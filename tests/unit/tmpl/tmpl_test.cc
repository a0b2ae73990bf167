/*
 * Renders small templates against the fixture records and compares the whole output or the whole
 * error message. The first groups cover the language: printing, truth, control structures,
 * methods, functions and errors. The middle groups cover escaping, where the same value must come
 * out differently depending on where its action stands in the HTML, and where some templates are
 * refused outright. The last groups cover functions supplied by the caller. A set is used in a
 * fixed order throughout: declare function names, parse, then execute, after which parsing is
 * refused.
 */
#include "lib/tmpl/tmpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "unit/tmpl/fixture.h"

namespace {

struct Outcome {
  std::string out;
  std::string err;
};

// Uses a new set for each call, so no definition carries over between cases. The text is parsed
// under the name "t"; passing another name asks Execute for a template that the text may not
// define. A parse error gives no output, while an execution error comes back together with what
// was written before it.
Outcome run(const std::string& text, const tmpl::Value& data, std::string_view name = "t") {
  tmpl::Set set;
  if (auto err = set.Parse("t", text)) return {"", err.Message()};
  std::ostringstream out;
  base::Error err = set.Execute(out, name, data);
  return {out.str(), err ? err.Message() : ""};
}

struct Case {
  std::string text;
  std::string want;
};

void expectAll(const std::vector<Case>& cases, const tmpl::Value& data) {
  // The failures are not fatal, so one wrong case does not hide the ones after it.
  for (const Case& c : cases) {
    Outcome o = run(c.text, data);
    EXPECT_EQ(o.err, "") << c.text;
    EXPECT_EQ(o.out, c.want) << c.text;
  }
}

TEST(Language, PrintsValuesAsTheLanguageDoes) {
  fixture::Data d = fixture::Sample();
  std::string escapedTime = d.When.String();  // "+" is escaped in text, too
  // The expected text is taken from String() itself, with its "+" written as the entity that HTML
  // text escaping produces.
  if (auto plus = escapedTime.find('+'); plus != std::string::npos)
    escapedTime.replace(plus, 1, "&#43;");
  // Lists print in brackets and maps in key order, and an absent value prints as nothing when it
  // is the whole action. print puts a blank only between two operands that are both not strings,
  // so 1 2 "a" 3 gives "1 2a3"; println always separates and ends with a newline. A character
  // constant is a number, so 'a' prints 97.
  expectAll(
      {
          {"{{.Str}}", "hello"},
          {"{{.Int}} {{.Neg}} {{.Big}} {{.Float}} {{.True}}",
           "42 -7 18446744073709551615 1.5 true"},
          {"[{{.Absent}}][{{.Nobody}}][{{.NoSelection}}]", "[][][]"},
          {"{{.List}} {{.EmptyList}} {{.Map}}", "[1 2 3] [] map[a:1 b:2]"},
          {"{{.When}}", escapedTime},
          {"{{index .People 0}}", "{1 Ann 18 [{10 Math} {11 Art} {12 Math}] [4 5 4]}"},
          {"{{1e3}} {{1e21}} {{0.000012}} {{0x1F}} {{-5}} {{'a'}} {{1_000}}",
           "1000 1e&#43;21 1.2e-05 31 -5 97 1000"},
          {R"({{"a\tb\u00e9"}}{{`x\n`}})", "a\tb\u00e9x\\n"},
          {"{{print nil}} {{print 1 2 \"a\" 3}}", "&lt;nil&gt; 1 2a3"},
          {"{{println 1 \"a\"}}", "1 a\n"},
          {"{{$x := 1}}{{$x = 2}}{{$x}}", "2"},
      },
      d);
}

TEST(Language, Truthiness) {
  fixture::Data d = fixture::Sample();
  // Empty and absent lists alike are false; records are always true.
  std::vector<std::pair<std::string, bool>> fields = {
      {".Str", true},          {".Empty", false},  {".Int", true},      {".Zero", false},
      {".Float", true},        {".True", true},    {".False", false},   {".List", true},
      {".EmptyList", false},   {".Absent", false}, {".Present", false}, {".Map", true},
      {".NoSelection", false}, {".Nobody", false}, {".When", true},     {"index .People 1", true}};
  for (const auto& [expr, want] : fields) {
    Outcome o = run("{{if " + expr + "}}y{{else}}n{{end}}", d);
    EXPECT_EQ(o.err, "") << expr;
    EXPECT_EQ(o.out, want ? "y" : "n") << expr;
  }
}

TEST(Language, ControlStructures) {
  // In the continue and break case the list is 1, 2, 3: 1 is printed, 2 is skipped and 3 ends the
  // loop, which leaves "1". "$" keeps naming the data of the whole run, even where with or range
  // has moved the dot. A trim marker removes the blanks and newlines next to it, as in "34", and
  // it works on a comment as well.
  expectAll(
      {
          {"{{if .False}}a{{else if .True}}b{{else}}c{{end}}", "b"},
          {"{{if .False}}a{{else if .Zero}}b{{else}}c{{end}}", "c"},
          {"{{with .Str}}[{{.}}]{{else}}none{{end}}", "[hello]"},
          {"{{with .Empty}}x{{else with .Int}}{{.}}{{end}}", "42"},
          {"{{with .People}}{{$.Str}}{{end}}", "hello"},
          {"{{range $i, $e := .List}}{{$i}}={{$e}};{{end}}", "0=1;1=2;2=3;"},
          {"{{range $e := .List}}{{$e}}{{end}}", "123"},
          {"{{range .EmptyList}}x{{else}}empty{{end}}{{range .Absent}}x{{else}}absent{{end}}",
           "emptyabsent"},
          {"{{range $k, $v := .Map}}{{$k}}{{$v}}{{end}}", "a1b2"},
          {"{{range $k, $v := .Selected}}{{$k}}={{$v}}{{end}}", "3=selected"},
          {"{{range .List}}{{if eq . 2}}{{continue}}{{end}}{{if eq . "
           "3}}{{break}}{{end}}{{.}}{{end}}",
           "1"},
          {"{{range .People}}{{$n := .Name}}{{range .Items}}{{$n}}/{{.Name}} {{end}}{{end}}",
           "Ann/Math Ann/Art Ann/Math "},
          {"a  {{- 1 -}}  b {{- /* gone */ -}} c{{/* also */}}d", "a1bcd"},
          {"{{3 -}}\n  {{- 4}}", "34"},
      },
      fixture::Sample());
}

TEST(Language, FieldsMethodsAndEmbeddedRecords) {
  // A piped value becomes the last argument of the method it is piped to, so "Art" reaches
  // HasItem. An inherited field can be read directly or through the name of its base, .ID or
  // .Header.ID. A map key that is not there prints as nothing and is no error. "101112" is the
  // item IDs 10, 11 and 12 run together.
  expectAll(
      {
          {"{{range .People}}{{.Name}}:{{.HasItem \"Art\"}} {{end}}", "Ann:true Bob:false "},
          {"{{$p := index .People 0}}{{range $p.ItemsIn 4}}{{.Name}},{{end}}", "Math,Math,"},
          {"{{range (index .People 0).ItemsIn 9}}x{{else}}none{{end}}", "none"},
          {"{{(index .People 0).ID}} {{(index .People 0).Header.ID}}", "1 1"},
          {"{{\"Art\" | (index .People 0).HasItem}}", "true"},
          {"{{(index .People 0).Join \"a\" 3}}", "a:3"},
          {"{{if (index .People 1).HasItem \"Art\"}}y{{else}}n{{end}}", "n"},
          {"{{range .People}}{{range .Items}}{{.ID}}{{end}}{{end}}", "101112"},
          {"{{.Map.b}}{{.Map.zz}}", "2"},
      },
      fixture::Sample());
}

TEST(Language, Functions) {
  // and gives its first false operand or else the last one, or gives the first true one or else
  // the last; neither turns its result into a boolean. eq is true when any later operand equals
  // the first. A printf verb that does not fit its argument shows up in the output, as in
  // %!d(string=x), and the run goes on. The "+" written by urlquery is then escaped as &#43;, both
  // in text and inside the attribute.
  expectAll(
      {
          {"{{and 1 0 2}} {{and 1 2}} {{or 0 \"\" \"x\"}} {{or 0 false}} {{not 0}}",
           "0 2 x false true"},
          {"{{len .Str}} {{len .Map}} {{len .Absent}} {{len .List}}", "5 2 0 3"},
          {"{{index .List 1}} {{index .Map \"b\"}} {{index .Selected 3}}[{{index .Selected 4}}]"
           "[{{index .NoSelection 3}}]",
           "2 2 selected[][]"},
          {"{{eq .Int 42}} {{eq .Str \"x\" \"hello\"}} {{ne 1 2}} {{lt 1 2}} {{le 2 2}} "
           "{{gt .Big 1}} {{ge .Neg 0}} {{lt \"a\" \"b\"}} {{eq .Big .Neg}}",
           "true true true true true true false true false"},
          {R"({{printf "%5.2f|%-4d|%03d|%x|%q|%v|%t|%s" 3.14159 7 5 255 "hi" .List true .Str}})",
           " 3.14|7   |005|ff|&#34;hi&#34;|[1 2 3]|true|hello"},
          {R"({{printf "%d %d" 1}}|{{printf "%d" "x"}}|{{printf "%d" 1 2}})",
           "1 %!d(MISSING)|%!d(string=x)|1%!(EXTRA int=2)"},
          {"{{printf \"%d\" (len .List)}}", "3"},
          {"{{urlquery \"a b&c\"}}", "a&#43;b%26c"},
          {"{{js \"it's <b>\"}}", "it\\&#39;s \\u003Cb\\u003E"},
          {"{{html \"<b>\"}}", "&lt;b&gt;"},
          {R"(<a href="/s?q={{urlquery "a b&c"}}">)", R"(<a href="/s?q=a&#43;b%26c">)"},
          {"{{.Str | printf \"%s!\" | printf \"%s?\"}}", "hello!?"},
      },
      fixture::Sample());
}

TEST(Language, Errors) {
  fixture::Data d = fixture::Sample();
  struct Bad {
    std::string text;
    std::string err;
  };
  // Columns count from 1, so an action that starts the text is reported at 3, just after its two
  // braces; in the case with a newline and a blank before it the place is 2:4. The column belongs
  // to the failing part and not to the action as a whole: in {{range .Str}} it is 9, where .Str
  // begins.
  std::vector<Bad> cases = {
      // Parse errors name the template and the line.
      {"{{if .X}}", "template: t:1: unexpected EOF"},
      {"{{end}}", "template: t:1: unexpected {{end}}"},
      {"x\n{{foo}}", "template: t:2: function \"foo\" not defined"},
      {"{{$x}}", "template: t:1: undefined variable \"$x\""},
      {"{{if true}}{{$x := 1}}{{end}}{{$x}}", "template: t:1: undefined variable \"$x\""},
      {"{{break}}", "template: t:1: {{break}} outside {{range}}"},
      {"a\n\n{{.X", "template: t:3: unclosed action"},
      {"{{/* x }}", "template: t:1: unclosed comment"},
      {"{{\"abc}}", "template: t:1: unterminated quoted string"},
      {"{{if}}{{end}}", "template: t:1: missing value for if"},
      {"{{range .List}}{{else}}{{else}}{{end}}", "template: t:1: expected end; found {{else}}"},
      {"{{define \"a\"}}{{define \"b\"}}{{end}}{{end}}",
       "template: t:1: unexpected <define> in command"},
      {"{{3x}}", "template: t:1: bad number syntax: \"3x\""},
      {"{{(1}}", "template: t:1: unclosed left paren"},
      {"{{" + std::string(101, '(') + "1" + std::string(101, ')') + "}}",
       "template: t:1: nesting too deep"},
      // Execution errors name the template, the line and the action.
      {"\n {{.Nope}}",
       "template: t:2:4: executing \"t\" at <.Nope>: can't evaluate field Nope in type "
       "fixture::Data"},
      {"{{(index .People 0).Broken}}",
       "template: t:1:3: executing \"t\" at <(index .People 0).Broken>: error calling Broken: "
       "database is gone"},
      {"{{(index .People 0).HasItem 1}}",
       "template: t:1:3: executing \"t\" at <(index .People 0).HasItem 1>: wrong type for value; "
       "expected string; got int"},
      {"{{(index .People 0).ItemsIn -1}}",
       "template: t:1:3: executing \"t\" at <(index .People 0).ItemsIn -1>: value -1 overflows "
       "uint64"},
      {"{{(index .People 0).HasItem}}",
       "template: t:1:3: executing \"t\" at <(index .People 0).HasItem>: wrong number of args for "
       "HasItem: want 1 got 0"},
      {"{{index .List 5}}",
       "template: t:1:3: executing \"t\" at <index .List 5>: index out of range: 5"},
      {"{{.Nobody.Name}}",
       "template: t:1:3: executing \"t\" at <.Nobody.Name>: nil pointer evaluating <nil>.Name"},
      {"{{.Str 1}}",
       "template: t:1:3: executing \"t\" at <.Str 1>: Str is not a method but has arguments"},
      {"{{eq .Str 1}}",
       "template: t:1:3: executing \"t\" at <eq .Str 1>: incompatible types for comparison"},
      {"{{lt true false}}",
       "template: t:1:3: executing \"t\" at <lt true false>: invalid type for comparison"},
      {"{{range .Str}}{{end}}",
       "template: t:1:9: executing \"t\" at <.Str>: range can't iterate over hello"},
      {"{{nil}}", "template: t:1:3: executing \"t\" at <nil>: nil is not a command"},
      {"{{\"a\" | 1}}",
       "template: t:1:9: executing \"t\" at <1>: can't give argument to non-function 1"},
      {"{{template \"missing\"}}", "template: t:1: no such template \"missing\""},
      {"{{define \"r\"}}{{template \"r\" .}}{{end}}{{template \"r\"}}",
       "template: t:1:30: executing \"r\" at <.>: exceeded maximum template depth (1000)"},
  };
  for (const Bad& c : cases) {
    Outcome o = run(c.text, d);
    EXPECT_EQ(o.err, c.err) << c.text;
  }
  // No template has been entered at this point, so the message carries neither line nor column.
  EXPECT_EQ(run("x", d, "nope").err, "template: \"nope\" is undefined");
}

TEST(Language, OutputBeforeAnErrorStaysWritten) {
  // Output goes to the stream as execution proceeds. A caller that must not send half a page has
  // to render into a buffer first and look at the error.
  Outcome o = run("before {{.Nope}} after", fixture::Sample());
  EXPECT_EQ(o.out, "before ");
  EXPECT_NE(o.err, "");
}

TEST(Set, DefinitionsBlocksAndReplacement) {
  fixture::Data d = fixture::Sample();
  tmpl::Set set;
  // A base::Error is true when it holds an error, so ASSERT_FALSE here means that parsing
  // succeeded. The block both defines "content" with a default and calls it on the spot, which
  // lets a later source replace it.
  ASSERT_FALSE(set.Parse(
      "layout",
      R"({{define "base"}}[{{block "content" .}}default{{end}}|{{template "side" .Str}}]{{end}}
{{define "side"}}side:{{.}}{{end}})"));
  ASSERT_FALSE(
      set.Parse("page", R"({{define "content"}}{{range .People}}{{template "row" .}}{{end}}{{end}}
{{define "row"}}<b>{{.Name}}</b>{{end}})"));
  // An empty definition does not replace a filled one; a later filled one does.
  ASSERT_FALSE(set.Parse("again", "{{define \"side\"}}  {{/* nothing */}} {{end}}"));
  ASSERT_FALSE(set.Parse("later", "{{define \"row\"}}{{.Name}};{{end}}"));
  EXPECT_TRUE(set.Has("base"));
  // "page" holds nothing but definitions and blanks, yet its own name is registered too.
  EXPECT_TRUE(set.Has("page"));
  EXPECT_FALSE(set.Has("nope"));
  std::ostringstream out;
  ASSERT_FALSE(set.Execute(out, "base", d));
  // "content" comes from page and passes each person to the "row" of later, giving "Ann;Bob;".
  // "side" is still the one from layout, because the blank definition in again did not replace it,
  // and it receives .Str.
  EXPECT_EQ(out.str(), "[Ann;Bob;|side:hello]");
  EXPECT_EQ(set.Parse("x", "y").Message(), "template: cannot Parse after Execute");
}

TEST(Set, BlockDefaultAndRecursion) {
  // The recursive case prints 1, calls itself with 3 because 1 is less than 3, prints 3 and stops,
  // which gives "13".
  expectAll(
      {{"[{{block \"b\" .Str}}<i>{{.}}</i>{{end}}]", "[<i>hello</i>]"},
       {"{{define \"r\"}}{{.}}{{if lt . 3}}{{template \"r\" 3}}{{end}}{{end}}{{template \"r\" 1}}",
        "13"}},
      fixture::Sample());
}

TEST(Set, ConcurrentExecutionsShareOneSet) {
  tmpl::Set set;
  // Nothing executes the set before the threads start, so work done only on a first run has to
  // cope with several threads as well.
  ASSERT_FALSE(set.Parse("t", "{{range .People}}<a href=\"/p/{{.ID}}\">{{.Name}}</a>{{end}}"));
  fixture::Data d = fixture::Sample();
  std::vector<std::string> outs(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < outs.size(); ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 50; ++k) {
        std::ostringstream out;
        if (set.Execute(out, "t", d)) return;
        outs[i] = out.str();
      }
    });
  for (auto& t : threads) t.join();
  for (const std::string& o : outs)
    EXPECT_EQ(o, "<a href=\"/p/1\">Ann</a><a href=\"/p/2\">Bob</a>");
}

TEST(Value, ViewsDoNotCopyAndTemporariesStayAlive) {
  fixture::Data d = fixture::Sample();
  // The value refers to d instead of copying it, so d has to outlive it. An rvalue, as used for
  // owned below, is held by the value itself.
  tmpl::Value view = d;
  d.Str = "changed";  // a view sees the record as it is when rendered
  EXPECT_EQ(run("{{.Str}}", view).out, "changed");
  tmpl::Value owned = fixture::Sample();  // an rvalue is kept alive by the value
  EXPECT_EQ(run("{{.Str}} {{(index .People 0).Name}}", owned).out, "hello Ann");
  EXPECT_EQ(run("{{.}}", tmpl::Value(std::string("own"))).out, "own");
  EXPECT_TRUE(tmpl::Value().IsNil());
  EXPECT_TRUE(tmpl::Value(std::optional<int>()).IsNil());
}

// ---- Contextual escaping ----

// Where an action sits, for the checks that apply there.
enum Where : unsigned {
  // The values below are bits that can be combined. Zero adds no further check, but the quote,
  // bracket and NUL checks still apply to each context.
  kText = 0,
  kUnquoted = 1,  // in a tag, not in quotes: blanks and "=" would start attributes
  kURL = 2,       // a URL attribute: no value may bring its own scheme
  kScript = 4,    // JavaScript: raw line separators would end a string
};

struct Context {
  // Names the context in failure messages only; the checks are chosen by the where bits.
  std::string name;
  std::string text;
  unsigned where;
};

const std::vector<Context>& contexts() {
  // Rows whose text contains )" use the ~ delimiter, because a plain raw string would end at that
  // point. A new row needs the bits that match its place, since they decide which checks it gets.
  static const std::vector<Context> all = {
      {"text", "<p>{{.}}</p>", kText},
      {"textarea", "<textarea>{{.}}</textarea>", kText},
      {"title", "<title>{{.}}</title>", kText},
      {"attribute, double quotes", R"(<p title="{{.}}">x</p>)", kText},
      {"attribute, single quotes", "<p title='{{.}}'>x</p>", kText},
      {"attribute, unquoted", "<p title={{.}} id=a>x</p>", kUnquoted},
      {"attribute name", R"(<p {{.}}="1">x</p>)", kUnquoted},
      {"URL", R"(<a href="{{.}}">x</a>)", kURL},
      {"URL, unquoted", "<a href={{.}}>x</a>", kURL | kUnquoted},
      {"URL path", R"(<form action="/s/{{.}}">x</form>)", kURL},
      {"URL query", R"(<a href="/s?q={{.}}">x</a>)", kURL},
      {"event handler", R"~(<button onclick="f({{.}})">x</button>)~", kScript},
      {"event handler, JS string", R"~(<button onclick="f('{{.}}')">x</button>)~", kScript},
      {"script, value", "<script>var v = {{.}};</script>", kScript},
      {"script, string", R"(<script>var s = "{{.}}";</script>)", kScript},
      {"script, regexp", "<script>var r = /{{.}}/;</script>", kScript},
      {"style attribute", R"(<p style="color: {{.}}">x</p>)", kURL},
      {"style element", "<style>p { color: {{.}} }</style>", kURL},
      {"style element, string", R"(<style>p { font-family: "{{.}}" }</style>)", kText},
      {"HTML comment", "<!-- {{.}} -->x", kURL | kScript},
  };
  return all;
}

const std::vector<std::string>& hostileValues() {
  // Each value is tried in each context, including those it was not written for. The one with a
  // NUL is given a length, as the literal would otherwise be cut to "a".
  static const std::vector<std::string> all = {"<script>alert(1)</script>",
                                               "\" onmouseover=x",
                                               "' onmouseover=x",
                                               " onmouseover=x",
                                               "javascript:alert(1)",
                                               "</script>",
                                               "</style>",
                                               "a\u2028b\u2029c",
                                               std::string("a\0b", 3),
                                               "onclick",
                                               "x; background: url(javascript:1)",
                                               "*/ } body { color: red",
                                               "-->",
                                               "</textarea></title>"};
  return all;
}

std::size_t count(std::string_view s, std::string_view what) {
  std::size_t n = 0;
  // The search resumes one character after each match, so overlapping matches would count
  // separately; the marks used here are one character long.
  for (std::size_t p = s.find(what); p != std::string_view::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

std::string lowered(std::string s) {
  // The parameter is unsigned char because tolower is undefined for negative values, which bytes
  // above 0x7F would be where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Renders each context once with "x" and then with each hostile value, and requires both outputs
// to contain the same number of structural characters. With "<p>{{.}}</p>" the plain output has
// two "<", so the output for "<script>alert(1)</script>" must have two as well. This finds added
// markup without an expected string for each pair.
TEST(Escaping, NoValueOpensATagAnAttributeAScriptOrAScheme) {
  for (const Context& c : contexts()) {
    Outcome benign = run(c.text, std::string("x"));
    ASSERT_EQ(benign.err, "") << c.name;
    for (const std::string& v : hostileValues()) {
      Outcome o = run(c.text, v);
      ASSERT_EQ(o.err, "") << c.name;
      std::string where = c.name + " with " + v;
      for (std::string_view mark : {"<", ">", "\"", "'"})
        EXPECT_EQ(count(o.out, mark), count(benign.out, mark)) << where << ": " << o.out;
      // Without quotes a blank ends the value and "=" gives the next one a value, so these are
      // counted as well. The backquote is included because it, too, has to be escaped in this
      // position.
      if (c.where & kUnquoted) {
        EXPECT_EQ(count(o.out, "="), count(benign.out, "=")) << where << ": " << o.out;
        EXPECT_EQ(count(o.out, " "), count(benign.out, " ")) << where << ": " << o.out;
        EXPECT_EQ(count(o.out, "`"), count(benign.out, "`")) << where << ": " << o.out;
      }
      if (c.where & kURL) {
        // Schemes are case-insensitive, so the output is lowered first. Both the quoted and the
        // unquoted start of an attribute value are searched.
        std::string low = lowered(o.out);
        EXPECT_EQ(low.find("=\"javascript:"), std::string::npos) << where << ": " << o.out;
        EXPECT_EQ(low.find("=javascript:"), std::string::npos) << where << ": " << o.out;
      }
      if (c.where & kScript) {
        EXPECT_EQ(o.out.find("\u2028"), std::string::npos) << where << ": " << o.out;
      }
      EXPECT_EQ(o.out.find('\0'), std::string::npos) << where;
    }
  }
}

// Spells out the exact result per context. Where no escaping can make a value fit, ZgotmplZ is
// written in its place: for an event attribute used as a name, for a URL with the scheme
// javascript, and for CSS that would start another declaration or close the element. A URL gets
// "#" in front of it, so the link only points to a fragment.
TEST(Escaping, EachContextEscapesAsExpected) {
  struct Row {
    std::string text;
    // Holds strings, numbers, nil, a list or a tmpl::URL, since the type can change the result:
    // the same javascript: text is refused as a string and passed as a tmpl::URL.
    tmpl::Value value;
    std::string want;
  };
  // In "/rel/path:x" the colon follows a slash and so belongs to no scheme. In a query "/" and "&"
  // are percent-encoded, because the value has to remain a single parameter, while in a whole URL
  // they keep their meaning. Numbers and null in a script are set between blanks, which keeps them
  // from joining the neighbouring tokens, while strings and lists bring their own delimiters. In a
  // CSS string the special characters become hex escapes, and an HTML comment is dropped together
  // with its action, giving "ab".
  std::vector<Row> rows = {
      {"<p>{{.}}</p>", "<script>", "<p>&lt;script&gt;</p>"},
      {"<p>{{.}}</p>", std::string("a\0b", 3), "<p>a\uFFFDb</p>"},
      {"<textarea>{{.}}</textarea>", "</textarea>", "<textarea>&lt;/textarea&gt;</textarea>"},
      {R"(<p title="{{.}}">)", "\" onmouseover=x", R"(<p title="&#34; onmouseover=x">)"},
      {"<p title={{.}}>", "a b", "<p title=a&#32;b>"},
      {"<p title={{.}}>", std::string("1+1=2\t`x\0'", 10),
       "<p title=1&#43;1&#61;2&#9;&#96;x\uFFFD&#39;>"},
      {"<p>{{html .}}</p>", "1+1<2", "<p>1&#43;1&lt;2</p>"},
      {"<p title={{.}}>", "", "<p title=ZgotmplZ>"},
      {"<p {{.}}=1>", "onmouseover", "<p ZgotmplZ=1>"},
      {"<p {{.}}=1>", "Title", "<p title=1>"},
      {R"(<a href="{{.}}">)", "javascript:alert(1)", R"(<a href="#ZgotmplZ">)"},
      {R"(<a href="{{.}}">)", "JavaScript:alert(1)", R"(<a href="#ZgotmplZ">)"},
      {R"(<a href="{{.}}">)", "https://x.org/a b?c=\"d\"",
       R"(<a href="https://x.org/a%20b?c=%22d%22">)"},
      {R"(<a href="{{.}}">)", "mailto:a@b.c", R"(<a href="mailto:a@b.c">)"},
      {R"(<a href="{{.}}">)", "/rel/path:x", R"(<a href="/rel/path:x">)"},
      {R"(<a href="{{.}}">)", tmpl::URL{"javascript:go()"}, R"~(<a href="javascript:go()">)~"},
      {R"(<a href="/s?q={{.}}&x=1">)", "a b&c/d", R"(<a href="/s?q=a%20b%26c%2fd&x=1">)"},
      {R"(<a href="/t/{{.}}/x">)", 7, R"(<a href="/t/7/x">)"},
      {R"(<script>var s = "{{.}}";</script>)", "</script>",
       R"(<script>var s = "\u003c\/script\u003e";</script>)"},
      {"<script>var v = {{.}};</script>", "a\u2028\"",
       R"(<script>var v = "a\u2028\u0022";</script>)"},
      {"<script>var v = {{.}};</script>", 42, "<script>var v =  42 ;</script>"},
      {"<script>var v = {{.}};</script>", tmpl::Value(), "<script>var v =  null ;</script>"},
      {"<script>var v = {{.}};</script>", std::vector<std::string>{"a", "<"},
       R"(<script>var v = ["a","\u003c"];</script>)"},
      {"<script>var r = /{{.}}/;</script>", "a.b", R"(<script>var r = /a\.b/;</script>)"},
      {"<script>var r = /{{.}}/;</script>", "", "<script>var r = /(?:)/;</script>"},
      {R"~(<button onclick="f({{.}})">)~", "\"x\"",
       R"~(<button onclick="f(&#34;\u0022x\u0022&#34;)">)~"},
      {R"(<p style="color: {{.}}">)", "red", R"(<p style="color: red">)"},
      {R"(<p style="color: {{.}}">)", "red; background: url(x)", R"(<p style="color: ZgotmplZ">)"},
      {"<style>p { color: {{.}} }</style>", "</style>", "<style>p { color: ZgotmplZ }</style>"},
      {"<style>p { color: {{.}} }</style>", "expression(alert(1))",
       "<style>p { color: ZgotmplZ }</style>"},
      {R"(<style>p { font-family: "{{.}}" }</style>)", "a\"</style>",
       R"(<style>p { font-family: "a\22\3c\2fstyle\3e" }</style>)"},
      {"a<!-- secret {{.}} -->b", "x", "ab"},
      // Branches ending after an attribute and inside an attribute name meet in the tag.
      {R"(<input {{if .}}value="{{.}}"{{else}}required{{end}}>)", "x", R"(<input value="x">)"},
      {R"(<input {{if .}}value="{{.}}"{{else}}required{{end}}>)", "", "<input required>"},
      {"<p>{{.}}</p><script>var x = 1 / {{.}};</script>", 2,
       "<p>2</p><script>var x = 1 /  2 ;</script>"},
      {"<p title={{.}}>", -7, "<p title=-7>"},
      {R"(<a href="/s?n={{.}}">)", std::uint64_t{18446744073709551615u},
       R"(<a href="/s?n=18446744073709551615">)"},
  };
  for (const Row& r : rows) {
    Outcome o = run(r.text, r.value);
    EXPECT_EQ(o.err, "") << r.text;
    EXPECT_EQ(o.out, r.want) << r.text;
  }
}

// Text is escaped in blocks; every position of a block, its tail, and values longer than
// the output's chunks must come out as a byte-by-byte escape would write them.
TEST(Escaping, LongTextEscapesTheSameAtEveryPosition) {
  // The plain reference version: one byte at a time, with the same replacements that are expected
  // of the faster code. A new escape for text has to be added here as well.
  auto byteByByte = [](std::string_view in) {
    std::string out;
    for (char c : in) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&#34;";
          break;
        case '\'':
          out += "&#39;";
          break;
        case '+':
          out += "&#43;";
          break;
        case '\0':
          out += "\uFFFD";
          break;
        default:
          out.push_back(c);
      }
    }
    return out;
  };
  // Six characters are special in HTML text and escaped, the NUL is replaced, and 0xC3 has to pass
  // through unchanged: it is a lead byte that is not followed by its continuation, and a scan for
  // special bytes must not trip over it. The length 8 keeps the NUL in the string.
  const std::string specials("&<>\"'+\0\xC3", 8);
  std::vector<std::string> values;
  // The lengths lie at and around 4, 8, 16 and 32, where code that works in blocks changes its
  // path. They add up to 221 positions, which with 8 bytes each makes 1768 values.
  for (std::size_t len : {1, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 20, 31, 33, 40})
    for (std::size_t at = 0; at < len; ++at)
      for (char c : specials) {
        std::string v(len, 'a');
        v[at] = c;
        values.push_back(v);
      }
  std::string huge;
  // Adds "<&>" at every 97th step and plain text otherwise, until 50000 bytes are reached. The
  // escapes thus fall at changing distances from any block or chunk boundary.
  for (int i = 0; huge.size() < 50000; ++i) huge += i % 97 == 0 ? "<&>" : "text ";
  values.push_back(huge);
  for (const std::string& v : values) {
    Outcome o = run("<p>{{.}}</p>", v);
    ASSERT_EQ(o.out, "<p>" + byteByByte(v) + "</p>") << v;
  }
  // Here the long text belongs to the template itself, so its "<&>" stays as written, and only the
  // value at the end is escaped.
  Outcome bigText = run(huge + "{{.}}", std::string("<"));
  EXPECT_EQ(bigText.out, huge + "&lt;");
}

TEST(Escaping, TemplatesTheEscaperCannotBeSureOfAreRefused) {
  struct Bad {
    std::string text;
    std::string err;
  };
  // These refusals depend on the template and not on the data. A string cannot be ranged over, yet
  // the range case reports its contexts and not that, so the check comes before execution reaches
  // the loop. An if without else counts as having a second branch that changes nothing, which is
  // why {stateText} stands opposite the open attribute. In the first case the URL is either past
  // its "?" or still at its start, and the two need different escaping.
  std::vector<Bad> cases = {
      {R"(<a href="{{if .}}/x?{{end}}{{.}}">)",
       "template: t:1: {{.}} appears in an ambiguous context within a URL"},
      {R"({{if .}}<a href="{{end}}x">)",
       "template: t:1: {{if}} branches end in different contexts: {stateURL delimDoubleQuote "
       "attrURL}, {stateText}"},
      {R"(<p title="{{.}})",
       "template: t: ends in a non-text context: {stateAttr delimDoubleQuote}"},
      {"<{{.}}>", "template: t:1: {{.}} appears right after \"<\", where it could open a tag"},
      {"<script>var s = `{{.}}`;</script>",
       "template: t:1: {{.}} appears inside a JavaScript template literal"},
      {"{{range .}}<p {{end}}",
       "template: t:1: on range loop re-entry: {{range}} branches end in different contexts: "
       "{stateText}, {stateTag}"},
      {R"(<p a"b="1">)", "template: t:1: \"\"\" in attribute name: a\""},
  };
  for (const Bad& c : cases) EXPECT_EQ(run(c.text, std::string("x")).err, c.err) << c.text;
}

TEST(Escaping, ACalledTemplateIsEscapedForTheContextOfEachCall) {
  // The body of "v" is a single action, yet its output differs with the caller: entities in the
  // paragraph, percent escapes in the link and a quoted string in the script. Escaping therefore
  // belongs to the pair of template and calling context, not to the definition alone.
  expectAll({{R"({{define "v"}}{{.}}{{end}}<p>{{template "v" .}}</p><a href="{{template "v" .}}">)"
              R"(<script>var s = {{template "v" .}};</script>)",
              R"(<p>&lt;x&gt;</p><a href="%3cx%3e"><script>var s = "\u003cx\u003e";</script>)"}},
            std::string("<x>"));
}

}  // namespace

// ---- Functions given to a run -----------------------------------------------------

namespace {

// Joins its arguments as the function sees them: text, integers, floats, viewed times.
base::Result<tmpl::Value> describe(std::span<const tmpl::Value> args) {
  std::string out;
  // The order of the tests decides the label, as the first view that fits wins. Integers are tried
  // before floats, and an unsigned value beyond the signed 64-bit range fits none of them and ends
  // as "other".
  for (const tmpl::Value& v : args) {
    if (auto t = v.Text())
      out += "text:" + std::string(*t);
    else if (auto i = v.Int())
      out += "int:" + std::to_string(*i);
    else if (auto f = v.Float())
      out += "float:" + std::to_string(*f);
    else if (const base::Time* t = v.As<base::Time>())
      out += "time:" + std::to_string(t->UnixSeconds());
    else if (v.IsNil())
      out += "nil";
    else
      out += "other";
    out += ";";
  }
  // The text is moved in as an rvalue, so the returned value owns it and outlives this function.
  return tmpl::Value(std::move(out));
}

struct Stamp {
  base::Time When = base::Time::FromUnix(86400);
  std::uint64_t Big = 18446744073709551615u;
};
BOOST_DESCRIBE_STRUCT(Stamp, (), (When, Big))

Outcome runWith(const std::string& text, const tmpl::Functions& functions,
                const tmpl::Value& data = {}) {
  tmpl::Set set;
  // Names have to be declared before Parse, which rejects any function it does not know. The
  // functions themselves are only given to Execute, so a name can be declared and still lack a
  // function in a given run.
  set.Declare({"f", "g"});
  if (auto err = set.Parse("t", text)) return {"", err.Message()};
  std::ostringstream out;
  base::Error err = set.Execute(out, "t", data, functions);
  return {out.str(), err ? err.Message() : ""};
}

}  // namespace

TEST(Functions, GetTheirArgumentsAndAreEscapedLikeAnyValue) {
  const tmpl::Functions functions{{"f", describe}};
  Stamp stamp;
  struct Case {
    std::string text;
    std::string want;
  };
  // The function receives the raw argument, and only its result is escaped, for the place where
  // the action stands: "a<b" arrives as it is and leaves as a&lt;b. In the nested call the inner
  // result, "text:y;", is an ordinary text argument to the outer one. The time arrives as a viewed
  // record, which describe reads through As.
  const Case cases[] = {
      {R"({{f "a<b" 7 -2 1.5 nil}})", "text:a&lt;b;int:7;int:-2;float:1.500000;nil;"},
      {R"({{f .When .Big}})", "time:86400;other;"},  // past int64: not an Int
      {R"({{"x" | f}})", "text:x;"},
      {R"({{f (f "y")}})", "text:text:y;;"},
      {R"(<a title="{{f "q\"q"}}">)", "<a title=\"text:q&#34;q;\">"},
      {R"(<script>var m = {{f "it's"}};</script>)",
       "<script>var m = \"text:it\\u0027s;\";</script>"},
  };
  for (const Case& c : cases) {
    Outcome o = runWith(c.text, functions, stamp);
    EXPECT_EQ(o.err, "") << c.text;
    EXPECT_EQ(o.out, c.want) << c.text;
  }
}

TEST(Functions, ErrorsNameTheFunction) {
  tmpl::Set undeclared;
  base::Error err = undeclared.Parse("t", "{{f 1}}");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "template: t:1: function \"f\" not defined");

  // g is declared but not supplied. That is noticed only when the call is reached, so the "a"
  // before it has already been written.
  Outcome missing = runWith("a{{g 1}}", {{"f", describe}});
  EXPECT_EQ(missing.out, "a");
  EXPECT_NE(missing.err.find("function \"g\" not given to this run"), std::string::npos)
      << missing.err;

  // The return type is spelled out because the body returns a bare base::Error, from which it
  // would otherwise be deduced.
  tmpl::Functions failing{{"f", [](std::span<const tmpl::Value>) -> base::Result<tmpl::Value> {
                             return base::Error("boom");
                           }}};
  Outcome failed = runWith("{{f}}", failing);
  EXPECT_NE(failed.err.find("error calling f: boom"), std::string::npos) << failed.err;
}

TEST(Functions, EachRunHasItsOwn) {
  tmpl::Set set;
  set.Declare({"lang"});
  ASSERT_FALSE(set.Parse("t", "{{lang}}"));
  // Builds a set of functions that answers with its own tag. The inner lambda copies the tag, as
  // the parameter is gone once answer returns.
  auto answer = [](std::string tag) {
    return tmpl::Functions{
        {"lang", [tag](std::span<const tmpl::Value>) -> base::Result<tmpl::Value> {
           return tmpl::Value(std::string(tag));
         }}};
  };
  std::ostringstream it, en;
  // The functions belong to the run and not to the set, so the second run does not see those of
  // the first. Executing again is allowed; only parsing ends with the first execution.
  ASSERT_FALSE(set.Execute(it, "t", {}, answer("it")));
  ASSERT_FALSE(set.Execute(en, "t", {}, answer("en")));
  EXPECT_EQ(it.str() + en.str(), "iten");
}
