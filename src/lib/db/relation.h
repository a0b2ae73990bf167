// How a record declares what reflection cannot see: its relations to other records.
//
//   struct Teacher : RecordBase, Credential {
//     std::optional<std::vector<Class>> Classes;
//     static constexpr std::array<db::Relation, 1> Relations{{
//         db::ManyToMany("Classes", "teacher_classes")}};
//   };
//
// Scalar members (text, integers, booleans, times) are columns. A record or list member
// named in `Relations` is loaded and saved as that relation; any other record or list
// member is held in memory only: no column, never loaded, never saved.
#pragma once

#include <string_view>

namespace db {

enum class RelationKind { BelongsTo, HasMany, ManyToMany };

struct Relation {
  std::string_view field;  // the member holding the related record or list
  RelationKind kind;
  // BelongsTo: the key member of this record ("CoordinatorID").
  // HasMany: the column of the other table that holds this record's id ("teacher_id").
  // ManyToMany: the join table ("teacher_classes").
  std::string_view via;
};

constexpr Relation BelongsTo(std::string_view field, std::string_view keyMember) {
  return {field, RelationKind::BelongsTo, keyMember};
}
constexpr Relation HasMany(std::string_view field, std::string_view foreignColumn) {
  return {field, RelationKind::HasMany, foreignColumn};
}
constexpr Relation ManyToMany(std::string_view field, std::string_view joinTable) {
  return {field, RelationKind::ManyToMany, joinTable};
}

}  // namespace db
