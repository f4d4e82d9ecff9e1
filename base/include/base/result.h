// A value or an error, for everything a page or the platform can cause. Errors are values here:
// only what is fatal goes through base::fatal.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace base {

// A distinct wrapper type keeps an error from being taken for a value, even in a Result whose T
// and E are both std::string.
template <class E>
struct Err {
  E error;
};

template <class E>
Err(E) -> Err<E>;
inline Err<std::string> make_err(std::string message) {
  return Err<std::string>{std::move(message)};
}

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  // Implicit, so a function can simply return its value. The alternative is picked by position,
  // which still works when T and E are the same type.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class F>
  Result(Err<F> err) : v_(std::in_place_index<1>, std::move(err.error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // std::get throws std::bad_variant_access when the other alternative is held, so test ok()
  // first.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class F>
  Result(Err<F> err) : error_(std::move(err.error)), ok_(false) {}
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  // E must be default-constructible here, and error() on a success gives that default instead of
  // throwing.
  E error_{};
  bool ok_ = true;
};

}  // namespace base
