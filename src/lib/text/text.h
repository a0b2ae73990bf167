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

// `s` with the HTML special characters & < > " ' written as character references and
// NUL as U+FFFD, safe in element text and quoted attribute values.
std::string HTMLEscape(std::string_view s);

// Double-quoted, with `"`, `\` and non-printable characters backslash-escaped (Go's %q).
std::string Quote(std::string_view s);

}  // namespace text
