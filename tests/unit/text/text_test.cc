/*
 * Pins the string helpers with tables of input and exact output: naming of tables and columns,
 * lower-casing, UTF-8 reading, quoting and HTML escaping. Much of the input is awkward on purpose,
 * with invalid bytes, NULs and non-ASCII letters, because the helpers must neither stop at such
 * bytes nor swallow their neighbours.
 */
#include "lib/text/text.h"

#include <gtest/gtest.h>

namespace {

// Every entity and member name the schema derives a table or column from.
TEST(SnakeCaseAndPlural, NamesTablesAndColumns) {
  struct Case {
    const char* name;
    const char* snake;
    const char* table;  // nullptr: a member, no table
  };
  const Case cases[] = {
      {"School", "school", "schools"},
      {"Subject", "subject", "subjects"},
      {"Teacher", "teacher", "teachers"},
      {"Class", "class", "classes"},
      {"Activity", "activity", "activities"},
      {"Department", "department", "departments"},
      {"TheBoss", "the_boss", "the_bosses"},
      {"Administrative", "administrative", "administratives"},
      {"Student", "student", "students"},
      {"Director", "director", "directors"},
      {"Issue", "issue", "issues"},
      {"ID", "id", nullptr},
      {"CreatedAt", "created_at", nullptr},
      {"UpdatedAt", "updated_at", nullptr},
      {"DeletedAt", "deleted_at", nullptr},
      {"TelephoneNumber", "telephone_number", nullptr},
      {"DepartmentId", "department_id", nullptr},
      {"TeacherID", "teacher_id", nullptr},
      {"CoordinatorID", "coordinator_id", nullptr},
      {"MinuterID", "minuter_id", nullptr},
      {"ClassID", "class_id", nullptr},
      {"SubjectID", "subject_id", nullptr},
      {"CurrHours", "curr_hours", nullptr},
      {"TheBossId", "the_boss_id", nullptr},
      {"Name", "name", nullptr},
      {"Surname", "surname", nullptr},
      {"Username", "username", nullptr},
      {"Password", "password", nullptr},
      {"Email", "email", nullptr},
      {"Address", "address", nullptr},
      {"Domain", "domain", nullptr},
      {"Hours", "hours", nullptr},
      {"Role", "role", nullptr},
      {"Description", "description", nullptr},
      {"Type", "type", nullptr},
      {"Reported", "reported", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::SnakeCase(c.name), c.snake) << c.name;
    if (c.table) {
      // Plural is given the snake-case form, so its rule acts on the last word: TheBoss becomes
      // the_boss and then the_bosses.
      EXPECT_EQ(text::Plural(text::SnakeCase(c.name)), c.table) << c.name;
    }
  }
}

TEST(Plural, EnglishRules) {
  // A "y" after a vowel just takes an "s", while one after a consonant turns into "ies": day gives
  // days, city gives cities.
  const std::pair<const char*, const char*> cases[] = {
      {"box", "boxes"},   {"brush", "brushes"}, {"church", "churches"}, {"day", "days"},
      {"city", "cities"}, {"pass", "passes"},   {"bus", "buss"},
  };
  for (auto [word, plural] : cases) EXPECT_EQ(text::Plural(word), plural) << word;
}

TEST(ToLower, LowersUnicodeAndKeepsInvalidBytes) {
  EXPECT_EQ(text::ToLower("JOSÉ Pérez"), "josé pérez");
  // The capital sigma becomes σ even at the end of a word, where Greek spelling would use ς, so
  // the mapping does not look at context.
  EXPECT_EQ(text::ToLower("ÀÉÎ ΣΑΣ"), "àéî σασ");
  // The literal is split because "B" is a hex digit and would otherwise be read as part of the
  // \xff escape.
  EXPECT_EQ(text::ToLower("A\xff"
                          "B"),
            "a\xff"
            "b");
}

TEST(NextRune, ReplacesInvalidBytesOneAtATime) {
  std::string s =
      "a\xe0"
      "b\xc3\xa0";  // a, a lone lead byte, b, à
  std::size_t pos = 0;
  std::u32string runes;
  while (pos < s.size()) runes.push_back(text::NextRune(s, pos));
  // The byte 0xE0 announces a three-byte sequence, but "b" cannot continue it. Only the lone byte
  // is replaced, and "b" is still read as itself.
  EXPECT_EQ(runes, (std::u32string{U'a', text::kReplacement, U'b', U'\u00e0'}));
  // These three bytes are a properly encoded U+FFFD, so meeting the replacement character does not
  // by itself mean that the text was invalid.
  EXPECT_TRUE(text::ValidUtf8("\xef\xbf\xbd plain à"));
  EXPECT_FALSE(text::ValidUtf8("\xe0 lone"));
}

TEST(Quote, EscapesLikeGo) {
  const std::pair<std::string, std::string> cases[] = {
      {"foo", R"("foo")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\n", R"("tab\there\n")"},
      {std::string("nul\0", 4), R"("nul\x00")"},
      {"\x7f", R"("\x7f")"},
      {"bad\xff", R"("bad\xff")"},
      {"città", R"("città")"},
      {"\u2028", R"("\u2028")"},
  };
  for (auto& [in, out] : cases) EXPECT_EQ(text::Quote(in), out) << in;
}

TEST(HTMLEscape, ReplacesTheSpecialCharactersWhereverTheyStand) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {R"(<a href="x">Tom & Jerry's</a>)",
       "&lt;a href=&#34;x&#34;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;"},
      {"1+1", "1&#43;1"},
      {std::string("a\0b", 3), "a\uFFFDb"},
      {"città", "città"},
  };
  for (auto& [in, out] : cases) EXPECT_EQ(text::HTMLEscape(in), out) << in;

  // Every length up to 40 with one special byte at every position, so that the wide
  // scan, the overlapping short copies and the byte loop each meet it.
  for (std::size_t n = 1; n <= 40; ++n) {
    for (std::size_t at = 0; at < n; ++at) {
      std::string in(n, 'x');
      in[at] = '<';
      std::string want = std::string(at, 'x') + "&lt;" + std::string(n - at - 1, 'x');
      ASSERT_EQ(text::HTMLEscape(in), want) << n << " " << at;
    }
  }
  std::string out = "kept ";
  // This overload appends to the string it is given instead of replacing its content.
  text::HTMLEscape("a+b", out);
  EXPECT_EQ(out, "kept a&#43;b");
}

}  // namespace
