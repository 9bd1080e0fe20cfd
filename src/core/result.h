// A command's outcome: a value, or the plain error text the page receives.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace velto {

struct Error {
  std::string text;
};

// The value of a command that succeeds with nothing to say (answered as null).
struct Null {};

template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error err) : v_(std::move(err)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }
  const std::string& error() const { return std::get<1>(v_).text; }

 private:
  std::variant<T, Error> v_;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

}  // namespace velto
