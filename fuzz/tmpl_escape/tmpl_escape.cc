// Hostile values in every escaping context: the first byte picks the context, the rest is
// the value. The rendered page must have exactly the markup of the same page rendered with
// a harmless value: no value may open a tag, an attribute, a script or a URL scheme.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "lib/tmpl/tmpl.h"

namespace {

struct Context {
  const char* text;
  bool unquoted;  // blanks and "=" would start an attribute
  bool url;       // the value must not bring a scheme
  bool script;    // line separators must not appear raw
  int css;        // no value may add a declaration, a block or a function call (2: in an
                  // attribute, read after its character references are decoded)
};

constexpr Context kContexts[] = {
    {"<p>{{.}}</p>", false, false, false, false},
    {"<textarea>{{.}}</textarea><title>{{.}}</title>", false, false, false, false},
    {"<p title=\"{{.}}\" class='{{.}}'>x</p>", false, false, false, false},
    {"<p title={{.}} id=a>x</p>", true, false, false, false},
    {"<p {{.}}=\"1\">x</p>", true, false, false, false},
    {"<a href=\"{{.}}\">x</a><a href='{{.}}'>y</a>", false, true, false, false},
    {"<a href={{.}}>x</a>", true, true, false, false},
    {"<a href=\"/s/{{.}}?q={{.}}#{{.}}\">x</a>", false, true, false, false},
    {"<button onclick=\"f({{.}}, '{{.}}')\">x</button>", false, false, true, false},
    {"<script>var v = {{.}}; var s = \"{{.}}\"; var r = /{{.}}/;</script>", false, false, true,
     false},
    {"<p style=\"color: {{.}}\">x</p>", false, false, false, 2},
    {"<style>p { color: {{.}}; font-family: \"{{.}}\" }</style>", false, false, false, true},
    {"<!-- {{.}} -->x", false, true, true, true},
};

std::size_t count(std::string_view s, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t p = s.find(what); p != std::string_view::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

std::string render(const Context& c, const std::string& value) {
  tmpl::Set set;
  if (set.Parse("t", c.text)) std::abort();
  std::ostringstream out;
  if (set.Execute(out, "t", value)) std::abort();
  return out.str();
}

// The text a browser reads from an attribute value: character references decoded.
std::string decodeEntities(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::size_t semi = s.find(';', i);
    if (s[i] == '&' && semi != std::string_view::npos && semi - i <= 8) {
      std::string_view ref = s.substr(i + 1, semi - i - 1);
      if (ref.size() > 1 && ref[0] == '#') {
        out.push_back(
            static_cast<char>(std::strtol(std::string(ref.substr(1)).c_str(), nullptr, 10)));
        i = semi;
        continue;
      }
      if (ref == "amp" || ref == "lt" || ref == "gt") {
        out.push_back(ref == "amp" ? '&' : ref == "lt" ? '<' : '>');
        i = semi;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

void check(bool ok, const char* what, const Context& c, const std::string& out) {
  if (ok) return;
  std::fprintf(stderr, "%s: %s\n  template: %s\n  output: %s\n", what, c.text, c.text, out.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Context& c = kContexts[data[0] % (sizeof kContexts / sizeof kContexts[0])];
  std::string value(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string benign = render(c, "x");
  std::string out = render(c, value);
  for (std::string_view mark : {"<", ">", "\"", "'"})
    check(count(out, mark) == count(benign, mark), "a value changed the markup", c, out);
  if (c.unquoted) {
    check(count(out, "=") == count(benign, "=") && count(out, " ") == count(benign, " ") &&
              count(out, "\t") == count(benign, "\t") && count(out, "\n") == count(benign, "\n") &&
              count(out, "`") == count(benign, "`"),
          "a value started an attribute", c, out);
  }
  if (c.url) {
    std::string low = out;
    std::transform(low.begin(), low.end(), low.begin(),
                   [](unsigned char ch) { return std::tolower(ch); });
    // Each URL attribute's value, from past its quote to its end; text inside a value
    // is never taken for a further attribute.
    std::size_t p = 0;
    while ((p = low.find("href=", p)) != std::string::npos) {
      p += 5;
      char quote = p < low.size() && (low[p] == '"' || low[p] == '\'') ? low[p++] : 0;
      std::size_t end = quote ? low.find(quote, p) : low.find_first_of(" >", p);
      std::string_view value = std::string_view(low).substr(p, end - p);
      std::size_t colon = value.find(':');
      std::size_t stop = value.find_first_of("/?#");
      if (colon != std::string_view::npos && (stop == std::string_view::npos || colon < stop)) {
        std::string_view scheme = value.substr(0, colon);
        check(scheme == "http" || scheme == "https" || scheme == "mailto",
              "a value brought a URL scheme", c, out);
      }
      if (end == std::string::npos) break;
      p = end;
    }
  }
  if (c.css) {
    std::string read = c.css == 2 ? decodeEntities(out) : out;
    std::string benignRead = c.css == 2 ? decodeEntities(benign) : benign;
    for (std::string_view mark : {"(", ")", ";", "{", "}"})
      check(count(read, mark) == count(benignRead, mark), "a value changed the style", c, out);
  }
  if (c.script)
    check(out.find("\u2028") == std::string::npos && out.find("\u2029") == std::string::npos,
          "a line separator reached a script", c, out);
  check(out.find('\0') == std::string::npos, "a NUL byte reached the page", c, out);
  return 0;
}
