// A record held inside another record: a value in meaning, one pointer in size. Until a
// record is put in, it reads as T's empty form (T{}), so a record whose nested records
// were never loaded costs nothing for them. Copies share the record until one of them
// changes it, and a change never shows through another copy.
//
//   base::Nested<Teacher> coordinator;     // reads as Teacher{}
//   coordinator->Name;                     // ""
//   coordinator = loadedTeacher;           // holds a copy of it
//   coordinator.Mutable().Name = "Anna";   // changes this copy only
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace base {

template <class T>
class Nested {
 public:
  using element_type = T;

  Nested() = default;
  Nested(T record) : record_(std::make_shared<T>(std::move(record))) {}
  // Shares a record already on the heap (many owners of one loaded record).
  explicit Nested(std::shared_ptr<T> record) : record_(std::move(record)) {}

  Nested& operator=(T record) {
    record_ = std::make_shared<T>(std::move(record));
    return *this;
  }

  // The record, or the empty form when none was put in.
  const T& operator*() const { return record_ ? *record_ : empty(); }
  const T* operator->() const { return &**this; }

  // The record to change in place: made from the empty form when there is none, copied
  // first when another copy shares it.
  T& Mutable() {
    if (!record_)
      record_ = std::make_shared<T>();
    else if (record_.use_count() > 1)
      record_ = std::make_shared<T>(*record_);
    return *record_;
  }

  // True once a record was put in (it may still be an empty form).
  bool Holds() const { return record_ != nullptr; }

 private:
  static const T& empty() {
    static const T form{};
    return form;
  }

  std::shared_ptr<T> record_;
};

template <class T>
inline constexpr bool IsNested = false;
template <class T>
inline constexpr bool IsNested<Nested<T>> = true;

}  // namespace base
