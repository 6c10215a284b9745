#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/error.hpp"

namespace wendro::base {

/// A value or an `Error`. Fallible functions return it instead of throwing.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(state_); }
  const T& value() const& { assert(ok()); return std::get<0>(state_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& { assert(!ok()); return std::get<1>(state_); }
  Error&& error() && { assert(!ok()); return std::get<1>(std::move(state_)); }

  /// Adds an outer message to the error, if any.
  Result&& context(std::string outer) && {
    if (!ok()) std::get<1>(state_).context(std::move(outer));
    return std::move(*this);
  }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  const Error& error() const& { assert(!ok()); return *error_; }
  Error&& error() && { assert(!ok()); return std::move(*error_); }

  Result&& context(std::string outer) && {
    if (error_) error_->context(std::move(outer));
    return std::move(*this);
  }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace wendro::base

// Early return of an error from a function that itself returns a Result.
//   WENDRO_TRY(write_file(path, text));
//   WENDRO_TRY_ASSIGN(auto manifest, load_manifest(dir));
#define WENDRO_CONCAT_INNER(a, b) a##b
#define WENDRO_CONCAT(a, b) WENDRO_CONCAT_INNER(a, b)
#define WENDRO_TRY(expr)                                         \
  do {                                                           \
    auto wendro_try_result = (expr);                             \
    if (!wendro_try_result) return std::move(wendro_try_result).error(); \
  } while (0)
#define WENDRO_TRY_ASSIGN(lhs, expr) \
  WENDRO_TRY_ASSIGN_IMPL(WENDRO_CONCAT(wendro_try_, __LINE__), lhs, expr)
#define WENDRO_TRY_ASSIGN_IMPL(tmp, lhs, expr)   \
  auto tmp = (expr);                             \
  if (!tmp) return std::move(tmp).error();       \
  lhs = std::move(tmp).value()
