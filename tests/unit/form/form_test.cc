/*
 * Checks the decoder that writes submitted form values into described structs. A key is a dotted
 * path of member names, embedded base names, aliases and list indexes; the decoder walks it to a
 * member and converts the text to that member's type. The structs below supply the shapes a path
 * can cross, and the tests compare the resulting object or the error text. Errors do not stop the
 * decoding: remaining keys are still applied, and the first error is returned with a count of the
 * others. Growth limits and the project's own entities are covered near the end.
 */
#include "lib/form/form.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/text/text.h"
#include "orm/entities.h"

// Records shaped like the school's: a stored-record header and a person record as
// embedded bases, a form alias, a nested record, an optional list of records.
namespace school {

// Tutor and Group refer to each other. A vector member accepts a type still incomplete, whereas
// Group holds a Tutor by value, so Tutor must be defined first.
struct Group;

struct Header {
  std::uint64_t ID = 0;
  base::Time CreatedAt;
  std::optional<base::Time> DeletedAt;
  // The name a path may use for this base, as in "header.ID"; the step is optional, since "id"
  // reaches the same member.
  static constexpr std::string_view EmbeddedName = "Header";
};
BOOST_DESCRIBE_STRUCT(Header, (), (ID, CreatedAt, DeletedAt))

struct Person {
  std::string Name;
  std::string Surname;
  static constexpr std::string_view EmbeddedName = "Person";
};
BOOST_DESCRIBE_STRUCT(Person, (), (Name, Surname))

struct Tutor : Header, Person {
  std::int64_t Hours = 0;
  std::optional<std::vector<Group>> Groups;
  int Secret() const { return secret; }

 private:
  // Left out of the description below, so no path reaches it: "Leader.secret" is refused like a
  // name that does not exist.
  int secret = 0;
};
// The decoder knows just the bases and members named here. A new member stays out of reach of
// forms until it is added.
BOOST_DESCRIBE_STRUCT(Tutor, (Header, Person), (Hours, Groups))

struct Group : Header {
  std::string Name;
  std::uint64_t LeaderID = 0;
  Tutor Leader;
  std::optional<std::vector<Tutor>> Tutors;
  // The alias takes the place of the member name, so "leader_id" works in any case and "LeaderID"
  // becomes an invalid path.
  static constexpr std::array<base::Alias, 1> FormAliases{{{"LeaderID", "leader_id"}}};
};
BOOST_DESCRIBE_STRUCT(Group, (Header), (Name, LeaderID, Leader, Tutors))

struct Scalars {
  bool Flag = false;
  std::int32_t Small = 0;
  std::uint8_t Tiny = 0;
  std::uint64_t Big = 0;
  std::int64_t Signed = 0;
  double Ratio = 0;
  std::vector<int> Numbers;
  std::vector<std::string> Words;
  // A vector of bool hands out proxies instead of references to bool, so it is a list whose
  // elements cannot be filled like those of the others.
  std::optional<std::vector<bool>> Flags;
  // The one type here that the decoder has no conversion for.
  std::map<std::string, int> Other;
};
BOOST_DESCRIBE_STRUCT(Scalars, (),
                      (Flag, Small, Tiny, Big, Signed, Ratio, Numbers, Words, Flags, Other))

}  // namespace school

