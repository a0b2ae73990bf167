/*
 * Pins the exact text json::Marshal and json::Append write for strings, records, containers and
 * optionals. Records reach the serializer through Boost.Describe, so the described lists below
 * decide which members are written and in what order.
 */
#include "lib/json/json.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/describe.hpp>

namespace {

struct Header {
  std::uint64_t ID = 0;
  base::Time At;
  std::optional<base::Time> Gone;
  // Static and not in the described list, so the expected JSON has no key for it.
  [[maybe_unused]] static constexpr std::string_view EmbeddedName = "Header";
};
BOOST_DESCRIBE_STRUCT(Header, (), (ID, At, Gone))

struct Item;
struct Box : Header {
  std::string Label;
  std::int64_t Count = -3;
  bool Open = true;
  double Weight = 1.5;
  // The optional keeps an absent list (null) apart from an empty one ([]). The vector holds its
  // elements elsewhere, which lets a Box contain boxes.
  std::optional<std::vector<Box>> Inner;
  std::vector<std::string> Tags;
  std::map<std::string, int> Sizes;

 private:
  [[maybe_unused]] int secret = 42;  // not described: never written
};
BOOST_DESCRIBE_STRUCT(Box, (Header), (Label, Count, Open, Weight, Inner, Tags, Sizes))

struct Reply {
  std::string RedirectUrl;
  // Pairs a member name with the key written in its place.
  static constexpr std::array<base::Alias, 1> JsonKeys{{{"RedirectUrl", "redirect_url"}}};
};
BOOST_DESCRIBE_STRUCT(Reply, (), (RedirectUrl))

struct Empty {};
BOOST_DESCRIBE_STRUCT(Empty, (), ())

TEST(JsonTest, StringEscapes) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"back\\slash", R"("back\\slash")"},
      {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
      {std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"josé ☃ 😀", "\"josé ☃ 😀\""},
      {"bad \xff byte \xc3", "\"bad \uFFFD byte \uFFFD\""},
      {"\xef\xbf\xbd", "\"\uFFFD\""},
      {"", R"("")"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::Marshal(c.in), c.want) << c.in;
}

TEST(JsonTest, RecordsInMemberOrderWithEmbeddedMembersFirst) {
  Box b;
  b.ID = 7;
  b.At = *base::Time::ParseRFC3339("2026-01-02T03:04:05.25Z");
  b.Label = "x";
  b.Inner.emplace();
  b.Inner->push_back(Box{});
  b.Inner->back().Inner.emplace();  // loaded and empty
  b.Tags = {"a", "b"};
  // std::map sorts its keys, so "m" is written before "s" whatever the order here.
  b.Sizes = {{"s", 1}, {"m", 2}};
  // The time zone of the process decides the offset; UTC times say Z.
  setenv("TZ", "UTC", 1);
  // Makes the C library take up the TZ value just set.
  tzset();
  EXPECT_EQ(json::Marshal(b),
            R"({"ID":7,"At":"2026-01-02T03:04:05.25Z","Gone":null,"Label":"x","Count":-3,)"
            R"("Open":true,"Weight":1.5,"Inner":[{"ID":0,"At":"0001-01-01T00:00:00Z","Gone":null,)"
            R"("Label":"","Count":-3,"Open":true,"Weight":1.5,"Inner":[],"Tags":[],"Sizes":{}}],)"
            R"("Tags":["a","b"],"Sizes":{"m":2,"s":1}})");
}

TEST(JsonTest, SmallReplies) {
  EXPECT_EQ(json::Marshal(Reply{"/subjects"}), R"({"redirect_url":"/subjects"})");
  EXPECT_EQ(json::Marshal(Empty{}), "{}");
  EXPECT_EQ(json::Marshal(std::map<std::string, bool>{{"exists", true}}), R"({"exists":true})");
  EXPECT_EQ(json::Marshal(std::optional<int>()), "null");
  // The largest 64-bit value has to come out digit for digit; passing through a double would round
  // it.
  EXPECT_EQ(json::Marshal(std::vector<std::uint64_t>{18446744073709551615u}),
            "[18446744073709551615]");
  std::string out = "prefix:";
  json::Append(out, false);
  EXPECT_EQ(out, "prefix:false");
}

}  // namespace
