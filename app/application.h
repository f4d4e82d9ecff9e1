// The application: the settings record, the builder's registrations, the invocation pipeline and
// the open windows, driven by the backend's events on the main thread.
#pragma once

#include <map>
#include <memory>
#include <vector>
#include <optional>
#include <string>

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
  // Start-up steps 1 to 3: the key is made, the invoke transport script rendered, the builder
  // filled with its defaults.
  App(native::Backend& backend, std::string invoke_key);
  ~App() override;

  // Step 5: moves the settings record in and builds the application on `backend`.
  base::Result<void> build(Settings settings);
  // Steps 6 to 8: runs the loop until the last window is gone or the user quits.
  int run();

  const Settings& settings() const { return *settings_; }
  const AppBuilder& builder() const { return builder_; }
  const std::optional<std::string>& web_engine_version() const { return web_engine_version_; }

  // native::BackendEvents
  void on_ready() override;
  void on_window_event(native::WindowId id, const native::WindowEvent& event) override;
  void on_app_event(native::AppEventKind kind) override;

 private:
  base::Result<native::WindowId> create_window(const WindowSettings& window);
  native::WebviewPlan webview_plan(const WindowSettings& window);

  native::Backend& backend_;
  AppBuilder builder_;
  std::optional<Settings> settings_;
  std::optional<std::string> web_engine_version_;
  std::unique_ptr<bridge::Pipeline> pipeline_;
  native::WindowRegistry windows_;
  std::map<std::string, native::WindowId> labels_;
  // Who has a say over navigations, in order: the application's own callback (this program sets
  // none), then every command group in registration order.
  std::vector<native::UrlDecider> navigation_deciders_;
};

// Maps the window settings onto the window model's inputs.
native::WindowConfig window_config(const WindowSettings& settings);

}  // namespace app
