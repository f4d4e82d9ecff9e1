// Answers that may be produced on any thread but must reach the webview on the main thread, where
// every native object lives. This is the one way the core hands such an answer to a backend.
#pragma once

#include <memory>
#include <utility>

#include "base/one_shot.h"
#include "native/backend.h"

namespace native {

// `target`, callable once from any thread: it runs on the main thread (at once when called there,
// else through the backend's loop). Whether it is called or dropped, what it captured is released
// on the main thread too, so a backend's target may hold native objects. `backend` lives as long as
// the process.
template <class Arg>
base::OneShot<Arg> bind_to_main_thread(base::OneShot<Arg> target, Backend& backend) {
  // Lets go of the target on the main thread, whichever thread drops the last reference.
  struct Holder {
    base::OneShot<Arg> target;
    Backend* backend;
    Holder(base::OneShot<Arg> t, Backend* b) : target(std::move(t)), backend(b) {}
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() {
      if (!target || backend->is_main_thread()) return;
      backend->post_to_main([orphan = std::make_shared<base::OneShot<Arg>>(
                                 std::move(target))]() mutable { orphan.reset(); });
    }
  };
  auto holder = std::make_shared<Holder>(std::move(target), &backend);
  return base::OneShot<Arg>([holder = std::move(holder)](Arg arg) mutable {
    Backend* loop = holder->backend;
    if (loop->is_main_thread()) {
      holder->target(std::move(arg));
      return;
    }
    loop->post_to_main([holder = std::move(holder), arg = std::move(arg)]() mutable {
      holder->target(std::move(arg));
    });
  });
}

}  // namespace native
