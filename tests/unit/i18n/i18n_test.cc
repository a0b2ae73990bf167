#include "lib/i18n/i18n.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/renderer/renderer.h"

namespace {

const i18n::Languages& languages() { return renderer::Languages(); }
const i18n::Language& it() { return *languages().Find("it"); }
const i18n::Language& en() { return *languages().Find("en"); }

TEST(Languages, FindReadsThePrimarySubtagInAnyCase) {
  EXPECT_EQ(languages().Tags(), (std::vector<std::string>{"it", "en"}));
  for (const char* tag : {"it", "IT", "it-IT", " it-ch "}) {
    ASSERT_NE(languages().Find(tag), nullptr) << tag;
    EXPECT_EQ(languages().Find(tag)->Tag(), "it") << tag;
  }
  for (const char* tag : {"", "fr", "i", "ita", "*"})
    EXPECT_EQ(languages().Find(tag), nullptr) << tag;
}

TEST(Languages, NegotiateTakesTheHighestWeightThenTheFirstListed) {
  struct Case {
    const char* header;
    const char* want;
  };
  const Case cases[] = {
      {"", "it"},                // nothing asked: the fallback
      {"en-GB,en;q=0.9", "en"},  // Chromium in English
      {"it-IT,it;q=0.8,en-US;q=0.5,en;q=0.3", "it"},
      {"fr-FR,fr;q=0.9,en;q=0.5", "en"},  // the first language the program has
      {"fr", "it"},                       // none it has
      {"en;q=0.5, it;q=0.8", "it"},       // weight counts, not order
      {"en;q=0.8,it;q=0.8", "en"},        // equal weights: the first listed
      {"it;q=0,en", "en"},                // q=0 means "not this one"
      {"en;q=abc,it;q=0.1", "it"},        // a weight that does not read drops its entry
      {"en;q=1.5,it;q=0.1", "it"},        // so does one out of range
      {"*", "it"},
      {",,;;,en", "en"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(languages().Negotiate(c.header, it()).Tag(), c.want) << c.header;
  EXPECT_EQ(languages().Negotiate("fr", en()).Tag(), "en");
}

TEST(Language, TranslatesAndFillsPlaceholders) {
  EXPECT_EQ(it().Text("Save"), "Salva");
  EXPECT_EQ(en().Text("Save"), "Save");
  EXPECT_EQ(it().Text("Class {1}", {std::string_view("4A")}), "Classe 4A");
  // A text no catalog has is itself; an argument that looks like a placeholder stays text.
  EXPECT_EQ(it().Text("Hello {1}", {std::string_view("{2}")}), "Hello {2}");
  EXPECT_EQ(it().Text("Not in the catalog"), "Not in the catalog");
  // Without arguments braces are not read at all (page scripts fill their own).
  EXPECT_EQ(it().Text("User name: {username}."), "Nome utente: {username}.");
}

// Plain placeholders are filled directly, everything else by the general format: both
// must write the same, whichever way a message goes.
TEST(Language, PlaceholdersReadTheSameWhateverTheirForm) {
  using Args = std::vector<i18n::Arg>;
  struct Case {
    const char* msgid;
    Args args;
    const char* want;
  };
  const std::string_view a("a"), b("b");
  const Case cases[] = {
      {"{2}-{1}-{2}", Args{a, b}, "b-a-b"},
      {"Class {1}", Args{std::int64_t{1234567}}, "Classe 1234567"},  // no grouping
      {"Class {1}", Args{std::int64_t{-42}}, "Classe -42"},
      {"{1} {2,num}", Args{a, std::int64_t{1234567}}, "a 1.234.567"},
      {"{1} {3}", Args{a, b}, "a "},            // a placeholder with no argument is empty
      {"{{1}} {1}", Args{a}, "{1} a"},          // doubled braces are literal
      {"{1} and {1", Args{a}, "a and "},        // an unclosed placeholder is dropped
      {"x {1}", Args{2.5}, "x 2.5"},            // a fraction goes through the general format
  };
  for (const Case& c : cases) EXPECT_EQ(it().Text(c.msgid, c.args), c.want) << c.msgid;
}

TEST(Language, TheFirstNumberPicksThePluralForm) {
  struct Case {
    const i18n::Language& language;
    std::int64_t n;
    const char* want;
  };
  const Case cases[] = {
      {it(), 1, "1 docente importato"},   {it(), 0, "0 docenti importati"},
      {it(), 38, "38 docenti importati"}, {en(), 1, "1 teacher imported"},
      {en(), 0, "0 teachers imported"},   {en(), 2, "2 teachers imported"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.language.Text("{1} teachers imported", {c.n}), c.want) << c.n;
  // A message without plural forms keeps its one form whatever the number.
  EXPECT_EQ(it().Text("Class {1}", {std::int64_t{5}}), "Classe 5");
  // The number picks the form also when it is not the first argument.
  EXPECT_EQ(en().Text("{1} has {2} activities", {std::string_view("4A"), std::int64_t{1}}),
            "4A has 1 activity");
}

TEST(Language, NumbersAndDatesFollowTheLanguage) {
  EXPECT_EQ(it().Text("{1,num}", {std::int64_t{1234567}}), "1.234.567");
  EXPECT_EQ(en().Text("{1,num}", {std::int64_t{1234567}}), "1,234,567");
  EXPECT_EQ(it().Text("{1,num}", {2.5}), "2,5");
  base::Time t = base::Time::FromUTC(2026, 3, 5, 14, 30, 0);
  EXPECT_EQ(it().Text("{1,date,gmt}", {t}), "5 mar 2026");
  EXPECT_EQ(en().Text("{1,date,gmt}", {t}), "5 Mar 2026");
  EXPECT_EQ(it().Text("{1,time=short,gmt}", {t}), "14:30");
}

TEST(Language, CatalogsServeManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      const i18n::Language& l = i % 2 ? it() : en();
      for (int n = 0; n < 2000; ++n) {
        std::string got = l.Text("{1} teachers imported", {std::int64_t{n}});
        std::string want =
            std::to_string(n) + (i % 2 ? (n == 1 ? " docente importato" : " docenti importati")
                                       : (n == 1 ? " teacher imported" : " teachers imported"));
        if (got != want) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
