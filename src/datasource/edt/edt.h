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

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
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
  // `lines[i]` is the line on which records[i] begins; `keys` are those of the header row.
  EDT(std::vector<datasource::ImportRecord> records, std::vector<std::size_t> lines,
      std::shared_ptr<const datasource::ImportRecord::Keys> keys)
      : records(std::move(records)), lines_(std::move(lines)), keys_(std::move(keys)) {}

  // The data rows, the header row not included.
  const std::vector<datasource::ImportRecord>& Records() const override { return records; }
  // The line of the text (counted from 1) on which record `index` begins, so that a
  // report about a record can point the user at it.
  std::size_t Line(std::size_t index) const { return lines_[index]; }
  const std::vector<std::size_t>& Lines() const { return lines_; }
  // Whether the header row gives the key, also when the file holds no data row.
  bool HasKey(std::string_view key) const;
  // Takes every cell that an export guarded against spreadsheet formulas (see
  // NeutraliseCell) back to the text it was.
  void RestoreNeutralisedCells();

 private:
  std::vector<datasource::ImportRecord> records;
  std::vector<std::size_t> lines_;
  std::shared_ptr<const datasource::ImportRecord::Keys> keys_;
};

// Parses the whole of `data`. Fails with "line L, column C: <message>" at the first
// format error, or when the text holds no row at all.
base::Result<EDT> NewImporter(std::string_view data, const FieldMap& fields);

// Appends one row that NewImporter reads back as exactly these fields: joined by
// commas and ended by CR LF, as spreadsheets write it. A field holding a comma, a
// double quote or a line end is quoted with its quotes doubled (and a CR before an LF,
// which the reader would take for one LF with it), and so is the lone empty field of a
// one-column row, which would otherwise be an empty line and skipped.
void AppendRow(std::string& out, std::initializer_list<std::string_view> fields);
void AppendRow(std::string& out, std::span<const std::string> fields);

// `cell` as an export writes it so that no spreadsheet runs it as a formula: a cell that
// begins with =, +, -, @, a tab or a CR, after any apostrophes, gets one apostrophe more
// in front ("=1+2" is written '=1+2, "'=x" is written ''=x); any other cell is as it is.
std::string NeutraliseCell(std::string_view cell);
// The text NeutraliseCell was given for `cell`.
std::string_view RestoreCell(std::string_view cell);

}  // namespace edt
