// The CSV importer: one import record per data row of a comma-separated text, keyed by
// the header row (or by the field map, which gives some headers another key).
//
//   base::Result<edt::EDT> edt = edt::NewImporter(bytes, {{"NOME", "name"}});
//   if (!edt) return edt.error();  // "line 3, column 0: wrong number of fields in line"
//   for (const datasource::ImportRecord& r : edt->Records()) ...
//
// The text is UTF-8 (a byte that begins no valid sequence reads as U+FFFD); lines end
// with LF or CR LF; empty lines are skipped; fields may be double-quoted, with "" for a
// quote inside. Nothing is trimmed, and a byte-order mark stays part of the first header.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "datasource/datasource.h"
#include "lib/base/error.h"

namespace edt {

// Header text -> record key, for the columns whose key is not their header.
using FieldMap = std::map<std::string, std::string, std::less<>>;

// The records of one CSV text, in row order; built complete and never changed.
class EDT : public datasource::Importer {
 public:
  explicit EDT(std::vector<datasource::ImportRecord> records) : records(std::move(records)) {}

  // The data rows, the header row not included.
  const std::vector<datasource::ImportRecord>& Records() const override { return records; }

 private:
  std::vector<datasource::ImportRecord> records;
};

// Parses the whole of `data`. Fails with "line L, column C: <message>" at the first
// format error, or when the text holds no row at all.
base::Result<EDT> NewImporter(std::string_view data, const FieldMap& fields);

}  // namespace edt