namespace {

using form::Values;
using school::Group;
using school::Scalars;
using school::Tutor;

// Dereferences without a check, so pass only text that is certain to parse.
base::Time at(std::string_view rfc3339) { return *base::Time::ParseRFC3339(rfc3339); }

TEST(FormDecode, ReachesMembersByNameAliasEmbeddingAndNesting) {
  struct Case {
    const char* what;
    Values values;
    std::function<void(const Group&)> check;
  };
  const std::vector<Case> cases = {
      {"own name, any case", {{"nAmE", "Maths"}}, [](auto& g) { EXPECT_EQ(g.Name, "Maths"); }},
      {"alias", {{"Leader_ID", "7"}}, [](auto& g) { EXPECT_EQ(g.LeaderID, 7u); }},
      {"embedded member directly", {{"id", "3"}}, [](auto& g) { EXPECT_EQ(g.ID, 3u); }},
      {"embedded member by embedded name",
       {{"header.ID", "4"}},
       [](auto& g) { EXPECT_EQ(g.ID, 4u); }},
      {"nested record",
       {{"Leader.Surname", "Lovelace"}, {"Leader.Person.Name", "Ada"}, {"Leader.Hours", "18"}},
       [](auto& g) {
         // The name was sent through the embedded base and the surname directly; both end up in
         // the same Person.
         EXPECT_EQ(g.Leader.Name, "Ada");
         EXPECT_EQ(g.Leader.Surname, "Lovelace");
         EXPECT_EQ(g.Leader.Hours, 18);
       }},
      {"list of records lengthened to the index",
       {{"Tutors.2.Name", "Cy"}, {"Tutors.0.Person.Surname", "Ab"}},
       [](auto& g) {
         ASSERT_TRUE(g.Tutors.has_value());
         // Index 2 comes first and makes the list three long. Index 0 then fills an existing
         // element, and the one between keeps its defaults.
         ASSERT_EQ(g.Tutors->size(), 3u);
         EXPECT_EQ((*g.Tutors)[0].Surname, "Ab");
         EXPECT_EQ((*g.Tutors)[1].Name, "");
         EXPECT_EQ((*g.Tutors)[2].Name, "Cy");
       }},
      {"list inside a listed record",
       {{"Tutors.0.Groups.1.Name", "5B"}},
       [](auto& g) {
         ASSERT_TRUE(g.Tutors && g.Tutors->size() == 1);
         const auto& groups = g.Tutors->front().Groups;
         ASSERT_TRUE(groups && groups->size() == 2);
         EXPECT_EQ((*groups)[1].Name, "5B");
       }},
      {"times, plain and optional",
       {{"CreatedAt", "2024-09-01T08:00:00Z"}, {"DeletedAt", "2024-09-02T08:00:00+02:00"}},
       [](auto& g) {
         EXPECT_EQ(g.CreatedAt, at("2024-09-01T08:00:00Z"));
         // 08:00 at an offset of +02:00 is 06:00 UTC, the same instant in another notation.
         EXPECT_EQ(g.DeletedAt, at("2024-09-02T06:00:00Z"));
       }},
      {"the last value counts",
       {{"Name", "a"}, {"Name", "b"}},
       [](auto& g) { EXPECT_EQ(g.Name, "b"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new record per case, so that no check passes on a value left by an earlier one.
    Group g;
    base::Error err = form::Decode(g, c.values);
    EXPECT_FALSE(err) << err.Message();
    c.check(g);
  }
}

TEST(FormDecode, EmptyValueLeavesMemberUnchanged) {
  Group g;
  g.Name = "Stored";
  g.LeaderID = 9;
  g.CreatedAt = at("2024-01-01T00:00:00Z");
  ASSERT_FALSE(form::Decode(g, {{"Name", ""},
                                {"leader_id", "4"},
                                {"leader_id", ""},
                                {"CreatedAt", ""},
                                {"Tutors.0.Name", ""}}));
  EXPECT_EQ(g.Name, "Stored");
  // The last value sent for leader_id is empty, so the member keeps 9. The 4 sent before it does
  // not count either.
  EXPECT_EQ(g.LeaderID, 9u);
  EXPECT_EQ(g.CreatedAt, at("2024-01-01T00:00:00Z"));
  // The list still grows to the index: the path is walked before the value is looked at.
  ASSERT_TRUE(g.Tutors && g.Tutors->size() == 1);
}

TEST(FormDecode, ScalarReaders) {
  struct Case {
    const char* key;
    const char* value;
    std::function<void(const Scalars&)> check;  // null: the value must be refused
  };
  // Builds the check for an expected flag; the inner lambda copies want, which is gone by the time
  // the check runs.
  auto flag = [](bool want) { return [want](const Scalars& s) { EXPECT_EQ(s.Flag, want); }; };
  // Flags take "on" and a fixed set of spellings, so "tRUE" and "off" are refused. Numbers are
  // tried at the ends of their range and one step beyond: 255 fits Tiny and 256 does not. A
  // leading plus is allowed for signed and floating types but not for unsigned ones, and leading
  // zeros do not mean octal. Spaces, a decimal comma and a value too large for a double are
  // refused.
  const std::vector<Case> cases = {
      {"Flag", "on", flag(true)},
      {"Flag", "1", flag(true)},
      {"Flag", "t", flag(true)},
      {"Flag", "T", flag(true)},
      {"Flag", "TRUE", flag(true)},
      {"Flag", "true", flag(true)},
      {"Flag", "True", flag(true)},
      {"Flag", "0", flag(false)},
      {"Flag", "f", flag(false)},
      {"Flag", "F", flag(false)},
      {"Flag", "FALSE", flag(false)},
      {"Flag", "false", flag(false)},
      {"Flag", "False", flag(false)},
      {"Flag", "yes", nullptr},
      {"Flag", "tRUE", nullptr},
      {"Flag", "off", nullptr},
      {"Small", "-2147483648", [](auto& s) { EXPECT_EQ(s.Small, INT32_MIN); }},
      {"Small", "+2147483647", [](auto& s) { EXPECT_EQ(s.Small, INT32_MAX); }},
      {"Small", "007", [](auto& s) { EXPECT_EQ(s.Small, 7); }},
      {"Small", "2147483648", nullptr},
      {"Small", "1.5", nullptr},
      {"Small", " 1", nullptr},
      {"Small", "+-1", nullptr},
      {"Tiny", "255", [](auto& s) { EXPECT_EQ(s.Tiny, 255); }},
      {"Tiny", "256", nullptr},
      {"Tiny", "-1", nullptr},
      {"Big", "18446744073709551615", [](auto& s) { EXPECT_EQ(s.Big, UINT64_MAX); }},
      {"Big", "18446744073709551616", nullptr},
      {"Big", "+1", nullptr},
      {"Signed", "-9223372036854775808", [](auto& s) { EXPECT_EQ(s.Signed, INT64_MIN); }},
      {"Signed", "9223372036854775808", nullptr},
      {"Ratio", "-2.5e3", [](auto& s) { EXPECT_EQ(s.Ratio, -2500); }},
      {"Ratio", "+.5", [](auto& s) { EXPECT_EQ(s.Ratio, 0.5); }},
      {"Ratio", "1e400", nullptr},
      {"Ratio", "1,5", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    Scalars s;
    base::Error err = form::Decode(s, {{c.key, c.value}});
    // An empty function converts to false, which marks the cases that must fail.
    if (c.check) {
      EXPECT_FALSE(err) << err.Message();
      c.check(s);
    } else {
      EXPECT_EQ(err.Message(), std::string("schema: error converting value for \"") + c.key + "\"");
    }
  }
}

TEST(FormDecode, ScalarLists) {
  Scalars s;
  s.Numbers = {99};
  s.Words = {"old"};
  // All values of a key form one list. For numbers the empty value is skipped and "2,3" is split
  // at its comma, giving 1, 2, 3.
  ASSERT_FALSE(form::Decode(s, {{"Numbers", "1"},
                                {"Numbers", ""},
                                {"Numbers", "2,3"},
                                {"Words", "a,b"},
                                {"Words", "c"},
                                {"Flags", "on"}}));
  EXPECT_EQ(s.Numbers, (std::vector<int>{1, 2, 3}));           // former contents replaced
  EXPECT_EQ(s.Words, (std::vector<std::string>{"a,b", "c"}));  // text converts whole
  EXPECT_EQ(s.Flags, (std::vector<bool>{true}));

  Scalars bad;
  bad.Numbers = {99};
  // The index counts the values as sent, the empty one included, so "x" is at 2. In the next check
  // "1,x" is a single value, and the error names index 0 although its second part is at fault.
  EXPECT_EQ(form::Decode(bad, {{"Numbers", "1"}, {"Numbers", ""}, {"Numbers", "x"}}).Message(),
            "schema: error converting value for index 2 of \"Numbers\"");
  EXPECT_EQ(form::Decode(bad, {{"Numbers", "1,x"}}).Message(),
            "schema: error converting value for index 0 of \"Numbers\"");
  EXPECT_EQ(bad.Numbers, (std::vector<int>{99}));  // a failed list keeps its contents
}

TEST(FormDecode, ErrorTexts) {
  struct Case {
    Values values;
    std::string error;
  };
  // An unknown path is "invalid", a path that ends on a record or list has no "converter", and
  // text that does not fit a scalar is an "error converting". The first error follows the order of
  // the keys as sent. The last case fails on ID, foo and bar; the repeated foo is not counted
  // again, which leaves 2 others. Type names show a list as [] and leave out that it is optional.
  const std::vector<Case> cases = {
      {{{"foo", "x"}}, R"(schema: invalid path "foo")"},
      {{{"Name.Extra", "x"}}, R"(schema: invalid path "Name.Extra")"},
      {{{"LeaderID", "1"}}, R"(schema: invalid path "LeaderID")"},  // the alias replaces it
      {{{"Leader.secret", "1"}}, R"(schema: invalid path "Leader.secret")"},  // undescribed
      {{{"Tutors.x.Name", "a"}}, R"(schema: invalid path "Tutors.x.Name")"},
      {{{"Tutors.-1.Name", "a"}}, R"(schema: invalid path "Tutors.-1.Name")"},
      {{{"Tutors.1000.Name", "a"}}, R"(schema: invalid path "Tutors.1000.Name")"},
      {{{"Tutors.0.Nope", "a"}}, R"(schema: invalid path "Tutors.0.Nope")"},
      {{{"Header.Person.Name", "a"}}, R"(schema: invalid path "Header.Person.Name")"},
      {{{"bad\"key\n", "a"}}, R"(schema: invalid path "bad\"key\n")"},
      {{{"Leader", "x"}}, "schema: converter not found for school.Tutor"},
      {{{"Leader.Person", "x"}}, "schema: converter not found for school.Person"},
      {{{"Tutors", "x"}}, "schema: converter not found for []school.Tutor"},
      {{{"Tutors.0", "x"}}, "schema: converter not found for school.Tutor"},
      {{{"CreatedAt", "yesterday"}},
       R"(schema: error converting value for "CreatedAt". Details: parsing time "yesterday": )"
       "not an RFC 3339 date and time"},
      {{{"Leader.Hours", "many"}}, R"(schema: error converting value for "Leader.Hours")"},
      {{{"foo", "1"}, {"ID", "x"}}, R"(schema: invalid path "foo" (and 1 other error))"},
      {{{"ID", "x"}, {"foo", "1"}, {"bar", "2"}, {"foo", "3"}},
       R"(schema: error converting value for "ID" (and 2 other errors))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Group g;
    EXPECT_EQ(form::Decode(g, c.values).Message(), c.error);
    // This also holds for "Tutors.0.Nope", so the names along a path are checked before a list is
    // lengthened.
    EXPECT_FALSE(g.Tutors.has_value());  // a refused path changes nothing
  }
}

TEST(FormDecode, HostileKeysAreRefusedNotFollowed) {
  // Leader and Groups contain each other, so the types allow a path of any length and the decoder
  // has to set the limit itself.
  std::string deep = "Leader";
  for (int i = 0; i < 16; ++i) deep += ".Groups.0.Leader";  // 49 parts
  Group g;
  EXPECT_EQ(form::Decode(g, {{deep + ".Name", "x"}}).Message(),
            "schema: invalid path " + text::Quote(deep + ".Name"));
  // The key is turned down before its first list is created, so a long path costs no memory.
  EXPECT_FALSE(g.Leader.Groups.has_value());

  // Every key below adds 1000 list elements (the first 2000): the tenth is refused.
  Values values;
  // Each index is acceptable alone, as 999 is below the refused 1000; it is the total over all
  // keys of one call that runs out.
  for (int i = 0; i < 10; ++i)
    values.emplace_back("Tutors." + std::to_string(i) + ".Groups.999.Name", "x");
  EXPECT_EQ(form::Decode(g, values).Message(),
            R"(schema: invalid path "Tutors.9.Groups.999.Name")");
  EXPECT_EQ(g.Tutors->at(8).Groups->size(), 1000u);
  // Element 9 exists even though its key was refused: the outer list had grown before the inner
  // one was denied.
  EXPECT_FALSE(g.Tutors->at(9).Groups.has_value());
}

TEST(FormDecode, OtherKeysStillDecodedAfterErrors) {
  Group g;
  // The good key stands between two bad ones, so it is applied after one error and kept despite
  // the next.
  base::Error err = form::Decode(g, {{"foo", "1"}, {"Name", "Kept"}, {"Tutors", "x"}});
  EXPECT_EQ(err.Message(), R"(schema: invalid path "foo" (and 1 other error))");
  EXPECT_EQ(g.Name, "Kept");
}

TEST(FormDecode, UnsupportedMemberTypeHasNoConverter) {
  Scalars s;
  std::string message = form::Decode(s, {{"Other", "x"}}).Message();
  // Only the start is compared, which leaves open how the type of a map is spelled.
  EXPECT_TRUE(message.starts_with("schema: converter not found for ")) << message;
  // A map is no record either: its keys cannot be used as steps of a path.
  EXPECT_EQ(form::Decode(s, {{"Other.a", "x"}}).Message(), R"(schema: invalid path "Other.a")");
}

TEST(FormDecode, MultimapValues) {
  Group g;
  // A multimap keeps equal keys in the order of insertion, so "second" is the last value for Name
  // and wins.
  std::multimap<std::string, std::string> values{
      {"Name", "first"}, {"Name", "second"}, {"id", "5"}};
  ASSERT_FALSE(form::Decode(g, values));
  EXPECT_EQ(g.Name, "second");
  EXPECT_EQ(g.ID, 5u);
}

TEST(FormDecode, SchoolEntities) {
  // The remaining checks use the real entities, so a change to their descriptions or aliases that
  // would break submitted forms fails here.
  orm::Class cls;
  ASSERT_FALSE(form::Decode(cls, {{"Name", "3A"},
                                  {"coordinator_id", "12"},
                                  {"Minuter_ID", "13"},
                                  {"Teachers.0.Credential.Surname", "Rossi"},
                                  {"Teachers.0.ID", "12"}}));
  EXPECT_EQ(cls.Name, "3A");
  EXPECT_EQ(cls.CoordinatorID, 12u);
  EXPECT_EQ(cls.MinuterID, 13u);
  ASSERT_TRUE(cls.Teachers && cls.Teachers->size() == 1);
  // The path went through the embedded name Credential, yet the value is read as the teacher's own
  // member.
  EXPECT_EQ(cls.Teachers->front().Surname, "Rossi");
  EXPECT_EQ(cls.Teachers->front().ID, 12u);

  orm::Activity activity;
  ASSERT_FALSE(form::Decode(
      activity, {{"class_id", "1"}, {"teacher_id", "2"}, {"subject_id", "3"}, {"Hours", "4"}}));
  EXPECT_EQ(activity.ClassID, 1u);
  EXPECT_EQ(activity.TeacherID, 2u);
  EXPECT_EQ(activity.SubjectID, 3u);
  EXPECT_EQ(activity.Hours, 4);
  // A member that is not described for forms gets the same answer as an unknown name.
  EXPECT_EQ(form::Decode(activity, {{"prevTeacherID", "1"}}).Message(),
            R"(schema: invalid path "prevTeacherID")");
  EXPECT_EQ(form::Decode(activity, {{"Teacher", "1"}}).Message(),
            "schema: converter not found for orm.Teacher");
  EXPECT_EQ(form::Decode(activity, {{"Class.Teachers", "1"}}).Message(),
            "schema: converter not found for []orm.Teacher");
}

}  // namespace
