// A strong reference to a GObject that lets go of it when it goes: for references that a record
// or a callback's state holds. A reference that lives in one scope is a g_autoptr instead.
#pragma once

#include <glib-object.h>

#include <utility>

namespace native::gtk {

template <typename T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller owns: a new object, or a call's (transfer full) result.
  static Ref adopt(T* object) {
    Ref ref;
    ref.object_ = object;
    return ref;
  }
  // Takes a reference of its own to an object that someone else holds.
  static Ref share(T* object) {
    return adopt(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
  }

  Ref(const Ref& other)
      : object_(other.object_ ? static_cast<T*>(g_object_ref(other.object_)) : nullptr) {}
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_) g_object_unref(object_);
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference over to the caller.
  T* release() { return std::exchange(object_, nullptr); }

 private:
  T* object_ = nullptr;
};

// The destroy notice of a signal handler whose data is a reference of its own.
inline void release_reference(gpointer object, GClosure*) {
  g_object_unref(object);
}

}  // namespace native::gtk
