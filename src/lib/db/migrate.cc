/*
 * Brings one table of the current database up to its description by comparing names in
 * information_schema with the wanted ones and issuing DDL for those not found. Each catalog read
 * collects names into a set, and the table list decides between one CREATE TABLE and an ALTER
 * TABLE per absent column. Both paths then reach the index check. The first error ends the run;
 * since DDL commits implicitly, earlier steps stay, and a rerun continues from what it finds.
 */
#include <fmt/format.h>

#include <set>
#include <string>

#include "lib/db/record.h"

namespace db {
namespace {

// What the current database holds: its tables, columns ("table.column") and indexes
// ("table.index"). Read with plain text queries: MariaDB 10.11 can crash re-executing a
// prepared statement over information_schema, and nothing here comes from outside.
struct Catalog : RowSink {
  std::set<std::string, std::less<>> names;
  void Columns(std::span<const std::string_view>) override {}
  void Row(std::span<const Cell> row) override {
    std::string name(row[0].text);
    // One selected column gives "teachers", two give "teachers.name". An index over several
    // columns has a row for each, which the set merges.
    if (row.size() > 1) name += "." + std::string(row[1].text);
    names.insert(std::move(name));
  }
  bool Has(std::string_view table, std::string_view member = {}) const {
    return names.count(member.empty() ? std::string(table)
                                      : std::string(table) + "." + std::string(member)) > 0;
  }
};

base::Result<Catalog> read(Conn& c, std::string_view sql) {
  Catalog catalog;
  if (base::Error err = c.QueryText(sql, catalog)) return err;
  return catalog;
}

constexpr std::string_view kTables =
    "SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE() AND "
    "table_type = 'BASE TABLE'";
constexpr std::string_view kColumns =
    "SELECT table_name, column_name FROM information_schema.columns WHERE table_schema = "
    "DATABASE()";
constexpr std::string_view kIndexes =
    "SELECT table_name, index_name FROM information_schema.statistics WHERE table_schema = "
    "DATABASE()";

// The table list is read afresh on each call, so a join table made earlier in the same run is
// found. An existing one is matched by name only; its columns are not compared. The two-column
// primary key keeps a pair from being stored twice.
base::Error createJoinTable(Conn& c, const JoinTable& j) {
  auto tables = read(c, kTables);
  if (!tables) return tables.error();
  if (tables->Has(j.name)) return {};
  return c.ExecText(fmt::format(
      "CREATE TABLE {} ({} int unsigned,{} int unsigned,PRIMARY KEY ({},{})) DEFAULT CHARSET "
      "utf8mb4",
      Quote(j.name), Quote(j.ownerColumn), Quote(j.targetColumn), Quote(j.ownerColumn),
      Quote(j.targetColumn)));
}

}  // namespace

base::Error Migrate(Conn& c, const TableInfo& t) {
  auto tables = read(c, kTables);
  if (!tables) return tables.error();
  if (!tables->Has(t.name)) {
    std::string columns;
    for (const Field& f : t.fields) {
      // An empty column name marks a many-to-many field, which adds nothing to this table's own
      // columns.
      if (f.column.empty()) {
        if (base::Error err = createJoinTable(c, f.join)) return err;
        continue;
      }
      // Each definition ends in a comma because PRIMARY KEY always follows the last one.
      columns += fmt::format("{} {},", Quote(f.column), ColumnDDL(f.type));
    }
    if (base::Error err = c.ExecText(fmt::format(
            "CREATE TABLE {} ({}PRIMARY KEY (`id`)) DEFAULT CHARSET utf8mb4", t.quoted, columns)))
      return err;
  } else {
    auto columns = read(c, kColumns);
    if (!columns) return columns.error();
    for (const Field& f : t.fields) {
      if (f.column.empty()) {
        if (base::Error err = createJoinTable(c, f.join)) return err;
        continue;
      }
      if (columns->Has(t.name, f.column)) continue;
      if (base::Error err = c.ExecText(fmt::format("ALTER TABLE {} ADD {} {}", t.quoted,
                                                   Quote(f.column), ColumnDDL(f.type))))
        return err;
    }
  }
  // For "teachers" this gives "idx_teachers_deleted_at".
  std::string index = "idx_" + t.name + "_deleted_at";
  auto indexes = read(c, kIndexes);
  if (!indexes) return indexes.error();
  if (indexes->Has(t.name, index)) return {};
  return c.ExecText(fmt::format("CREATE INDEX {} ON {}(`deleted_at`)", Quote(index), t.quoted));
}

}  // namespace db
