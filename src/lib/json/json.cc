/*
 * Turns a byte string into a quoted JSON string. The loop alternates between copying a run of
 * plain ASCII whole and handling the single byte or multi-byte character that ended the run, so
 * `pos` moves forward on every pass.
 */
#include "lib/json/json.h"

#include "lib/text/text.h"

namespace json {

void AppendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Runs of plain ASCII are copied in one piece; that is nearly every text.
    std::size_t start = pos;
    while (pos < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[pos]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') break;
      ++pos;
    }
    out.append(s.data() + start, pos - start);
    if (pos == s.size()) break;
    unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c >= 0x80) {
      std::size_t runeStart = pos;
      char32_t r = text::NextRune(s, pos);
      if (r == 0x2028 || r == 0x2029) {
        out.append(r == 0x2028 ? "\\u2028" : "\\u2029");
      } else if (r == text::kReplacement && pos - runeStart == 1) {
        // A replacement rune that consumed one byte marks malformed input. A real U+FFFD takes
        // three bytes and is copied by the branch below.
        text::AppendRune(out, text::kReplacement);
      } else {
        out.append(s.data() + runeStart, pos - runeStart);
      }
      continue;
    }
    ++pos;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.push_back('"');
}

}  // namespace json
