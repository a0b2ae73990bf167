// Bulk import in three pieces that meet only here: an `Importer` yields import records,
// an importable kind creates one entity from one record, and a loop feeds the first to
// the second.
//
//   datasource::ImportRecord r{{"name", "Rossi"}, {"subjects", datasource::List{"Math"}}};
//   if (const std::string* name = r.Text("name")) use(*name);
//   if (!r.Has("surname")) ...;  // absent, which is not the same as empty text
#pragma once

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/base/error.h"

namespace datasource {

class Value;
using List = std::vector<Value>;

// One value of an import record: text, or a list of values.
class Value {
 public:
  Value() = default;
  Value(std::string text) : value_(std::move(text)) {}
  Value(const char* text) : value_(std::string(text)) {}
  Value(List list) : value_(std::move(list)) {}

  // The text, or nullptr when the value is a list.
  const std::string* Text() const { return std::get_if<std::string>(&value_); }
  // The list, or nullptr when the value is text.
  const List* AsList() const { return std::get_if<List>(&value_); }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::string, List> value_;
};

// A mapping from keys to values, in the order the keys were first set. Records that an
// importer builds from one file share the one table of their keys.
struct ImportRecord {
 public:
  using Keys = std::vector<std::string>;

  ImportRecord() = default;
  ImportRecord(std::initializer_list<std::pair<std::string, Value>> entries);
  // A record holding values[i] under (*keys)[i]; the sizes must agree.
  ImportRecord(std::shared_ptr<const Keys> keys, std::vector<Value> values);

  // Sets `key` to `value`, replacing what it held.
  void Set(std::string_view key, Value value);

  // True when the record holds `key` (possibly as empty text).
  bool Has(std::string_view key) const { return Find(key) != nullptr; }
  // The value under `key`, or nullptr when the record does not hold it.
  const Value* Find(std::string_view key) const;
  // The text under `key`, or nullptr when it is absent or a list.
  const std::string* Text(std::string_view key) const;

  // The entries, by position.
  std::size_t Size() const { return values_.size(); }
  const std::string& Key(std::size_t i) const { return (*keys_)[i]; }
  const Value& At(std::size_t i) const { return values_[i]; }

 private:
  std::shared_ptr<const Keys> keys_;
  std::vector<Value> values_;
};

// A source of import records, in a fixed order.
class Importer {
 public:
  virtual ~Importer() = default;
  // The records, in order.
  virtual const std::vector<ImportRecord>& Records() const = 0;
};

// An entity kind that builds and stores one new entity from one import record through
// the database handle `DB`. The value it is called on only selects the kind.
template <class Kind, class DB>
concept Importable = requires(const Kind& kind, DB& db, const ImportRecord& record) {
  { kind.Create(db, record) } -> std::same_as<base::Error>;
};

}  // namespace datasource
