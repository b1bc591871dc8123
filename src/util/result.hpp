// Error values and Result<T>: how every fallible operation reports failure.
// Errors travel up unchanged; a database error also carries its SQLSTATE.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace geodock::util {

class Error {
 public:
  explicit Error(std::string message, std::string code = {})
      : message_(std::move(message)), code_(std::move(code)) {}

  // The text shown to clients and written to logs.
  const std::string& message() const { return message_; }
  // A machine-readable code: the SQLSTATE of a server error, empty otherwise.
  const std::string& code() const { return code_; }

  bool operator==(const Error&) const = default;

 private:
  std::string message_;
  std::string code_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  // By reference rather than by value: one move fewer, and no temporary that g++ 12 at -O2
  // mistakes for an uninitialized variant member.
  Result(const T& value) : v_(std::in_place_index<0>, value) {}        // NOLINT: implicit by design
  Result(T&& value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

// Success or an error, for operations without a value.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : err_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { return *err_; }
  Error&& error() && { return std::move(*err_); }

 private:
  std::optional<Error> err_;
};

using Status = Result<void>;

inline Status Ok() { return {}; }

}  // namespace geodock::util
