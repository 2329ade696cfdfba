// A value or an error text: how the shell and the commands report failure (errors are values, turned into
// text once, at the edge where they happen).
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace shell {

struct Error {
  std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

struct Unit {};

template <class T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const std::string& error() const { return std::get<1>(v_).text; }

 private:
  std::variant<T, Error> v_;
};

using Status = Result<Unit>;
inline Status success() { return Unit{}; }

}  // namespace shell
