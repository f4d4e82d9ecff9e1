// A callable that may run at most once, possibly later and on another thread. Dropping it without
// calling releases what it captured: that is how a request is left unanswered on purpose.
#pragma once

#include <functional>
#include <utility>

namespace base {

template <class Arg>
class OneShot {
 public:
  OneShot() = default;
  explicit OneShot(std::function<void(Arg)> fn) : fn_(std::move(fn)) {}
  OneShot(OneShot&& other) noexcept : fn_(std::exchange(other.fn_, nullptr)) {}
  OneShot& operator=(OneShot&& other) noexcept {
    fn_ = std::exchange(other.fn_, nullptr);
    return *this;
  }
  OneShot(const OneShot&) = delete;
  OneShot& operator=(const OneShot&) = delete;

  explicit operator bool() const { return static_cast<bool>(fn_); }

  // Runs the callable once; later calls do nothing.
  void operator()(Arg arg) {
    auto fn = std::exchange(fn_, nullptr);
    if (fn) fn(std::move(arg));
  }

 private:
  std::function<void(Arg)> fn_;
};

}  // namespace base
