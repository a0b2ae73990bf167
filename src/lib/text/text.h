// Text helpers that know nothing of schools: UTF-8 decoding, Unicode lower-casing,
// the snake-case and English-plural rules that name tables and columns, and Go-style
// quoting for error messages.
//
//   text::SnakeCase("TheBossId");            // "the_boss_id"
//   text::Plural("class");                   // "classes"
//   text::ToLower("JOSÉ");                   // "josé"
//   text::Quote("a\"b");                     // "\"a\\\"b\""
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character at `pos` and advances `pos` past it. A byte that does not begin
// a valid UTF-8 sequence is read as U+FFFD and consumes that one byte.
char32_t NextRune(std::string_view s, std::size_t& pos);
// True when `s` is well-formed UTF-8.
bool ValidUtf8(std::string_view s);
// Appends the UTF-8 encoding of `c`.
void AppendRune(std::string& out, char32_t c);

// Lower-cases each character by the Unicode simple lower-case mapping.
std::string ToLower(std::string_view s);

// Snake case: an underscore before each capital that begins a new word, every letter
// lowered; a run of capitals ("ID") is one word.
std::string SnakeCase(std::string_view name);
// English plural of a lower-case word: "ss", "sh", "ch", "x" take "es", consonant + "y"
// becomes "ies", others take "s".
std::string Plural(std::string_view word);

// The program's one HTML escaper: `s` with & < > " ' + written as character references
// and NUL as U+FFFD, safe in element text and in quoted attribute values. ("+" too, so
// that no page can be read as UTF-7.)
std::string HTMLEscape(std::string_view s);
// The same, appended to `out`.
void HTMLEscape(std::string_view s, std::string& out);
// The room the raw form needs for `n` bytes: a byte grows into at most five ("&amp;"),
// and up to 16 bytes beyond what it keeps may be written.
constexpr std::size_t HTMLEscapeRoom(std::size_t n) { return 5 * n + 16; }
// The raw form, for output buffers: writes at `out`, which has HTMLEscapeRoom(s.size())
// bytes of room, and returns the end of what it keeps.
char* HTMLEscape(std::string_view s, char* out);

// Double-quoted, with `"`, `\` and non-printable characters backslash-escaped (Go's %q).
std::string Quote(std::string_view s);

}  // namespace text
