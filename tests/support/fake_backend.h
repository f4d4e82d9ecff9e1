// A backend without a window system: it records what the core asks of it and lets a test report
// events and answer questions as a platform would. Tasks handed to post_to_main wait in a queue
// until the test runs them, as a loop would on its next turn. It sits behind the core's front like
// any backend: the calls it records are those the front passed on.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "native/backend.h"

namespace testing_support {

class FakeBackend final : public native::Backend {
 public:
  std::vector<std::string> calls;
  native::BackendEvents* events = nullptr;
  std::optional<native::AppPlan> app_plan;
  std::optional<native::Menu> menu;
  std::vector<std::pair<native::WindowPlan, native::WebviewPlan>> windows;
  std::vector<std::string> scripts;  // evaluated in the page
  std::string fail_at;               // a call that returns an error
  int exit_code = -1;
  // Whether the thread that made the fake counts as the main thread; other threads never do.
  bool main_thread = true;
  int posted = 0;  // tasks handed to post_to_main
  // Runs inside run(), after the ready report: the test's "while the loop runs".
  std::function<void(FakeBackend&)> during_run;

  // Runs the tasks handed to post_to_main, as the main thread (including those they post).
  void run_posted() {
    const bool was = main_thread;
    main_thread = true;
    while (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      task();
    }
    main_thread = was;
  }
  std::size_t pending() const { return queue_.size(); }

  // Timers set with post_to_main_after, in order; a test runs them as their time comes.
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;

  // The delegate of the n-th webview the core made.
  native::WebviewDelegate& webview(std::size_t n = 0) { return *windows.at(n).second.delegate; }

 protected:
  bool is_main_thread_impl() const override {
    return main_thread && std::this_thread::get_id() == main_;
  }
  base::Result<void> create_event_loop_impl() override { return step("create_event_loop"); }
  void install_app_delegate_impl(native::BackendEvents& e, const native::AppPlan& plan) override {
    calls.push_back("install_app_delegate");
    events = &e;
    app_plan = plan;
  }
  std::optional<std::string> web_engine_version_impl() override {
    calls.push_back("web_engine_version");
    return std::nullopt;  // not available: start-up goes on
  }
  base::Result<void> install_menu_impl(const native::Menu& m) override {
    menu = m;
    return step("install_menu");
  }
  int run_impl() override {
    calls.push_back("run");
    events->on_app_event(native::AppEventKind::FinishedLaunching);
    events->on_ready();
    if (during_run) during_run(*this);
    run_posted();
    return exit_code;
  }
  base::Result<native::WindowId> create_window_impl(const native::WindowPlan& w,
                                                    native::WebviewPlan v) override {
    calls.push_back("create_window");
    if (fail_at == "create_window") return base::make_err("no window for you");
    windows.emplace_back(w, std::move(v));
    return native::WindowId{windows.size()};
  }
  void destroy_window_impl(native::WindowId id) override {
    calls.push_back("destroy_window " + std::to_string(id));
    events->on_window_event(id, {native::WindowEventKind::Destroyed});
  }
  void evaluate_script_impl(native::WindowId, const std::string& script) override {
    scripts.push_back(script);
  }
  void load_url_impl(native::WindowId id, const std::string& url) override {
    calls.push_back("load_url " + std::to_string(id) + " " + url);
  }
  void exit_impl(int code) override {
    calls.push_back("exit " + std::to_string(code));
    exit_code = code;
  }
  void post_to_main_impl(std::function<void()> task) override {
    ++posted;
    queue_.push_back(std::move(task));
  }

  void post_to_main_after_impl(std::chrono::milliseconds delay,
                               std::function<void()> task) override {
    timers.emplace_back(delay, std::move(task));
  }

 private:
  base::Result<void> step(const std::string& name) {
    calls.push_back(name);
    if (fail_at == name) return base::make_err("the " + name + " failed");
    return {};
  }

  const std::thread::id main_ = std::this_thread::get_id();
  std::deque<std::function<void()>> queue_;
};

}  // namespace testing_support
