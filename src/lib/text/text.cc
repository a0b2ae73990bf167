/*
 * Decodes, checks, lower-cases and quotes UTF-8 text, and derives snake-case and plural names by
 * ASCII rules. Validation, lower-casing and quoting walk their input with one decoder, which moves
 * a caller-held position forward by at least one byte, so their loops end on malformed input too.
 * U+FFFD read from a single byte is their sign of a malformed byte.
 */
#include "lib/text/text.h"

#include <utf8proc.h>

#include <cstdio>

namespace text {

char32_t NextRune(std::string_view s, std::size_t& pos) {
  utf8proc_int32_t c;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                            static_cast<utf8proc_ssize_t>(s.size() - pos), &c);
  // Covers malformed and empty input alike. At the end of `s` this would push `pos` past the size,
  // so callers test `pos < s.size()` first.
  if (n <= 0) {
    ++pos;
    return kReplacement;
  }
  pos += static_cast<std::size_t>(n);
  return static_cast<char32_t>(c);
}

bool ValidUtf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t before = pos;
    // U+FFFD can also be genuine text: its own encoding is three bytes long, so a step of 3 passes
    // and a step of 1 is an error.
    if (NextRune(s, pos) == kReplacement && pos - before == 1) return false;
  }
  return true;
}

void AppendRune(std::string& out, char32_t c) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

std::string ToLower(std::string_view s) {
  std::string out;
  // Only a first guess, since lowering can change the length: U+023A takes two bytes, its lower
  // case U+2C65 three.
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {  // the common case, without a table look-up
      out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : static_cast<char>(b));
      ++pos;
      continue;
    }
    std::size_t start = pos;
    char32_t c = NextRune(s, pos);
    if (c == kReplacement && pos - start == 1) {
      out.push_back(s[start]);  // keep bytes that are not UTF-8 as they are
      continue;
    }
    AppendRune(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  }
  return out;
}

std::string SnakeCase(std::string_view name) {
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (upper(c)) {
      bool afterWord = i > 0 && lowerOrDigit(name[i - 1]);
      // The last capital of a run starts a word when a lower-case letter follows: in "HTTPServer"
      // the S stands between P and e, giving "http_server". In "UserID" the D ends the name, so
      // the result is "user_id".
      bool endsInitialism = i > 0 && upper(name[i - 1]) && i + 1 < name.size() &&
                            name[i + 1] >= 'a' && name[i + 1] <= 'z';
      if (afterWord || endsInitialism) out.push_back('_');
      out.push_back(static_cast<char>(c + 32));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string Plural(std::string_view w) {
  std::string s(w);
  auto ends = [&](std::string_view suffix) {
    // Without the size test the subtraction would wrap for a word shorter than the suffix, and
    // compare would throw.
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (ends("ss") || ends("sh") || ends("ch") || ends("x")) return s + "es";
  // "city" becomes "cities"; "day" has a vowel before the y and becomes "days"; a lone "y" becomes
  // "ys".
  if (s.size() >= 2 && s.back() == 'y' &&
      std::string_view("aeiou").find(s[s.size() - 2]) == std::string_view::npos) {
    s.pop_back();
    return s + "ies";
  }
  return s + "s";
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  std::size_t pos = 0;
  char buf[16];
  while (pos < s.size()) {
    std::size_t start = pos;
    char32_t c = NextRune(s, pos);
    if (c == kReplacement && pos - start == 1 && static_cast<unsigned char>(s[start]) >= 0x80) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[start]));
      out += buf;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      out += buf;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
      bool printable = cat != UTF8PROC_CATEGORY_CC && cat != UTF8PROC_CATEGORY_CF &&
                       cat != UTF8PROC_CATEGORY_CS && cat != UTF8PROC_CATEGORY_CO &&
                       cat != UTF8PROC_CATEGORY_CN && cat != UTF8PROC_CATEGORY_ZL &&
                       cat != UTF8PROC_CATEGORY_ZP && (cat != UTF8PROC_CATEGORY_ZS || c == 0x20);
      if (printable) {
        out.append(s.substr(start, pos - start));
      } else {
        // Four hex digits reach only U+FFFF. The longer form is ten characters, which fits `buf`
        // with its terminator.
        std::snprintf(buf, sizeof buf, c > 0xFFFF ? "\\U%08x" : "\\u%04x",
                      static_cast<unsigned>(c));
        out += buf;
      }
    }
  }
  return out + "\"";
}

}  // namespace text
