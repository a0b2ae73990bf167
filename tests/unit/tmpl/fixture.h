// Small described records standing in for the program's entities.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "lib/base/error.h"
#include "lib/base/time.h"
#include "lib/tmpl/tmpl.h"

namespace fixture {

struct Header {
  std::uint64_t ID = 0;
  static constexpr std::string_view EmbeddedName = "Header";
};
// Boost.Describe sees only what is listed in these macros, so a new member has to be added to its
// list before templates can find it.
BOOST_DESCRIBE_STRUCT(Header, (), (ID))

struct Item : Header {
  std::string Name;
};
BOOST_DESCRIBE_STRUCT(Item, (Header), (Name))

struct Person : Header {
  std::string Name;
  std::int64_t Hours = 0;
  // An absent list differs from an empty one in C++, but the methods below treat both as having no
  // items.
  std::optional<std::vector<Item>> Items;
  std::vector<std::uint64_t> ItemClass;  // the class of each item, by position

  base::Result<bool> HasItem(std::string name) const {
    if (Items)
      for (const Item& i : *Items)
        if (i.Name == name) return true;
    return false;
  }
  // Walks the items and their classes in step and stops at the shorter list. For Ann, class 4
  // selects items 10 and 12, both named Math, and class 9 selects none.
  base::Result<std::vector<Item>> ItemsIn(std::uint64_t classID) const {
    std::vector<Item> out;
    if (Items)
      for (std::size_t i = 0; i < Items->size() && i < ItemClass.size(); ++i)
        if (ItemClass[i] == classID) out.push_back((*Items)[i]);
    return out;
  }
  // Fails on each call, to show how an error returned by a method surfaces from a template.
  base::Result<bool> Broken() const { return base::Error("database is gone"); }
  base::Result<std::string> Join(std::string a, std::int64_t n) const {
    return a + ":" + std::to_string(n);
  }
};
// The order of this list is also the printing order: the base's ID first, then "Ann 18" and the
// two lists. The methods do not appear in the printed record.
BOOST_DESCRIBE_STRUCT(Person, (Header),
                      (Name, Hours, Items, ItemClass, HasItem, ItemsIn, Broken, Join))

struct Data {
  std::string Str = "hello";
  std::string Empty;
  std::int64_t Int = 42;
  std::int64_t Zero = 0;
  std::int64_t Neg = -7;
  // The largest 64-bit unsigned value, which no signed 64-bit integer can hold.
  std::uint64_t Big = 18446744073709551615ull;
  double Float = 1.5;
  bool True = true;
  bool False = false;
  std::vector<std::int64_t> List{1, 2, 3};
  std::vector<std::int64_t> EmptyList;
  std::optional<std::vector<std::int64_t>> Absent;
  std::optional<std::vector<std::int64_t>> Present = std::vector<std::int64_t>{};
  // Written out of order on purpose; std::map sorts the keys, so templates print a before b.
  std::map<std::string, std::int64_t> Map{{"b", 2}, {"a", 1}};
  std::map<std::uint64_t, std::string> Selected{{3, "selected"}};
  std::optional<std::map<std::uint64_t, std::string>> NoSelection;
  std::vector<Person> People;
  std::optional<Person> Nobody;
  tmpl::URL Trusted{"javascript:go()"};
  base::Time When = base::Time::FromUnix(0);
  std::string Hostile = "<script>alert(1)</script>";
};
BOOST_DESCRIBE_STRUCT(Data, (),
                      (Str, Empty, Int, Zero, Neg, Big, Float, True, False, List, EmptyList, Absent,
                       Present, Map, Selected, NoSelection, People, Nobody, Trusted, When, Hostile))

inline Data Sample() {
  Data d;
  Person ann;
  ann.ID = 1;
  ann.Name = "Ann";
  ann.Hours = 18;
  ann.Items = std::vector<Item>{{{10}, "Math"}, {{11}, "Art"}, {{12}, "Math"}};
  ann.ItemClass = {4, 5, 4};
  Person bob;
  bob.ID = 2;
  bob.Name = "Bob";
  // Bob has no item list, so People covers both the present and the absent case.
  d.People = {ann, bob};
  return d;
}

}  // namespace fixture
