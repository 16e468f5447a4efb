// Errors as values. A call that can fail returns Result<T> (its value or an Error) or Status (nothing or
// an Error); the caller must look at it. Exceptions are caught where a thread starts and become one of
// these, so no other code throws across a call that can fail.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kv {

// Why a call failed: the failing call's number (an errno, an HTTP status; 0 when there is none) and the
// text that says so.
struct Error {
    int code = 0;
    std::string message;
};

// E is Error or a type derived from it that says more (which call of several failed).
template <typename T, typename E = Error>
class [[nodiscard]] Result {
    static_assert(!std::is_same_v<T, E>, "a value and an error of one type cannot be told apart");

  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // Only when !ok().
    const E& error() const { return std::get<1>(v_); }

  private:
    std::variant<T, E> v_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
  public:
    Result() = default;
    Result(E error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    // Only when !ok().
    const E& error() const { return error_; }

  private:
    E error_{};
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace kv
