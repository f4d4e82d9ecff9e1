// The application: the settings record, the builder's registrations, the invocation pipeline and
// the open windows, driven by the backend's events on the main thread. It answers every question a
// backend asks about the application and its webviews.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/settings.h"
#include "native/backend.h"
#include "native/window.h"

namespace bridge {
class Pipeline;
}

namespace app {

class App final : public native::BackendEvents {
 public:
  // Makes the invoke transport script from the key and fills the builder with its defaults.
  App(native::Backend& backend, std::string invoke_key);
  ~App() override;

  // Moves the settings record in and builds the application on `backend`: the default menu
  // factory, the event loop (on the main thread only), the application delegate, the web engine's
  // version, the application menu, and the built-in command groups.
  base::Result<void> build(Settings settings);
  // Runs the loop until the last window is gone or the user quits.
  int run();

  const Settings& settings() const { return *settings_; }
  const AppBuilder& builder() const { return builder_; }
  const std::optional<std::string>& web_engine_version() const { return web_engine_version_; }

  // native::BackendEvents
  void on_ready() override;
  void on_app_event(native::AppEventKind kind) override;
  bool on_reopen(bool has_visible_windows) override;
  void on_open_urls(const std::vector<std::string>& urls) override;
  void on_network_changed(bool available) override;
  void on_window_event(native::WindowId id, const native::WindowEvent& event) override;

 private:
  class Webview;

  native::AppPlan app_plan() const;
  base::Result<native::WindowId> create_window(const WindowSettings& window);
  native::WebviewPlan webview_plan(const WindowSettings& window,
                                   std::shared_ptr<Webview> delegate) const;
  // The close rule: a window asked to close is closed and destroyed (once).
  void close_window(native::WindowId id);

  native::Backend& backend_;
  AppBuilder builder_;
  std::optional<Settings> settings_;
  std::optional<std::string> web_engine_version_;
  std::unique_ptr<bridge::Pipeline> pipeline_;
  native::WindowRegistry windows_;
  std::map<std::string, native::WindowId> labels_;
  std::vector<std::shared_ptr<Webview>> webviews_;  // the delegates of the open windows' webviews
  // Who has a say over navigations, in order: the application's own callback (this program sets
  // none), then every command group in registration order.
  std::vector<native::UrlDecider> navigation_deciders_;
};

}  // namespace app
