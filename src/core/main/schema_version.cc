// The schema version kept in the database itself, so that a rollback to an older program
// stops at start instead of running on a schema it does not know.
#include <fmt/format.h>

#include "core/main/main.h"
#include "lib/db/db.h"

namespace {

class FirstNumber : public db::RowSink {
 public:
  std::optional<std::int64_t> value;
  void Columns(std::span<const std::string_view>) override {}
  void Row(std::span<const db::Cell> row) override {
    if (value || row.empty()) return;
    value = row[0].kind == db::Cell::Kind::UInt ? static_cast<std::int64_t>(row[0].u) : row[0].i;
  }
};

// One row holding the version the schema was last migrated to.
constexpr std::string_view kCreate =
    "CREATE TABLE IF NOT EXISTS `schema_version` (`id` TINYINT UNSIGNED NOT NULL PRIMARY KEY, "
    "`version` INT NOT NULL) ENGINE=InnoDB";

}  // namespace

base::Error checkSchemaVersion(orm::DB& db) {
  FirstNumber stored;
  base::Error err = db.Session().WithConn([&](db::Conn& c) {
    FirstNumber exists;
    if (base::Error e = c.Query(
            "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() "
            "AND table_name = 'schema_version'",
            {}, exists))
      return e;
    if (exists.value.value_or(0) == 0) return base::Error();
    return c.Query("SELECT `version` FROM `schema_version` WHERE `id` = 1", {}, stored);
  });
  if (err) return err;
  if (stored.value.value_or(1) > kSchemaVersion)
    return base::Error(fmt::format(
        "the database's schema is of version {}, newer than this program's {}: start the newer "
        "program, or restore the backup taken before the upgrade and then start this one",
        *stored.value, kSchemaVersion));
  return {};
}

base::Error recordSchemaVersion(orm::DB& db) {
  return db.Session().WithConn([](db::Conn& c) -> base::Error {
    if (base::Error e = c.ExecText(kCreate)) return e;
    std::vector<db::Value> version{std::int64_t{kSchemaVersion}};
    // Never lowered: only a newer program raises it.
    return db::ErrorOf(
        c.Exec("INSERT INTO `schema_version` VALUES (1, ?) "
               "ON DUPLICATE KEY UPDATE `version` = GREATEST(`version`, VALUES(`version`))",
               version));
  });
}
