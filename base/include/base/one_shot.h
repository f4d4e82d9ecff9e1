// A callable that may run at most once, possibly later and on another thread. Dropping it without
// calling releases what it captured: that is how a request is left unanswered on purpose.
//
// Every answer passes through a few of these, one wrapping the next, on the path the page waits
// on; so a callable is kept inside the object when it is small enough (a lambda holding a shared
// pointer or a few references is), instead of on the heap as std::function keeps anything that is
// not trivially copyable. It may also be move-only: a OneShot can hold another without a shared
// pointer to make it copyable.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace base {

template <class Arg>
class OneShot {
 public:
  OneShot() = default;

  // Any callable taking `Arg`; an empty std::function or a null function pointer makes an empty
  // OneShot.
  template <class F, class D = std::decay_t<F>,
            class = std::enable_if_t<!std::is_same_v<D, OneShot> && std::is_invocable_v<D&, Arg>>>
  explicit OneShot(F&& fn) {
    if constexpr (std::is_pointer_v<D> || std::is_member_pointer_v<D> ||
                  std::is_same_v<D, std::function<void(Arg)>>) {
      if (!fn) return;
    }
    if constexpr (kInline<D>) {
      ::new (static_cast<void*>(storage_)) D(std::forward<F>(fn));
    } else {
      ::new (static_cast<void*>(storage_)) D*(new D(std::forward<F>(fn)));
    }
    ops_ = &kOps<D>;
  }

  OneShot(OneShot&& other) noexcept { take(other); }
  OneShot& operator=(OneShot&& other) noexcept {
    if (this != &other) {
      reset();
      take(other);
    }
    return *this;
  }
  OneShot(const OneShot&) = delete;
  OneShot& operator=(const OneShot&) = delete;
  ~OneShot() { reset(); }

  explicit operator bool() const { return ops_ != nullptr; }

  // Runs the callable once; later calls do nothing. The callable is taken out first, so it may
  // drop whatever holds this OneShot, and what it captured is released when it returns.
  void operator()(Arg arg) {
    if (const Ops* ops = std::exchange(ops_, nullptr)) ops->run(storage_, std::forward<Arg>(arg));
  }

 private:
  // Room for a lambda holding two shared pointers and two pointers besides.
  static constexpr std::size_t kRoom = 6 * sizeof(void*);

  template <class D>
  static constexpr bool kInline =
      sizeof(D) <= kRoom &&
      alignof(D) <= alignof(std::max_align_t) && std::is_nothrow_move_constructible_v<D>;

  struct Ops {
    // Each leaves `storage` holding nothing.
    void (*run)(void* storage, Arg&& arg);
    void (*move)(void* from, void* to) noexcept;
    void (*destroy)(void* storage) noexcept;
  };

  template <class D>
  static D* held(void* storage) noexcept {
    if constexpr (kInline<D>)
      return std::launder(static_cast<D*>(storage));
    else
      return *std::launder(static_cast<D**>(storage));
  }

  template <class D>
  static void run(void* storage, Arg&& arg) {
    if constexpr (kInline<D>) {
      D* in_place = held<D>(storage);
      D fn(std::move(*in_place));
      in_place->~D();
      fn(std::forward<Arg>(arg));
    } else {
      std::unique_ptr<D> fn(held<D>(storage));
      (*fn)(std::forward<Arg>(arg));
    }
  }

  template <class D>
  static void move(void* from, void* to) noexcept {
    if constexpr (kInline<D>) {
      D* source = held<D>(from);
      ::new (to) D(std::move(*source));
      source->~D();
    } else {
      ::new (to) D*(held<D>(from));
    }
  }

  template <class D>
  static void destroy(void* storage) noexcept {
    if constexpr (kInline<D>)
      held<D>(storage)->~D();
    else
      delete held<D>(storage);
  }

  template <class D>
  static constexpr Ops kOps{&OneShot::run<D>, &OneShot::move<D>, &OneShot::destroy<D>};

  void take(OneShot& other) noexcept {
    if (const Ops* ops = std::exchange(other.ops_, nullptr)) {
      ops->move(other.storage_, storage_);
      ops_ = ops;
    }
  }

  void reset() noexcept {
    if (const Ops* ops = std::exchange(ops_, nullptr)) ops->destroy(storage_);
  }

  const Ops* ops_ = nullptr;
  alignas(std::max_align_t) unsigned char storage_[kRoom];
};

}  // namespace base
