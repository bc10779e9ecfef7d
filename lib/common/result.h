// Value-or-error return type used by every fallible function, and the
// STREWMILL_TRY macros that propagate the error to the caller.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace strewmill::common {

// Wraps an error so a Result can be built from it unambiguously.
template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> fail(E&& e) {
  return Unexpected<std::decay_t<E>>{std::forward<E>(e)};
}

// Reading the side a Result does not hold is a programming error, never a
// consequence of input: it stops the process with a message rather than
// reading an inactive member.
[[noreturn]] inline void bad_result_access(const char* what) {
  std::fprintf(stderr, "strewmill: internal error: %s\n", what);
  std::abort();
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  template <class G>
    requires std::is_constructible_v<E, G&&>
  Result(Unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u.error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return *checked_value(); }
  const T& value() const& { return *checked_value(); }
  T&& value() && { return std::move(*checked_value()); }
  E& error() & { return *checked_error(); }
  const E& error() const& { return *checked_error(); }
  E&& error() && { return std::move(*checked_error()); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  T* checked_value() const {
    auto* v = std::get_if<0>(const_cast<std::variant<T, E>*>(&v_));
    if (v == nullptr) bad_result_access("value() of a Result that holds an error");
    return v;
  }
  E* checked_error() const {
    auto* e = std::get_if<1>(const_cast<std::variant<T, E>*>(&v_));
    if (e == nullptr) bad_result_access("error() of a Result that holds a value");
    return e;
  }

  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class G>
    requires std::is_constructible_v<E, G&&>
  Result(Unexpected<G>&& u) : e_(std::in_place, std::move(u.error)) {}

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const {
    if (e_) bad_result_access("value() of a Result that holds an error");
  }
  E& error() & { return *checked_error(); }
  const E& error() const& { return *checked_error(); }
  E&& error() && { return std::move(*checked_error()); }

 private:
  E* checked_error() const {
    if (!e_) bad_result_access("error() of a Result that holds a value");
    return const_cast<E*>(&*e_);
  }

  std::optional<E> e_;
};

}  // namespace strewmill::common

#define STREWMILL_CONCAT_INNER(a, b) a##b
#define STREWMILL_CONCAT(a, b) STREWMILL_CONCAT_INNER(a, b)
#define STREWMILL_UNIQ(name) STREWMILL_CONCAT(name, __LINE__)

// STREWMILL_TRY(expr): evaluates a Result; on error returns the error from
// the enclosing function (converted to its error type).
#define STREWMILL_TRY(expr)                                                  \
  do {                                                                       \
    auto strewmill_try_result_ = (expr);                                     \
    if (!strewmill_try_result_)                                              \
      return ::strewmill::common::fail(std::move(strewmill_try_result_).error()); \
  } while (0)

// STREWMILL_TRY_ASSIGN(decl, expr): like STREWMILL_TRY, then binds the
// value to `decl` (for example `STREWMILL_TRY_ASSIGN(auto n, cur.u32())`).
#define STREWMILL_TRY_ASSIGN(decl, expr)                                          \
  auto STREWMILL_UNIQ(strewmill_try_value_) = (expr);                             \
  if (!STREWMILL_UNIQ(strewmill_try_value_))                                      \
    return ::strewmill::common::fail(                                             \
        std::move(STREWMILL_UNIQ(strewmill_try_value_)).error());                 \
  decl = std::move(STREWMILL_UNIQ(strewmill_try_value_)).value()
