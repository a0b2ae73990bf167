#include <fmt/format.h>

#include "lib/db/detail/schema.h"

namespace db::detail {
namespace {

class CountSink : public RowSink {
 public:
  void Columns(std::span<const std::string_view>) override {}
  void Row(std::span<const Cell> row) override {
    n = row[0].kind == Cell::Kind::Int ? row[0].i : static_cast<std::int64_t>(row[0].u);
  }
  std::int64_t n = 0;
};

base::Result<bool> exists(Conn& c, std::string_view sql, std::vector<Value> params) {
  CountSink sink;
  if (base::Error err = c.Query(sql, params, sink)) return err;
  return sink.n > 0;
}

base::Result<bool> tableExists(Conn& c, const std::string& table) {
  return exists(c,
                "SELECT count(*) FROM information_schema.tables WHERE table_schema = DATABASE() "
                "AND table_name = ? AND table_type = 'BASE TABLE'",
                {table});
}

base::Result<bool> columnExists(Conn& c, const std::string& table, const std::string& column) {
  return exists(c,
                "SELECT count(*) FROM information_schema.columns WHERE table_schema = DATABASE() "
                "AND table_name = ? AND column_name = ?",
                {table, column});
}

base::Result<bool> indexExists(Conn& c, const std::string& table, const std::string& index) {
  return exists(c,
                "SELECT count(*) FROM information_schema.statistics WHERE table_schema = "
                "DATABASE() AND table_name = ? AND index_name = ?",
                {table, index});
}

base::Error createJoinTable(Conn& c, const JoinTable& j) {
  auto there = tableExists(c, j.name);
  if (!there) return there.error();
  if (*there) return {};
  return c.ExecText(fmt::format(
      "CREATE TABLE {} ({} int unsigned,{} int unsigned,PRIMARY KEY ({},{})) DEFAULT CHARSET "
      "utf8mb4",
      Quote(j.name), Quote(j.ownerColumn), Quote(j.targetColumn), Quote(j.ownerColumn),
      Quote(j.targetColumn)));
}

}  // namespace

base::Error Migrate(Conn& c, const TableInfo& t) {
  auto there = tableExists(c, t.name);
  if (!there) return there.error();
  if (!*there) {
    std::string columns;
    for (const Field& f : t.fields) {
      if (f.column.empty()) {
        if (base::Error err = createJoinTable(c, f.join)) return err;
        continue;
      }
      columns += fmt::format("{} {},", Quote(f.column), ColumnDDL(f.type));
    }
    if (base::Error err = c.ExecText(fmt::format(
            "CREATE TABLE {} ({}PRIMARY KEY (`id`)) DEFAULT CHARSET utf8mb4", t.quoted, columns)))
      return err;
  } else {
    for (const Field& f : t.fields) {
      if (f.column.empty()) {
        if (base::Error err = createJoinTable(c, f.join)) return err;
        continue;
      }
      auto has = columnExists(c, t.name, f.column);
      if (!has) return has.error();
      if (*has) continue;
      if (base::Error err = c.ExecText(fmt::format("ALTER TABLE {} ADD {} {}", t.quoted,
                                                   Quote(f.column), ColumnDDL(f.type))))
        return err;
    }
  }
  std::string index = "idx_" + t.name + "_deleted_at";
  auto hasIndex = indexExists(c, t.name, index);
  if (!hasIndex) return hasIndex.error();
  if (*hasIndex) return {};
  return c.ExecText(fmt::format("CREATE INDEX {} ON {}(`deleted_at`)", Quote(index), t.quoted));
}

}  // namespace db::detail
