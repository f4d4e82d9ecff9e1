#include "native/backend.h"

#include <string>

#include "base/fatal.h"

namespace native {

// The events a backend reports, on their way to the core: a window's Destroyed report is where the
// front forgets the window, before the core hears of it, so that nothing the core does in answer
// reaches a window that is gone.
class Backend::Relay final : public BackendEvents {
 public:
  explicit Relay(Backend& front) : front_(front) {}

  void connect(BackendEvents& core) { core_ = &core; }

  void on_ready() override { core_->on_ready(); }
  void on_app_event(AppEventKind kind) override { core_->on_app_event(kind); }
  bool on_reopen(bool has_visible_windows) override {
    return core_->on_reopen(has_visible_windows);
  }
  void on_open_urls(const std::vector<std::string>& urls) override { core_->on_open_urls(urls); }
  void on_network_changed(bool available) override { core_->on_network_changed(available); }
  void on_window_event(WindowId id, const WindowEvent& event) override {
    if (event.kind == WindowEventKind::Destroyed) front_.windows_.erase(id);
    core_->on_window_event(id, event);
  }

 private:
  Backend& front_;
  BackendEvents* core_ = nullptr;
};

Backend::Backend() : relay_(std::make_unique<Relay>(*this)) {}

Backend::~Backend() = default;

void Backend::require_main_thread(std::string_view operation) const {
  if constexpr (kChecksThread) {
    if (!is_main_thread_impl())
      base::fatal("Backend::" + std::string(operation) +
                  " was called off the main thread, where the loop and every native object live");
  }
}

base::Result<void> Backend::create_event_loop() {
  require_main_thread("create_event_loop");
  return create_event_loop_impl();
}

void Backend::install_app_delegate(BackendEvents& events, const AppPlan& plan) {
  require_main_thread("install_app_delegate");
  relay_->connect(events);
  install_app_delegate_impl(*relay_, plan);
}

std::optional<std::string> Backend::web_engine_version() {
  require_main_thread("web_engine_version");
  return web_engine_version_impl();
}

base::Result<void> Backend::install_menu(const Menu& menu) {
  require_main_thread("install_menu");
  return install_menu_impl(menu);
}

int Backend::run() {
  require_main_thread("run");
  return run_impl();
}

base::Result<WindowId> Backend::create_window(const WindowPlan& window, WebviewPlan webview) {
  require_main_thread("create_window");
  auto id = create_window_impl(window, std::move(webview));
  if (id) windows_.insert(id.value());
  return id;
}

void Backend::destroy_window(WindowId id) {
  require_main_thread("destroy_window");
  // Forgotten at once: the window is on its way, and nothing more is asked of it, a second
  // destroy included.
  if (windows_.erase(id) == 0) return;
  destroy_window_impl(id);
}

void Backend::evaluate_script(WindowId id, const std::string& script) {
  require_main_thread("evaluate_script");
  if (is_open(id)) evaluate_script_impl(id, script);
}

void Backend::load_url(WindowId id, const std::string& url) {
  require_main_thread("load_url");
  if (is_open(id)) load_url_impl(id, url);
}

void Backend::exit(int code) {
  require_main_thread("exit");
  exit_impl(code);
}

void Backend::post_to_main_after(std::chrono::milliseconds delay, std::function<void()> task) {
  require_main_thread("post_to_main_after");
  post_to_main_after_impl(delay, std::move(task));
}

}  // namespace native
