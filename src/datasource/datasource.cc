/*
 * Keeps a record as two parallel arrays, a key table that several records may share and the
 * record's own values: a key's position in the first is its value's position in the second.
 */
#include "datasource/datasource.h"

#include <algorithm>
#include <cassert>

namespace datasource {

// Going through Set makes a repeated key keep its first position and its last value.
ImportRecord::ImportRecord(std::initializer_list<std::pair<std::string, Value>> entries) {
  for (const auto& [key, value] : entries) Set(key, value);
}

ImportRecord::ImportRecord(std::shared_ptr<const Keys> keys, std::vector<Value> values)
    : keys_(std::move(keys)), values_(std::move(values)) {
  assert(keys_ && keys_->size() == values_.size());
}

void ImportRecord::Set(std::string_view key, Value value) {
  if (keys_) {
    auto it = std::find(keys_->begin(), keys_->end(), key);
    if (it != keys_->end()) {
      values_[static_cast<std::size_t>(it - keys_->begin())] = std::move(value);
      return;
    }
  }
  // The key table may be shared with other records: add to a copy of our own.
  auto keys = keys_ ? std::make_shared<Keys>(*keys_) : std::make_shared<Keys>();
  keys->emplace_back(key);
  // The other records still hold the old table. Key and value are both appended, so the two sizes
  // stay equal.
  keys_ = std::move(keys);
  values_.push_back(std::move(value));
}

const Value* ImportRecord::Find(std::string_view key) const {
  if (!keys_) return nullptr;
  auto it = std::find(keys_->begin(), keys_->end(), key);
  if (it == keys_->end()) return nullptr;
  return &values_[static_cast<std::size_t>(it - keys_->begin())];
}

const std::string* ImportRecord::Text(std::string_view key) const {
  const Value* v = Find(key);
  return v ? v->Text() : nullptr;
}

}  // namespace datasource
