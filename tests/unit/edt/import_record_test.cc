/*
 * Checks the record type that imports produce: ordered keys, each with a value that is either text
 * or a list. Lookups give null for an absent key or for a value of the other kind, so callers must
 * test the pointer. Records may share one key list, and changing a record must not show in the
 * others.
 */
#include <gtest/gtest.h>

#include <memory>

#include "datasource/datasource.h"

namespace {

using datasource::ImportRecord;
using datasource::List;
using datasource::Value;

TEST(ImportRecord, AbsentIsNotEmptyText) {
  ImportRecord r{{"name", ""}};
  EXPECT_TRUE(r.Has("name"));
  ASSERT_NE(r.Text("name"), nullptr);
  EXPECT_EQ(*r.Text("name"), "");
  EXPECT_FALSE(r.Has("surname"));
  EXPECT_EQ(r.Find("surname"), nullptr);
  // Even the empty string is no key of an empty record.
  EXPECT_FALSE(ImportRecord{}.Has(""));
}

TEST(ImportRecord, TextOrList) {
  ImportRecord r{{"name", "Science"}, {"subjects", List{"Math", List{"nested"}}}};
  EXPECT_EQ(r.Find("name")->AsList(), nullptr);
  EXPECT_EQ(r.Text("subjects"), nullptr);  // a list is not text
  const List* subjects = r.Find("subjects")->AsList();
  ASSERT_NE(subjects, nullptr);
  ASSERT_EQ(subjects->size(), 2u);
  EXPECT_EQ(*(*subjects)[0].Text(), "Math");
  // Lists nest, and values compare by content.
  EXPECT_EQ((*subjects)[1], Value(List{"nested"}));
}

TEST(ImportRecord, SetReplacesInPlaceAndAppendsNewKeys) {
  ImportRecord r{{"a", "1"}, {"b", "2"}};
  r.Set("a", "3");
  r.Set("c", "4");
  ASSERT_EQ(r.Size(), 3u);
  EXPECT_EQ(r.Key(0), "a");
  EXPECT_EQ(*r.At(0).Text(), "3");
  EXPECT_EQ(r.Key(2), "c");
}

TEST(ImportRecord, RecordsSharingKeysStayIndependent) {
  // Adding surname to the first record must leave the shared list alone, so that record needs its
  // own copy of the keys; otherwise the second would have a key without a value.
  auto keys = std::make_shared<const ImportRecord::Keys>(ImportRecord::Keys{"name"});
  ImportRecord first(keys, {Value("Mario")});
  ImportRecord second(keys, {Value("Luigi")});
  first.Set("surname", "Rossi");
  first.Set("name", "Anna");
  EXPECT_FALSE(second.Has("surname"));
  EXPECT_EQ(*second.Text("name"), "Luigi");
  EXPECT_EQ(*first.Text("name"), "Anna");
  EXPECT_EQ(keys->size(), 1u);
}

}  // namespace
