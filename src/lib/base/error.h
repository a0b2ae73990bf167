// Errors as values: every fallible operation returns an `Error` (empty on success) or a
// `Result<T>` (a value or an error). Exceptions are kept for programming errors and the
// request-handler abort.
//
//   base::Result<int> n = ParseCount(text);
//   if (!n) return n.error();
//   use(*n);
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace base {

class [[nodiscard]] Error {
 public:
  // Success.
  Error() = default;
  // A failure with its text and a number: the database server's error number for database
  // errors, errno for a failed system call.
  explicit Error(std::string message, int code = 0)
      : failed_(true), code_(code), message_(std::move(message)) {}

  // True when this is a failure.
  explicit operator bool() const { return failed_; }
  const std::string& Message() const { return message_; }
  int Code() const { return code_; }

 private:
  bool failed_ = false;
  int code_ = 0;
  std::string message_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  explicit operator bool() const { return state_.index() == 0; }
  T& operator*() { return std::get<0>(state_); }
  const T& operator*() const { return std::get<0>(state_); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace base
