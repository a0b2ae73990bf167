/*
 * Checks base::HeapBytes on structs described with Boost.Describe. Sheet combines an inherited
 * member, a string, an optional list and a nested record, and each case fills one of them and
 * works out the expected bytes from real capacities.
 */
#include "lib/base/describe.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct Line {
  std::string Text;
  int Number = 0;
};
BOOST_DESCRIBE_STRUCT(Line, (), (Text, Number))

struct Header {
  std::string Title;
};
BOOST_DESCRIBE_STRUCT(Header, (), (Title))

struct Sheet : Header {
  std::string Name;
  std::optional<std::vector<Line>> Lines;
  base::Nested<Line> Footer;
};
BOOST_DESCRIBE_STRUCT(Sheet, (Header), (Name, Lines, Footer))

const std::string kLong(100, 'x');

TEST(HeapBytesTest, CountsWhatStringsAndListsHoldThroughEveryKindOfMember) {
  Sheet shortOnly;
  shortOnly.Name = "short";
  shortOnly.Lines = std::vector<Line>{};
  EXPECT_EQ(base::HeapBytes(shortOnly), 0u) << "short strings and empty lists hold nothing";

  Sheet inherited;
  inherited.Title = kLong;
  EXPECT_EQ(base::HeapBytes(inherited), inherited.Title.capacity() + 1);

  Sheet nested;
  nested.Lines = std::vector<Line>(3, Line{kLong, 1});
  // A long string holds its capacity plus one byte for the terminator. The list adds its own
  // buffer, counted by capacity and not by size.
  const std::size_t text = (*nested.Lines)[0].Text.capacity() + 1;
  EXPECT_EQ(base::HeapBytes(nested), nested.Lines->capacity() * sizeof(Line) + 3 * text);

  Sheet footed;
  footed.Footer = Line{kLong, 2};
  // The nested Line is itself on the heap, so its own size counts along with its text.
  EXPECT_EQ(base::HeapBytes(footed), sizeof(Line) + footed.Footer->Text.capacity() + 1);

  std::vector<Sheet> sheets{inherited, nested};
  EXPECT_EQ(base::HeapBytes(sheets), sheets.capacity() * sizeof(Sheet) +
                                         base::HeapBytes(inherited) + base::HeapBytes(nested));
}

}  // namespace
