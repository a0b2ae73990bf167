// How a preload puts related rows into the lists of their records, whatever order the
// server sends them in: each record gets its rows in the order they came, records with
// the same ID get the same rows, rows of no record are dropped, and a record's rows that
// come together go into a list allocated to their number.
#include <gtest/gtest.h>

#include <optional>
#include <tuple>
#include <vector>

#include "orm/orm.h"

namespace {

using IDs = std::vector<std::uint64_t>;

db::Cell id(std::uint64_t v) {
  db::Cell c;
  c.kind = db::Cell::Kind::UInt;
  c.u = v;
  return c;
}

// Feeds (owner, class) rows of the many-to-many read to the sink of Teacher::Classes.
std::vector<orm::Teacher> preloaded(const IDs& teacherIDs,
                                    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& rows) {
  std::vector<orm::Teacher> teachers(teacherIDs.size());
  for (std::size_t i = 0; i < teachers.size(); ++i) teachers[i].ID = teacherIDs[i];
  const auto owners = orm::detail::ownersByID(std::span<orm::Teacher>(teachers));
  orm::detail::GroupSink<orm::Teacher, orm::Class, decltype(&orm::Teacher::Classes)> sink(
      owners, &orm::Teacher::Classes, 1, {});
  const std::string_view names[] = {"teacher_id", "id", "name"};
  sink.Columns(names);
  for (const auto& [owner, classID] : rows) {
    const std::string name = "class " + std::to_string(classID);
    db::Cell text;
    text.kind = db::Cell::Kind::Text;
    text.text = name;
    const db::Cell cells[] = {id(owner), id(classID), text};
    sink.Row(cells);
  }
  sink.Finish();
  return teachers;
}

TEST(Preload, RowsReachTheirRecordsInTheOrderTheyCame) {
  struct Case {
    const char* what;
    IDs teachers;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> rows;
    std::vector<std::optional<IDs>> want;  // each teacher's class IDs; nullopt: absent
  };
  const Case cases[] = {
      {"together", {1, 2, 3}, {{1, 10}, {1, 11}, {2, 12}}, {IDs{10, 11}, IDs{12}, std::nullopt}},
      {"interleaved",
       {1, 2},
       {{1, 10}, {2, 12}, {1, 11}, {2, 13}, {1, 14}},
       {IDs{10, 11, 14}, IDs{12, 13}}},
      {"same ID twice", {1, 2, 1}, {{1, 10}, {2, 12}, {1, 11}}, {IDs{10, 11}, IDs{12}, IDs{10, 11}}},
      {"rows of no record", {1}, {{1, 10}, {9, 99}, {1, 11}, {9, 98}}, {IDs{10, 11}}},
      {"no rows", {1}, {}, {std::nullopt}},
  };
  for (const Case& c : cases) {
    const std::vector<orm::Teacher> teachers = preloaded(c.teachers, c.rows);
    for (std::size_t i = 0; i < teachers.size(); ++i) {
      std::optional<IDs> got;
      if (teachers[i].Classes) {
        got.emplace();
        for (const orm::Class& k : *teachers[i].Classes) {
          got->push_back(k.ID);
          EXPECT_EQ(k.Name, "class " + std::to_string(k.ID)) << c.what;
        }
      }
      EXPECT_EQ(got, c.want[i]) << c.what << ", teacher " << i;
    }
  }
}

TEST(Preload, RowsThatComeTogetherFillAListOfTheirSize) {
  const auto teachers = preloaded({1, 2}, {{1, 10}, {1, 11}, {1, 12}, {2, 13}, {2, 14}});
  for (const orm::Teacher& t : teachers) EXPECT_EQ(t.Classes->capacity(), t.Classes->size());
}

}  // namespace
