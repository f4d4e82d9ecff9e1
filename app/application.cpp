#include "app/application.h"

#include <cstdlib>
#include <string_view>

#include "base/fatal.h"
#include "bridge/pipeline.h"
#include "bridge/scripts.h"
#include "build_config.h"
#include "native/menu.h"
#include "native/webview_policy.h"
#include "permissions/permissions.h"

namespace app {
namespace {

// The operating-system name the page scripts are rendered with. The page-facing contract is the
// same on every platform the shell runs on, so pages see the one value everywhere.
constexpr std::string_view kScriptOsName = "macos";

}  // namespace

native::WindowConfig window_config(const WindowSettings& s) {
  native::WindowConfig c;
  c.title = s.title;
  c.width = s.width;
  c.height = s.height;
  c.min_width = s.min_width;
  c.min_height = s.min_height;
  c.max_width = s.max_width;
  c.max_height = s.max_height;
  c.x = s.x;
  c.y = s.y;
  c.center = s.center;
  c.decorations = s.decorations;
  c.fullscreen = s.fullscreen;
  c.title_bar_style = s.title_bar_style;
  c.hidden_title = s.hidden_title;
  c.resizable = s.resizable;
  c.minimizable = s.minimizable;
  c.closable = s.closable;
  c.maximizable = s.maximizable;
  c.always_on_top = s.always_on_top;
  c.always_on_bottom = s.always_on_bottom;
  c.visible_on_all_workspaces = s.visible_on_all_workspaces;
  c.content_protected = s.content_protected;
  c.shadow = s.shadow;
  c.transparent = s.transparent;
  c.background_color = s.background_color;
  c.tabbing_identifier = s.tabbing_identifier;
  c.focus = s.focus;
  c.focusable = s.focusable;
  c.visible = s.visible;
  c.maximized = s.maximized;
  c.theme = s.theme;
  c.accept_first_mouse = s.accept_first_mouse;
  return c;
}

App::App(native::Backend& backend, std::string invoke_key) : backend_(backend) {
  std::string script = bridge::render_invoke_transport_script(
      kScriptOsName, permissions::kChannelFetchCommand, invoke_key);
  builder_ = AppBuilder::with_defaults(std::move(invoke_key), std::move(script));
}

App::~App() = default;

base::Result<void> App::build(Settings settings) {
  settings_.emplace(std::move(settings));

  // 1. Without a menu factory of the application's own, the default menu is installed.
  if (!builder_.menu_factory && builder_.use_default_menu) {
    builder_.menu_factory = [](const App& app) -> base::Result<native::Menu> {
      const PackageInfo& info = app.settings().package_info;
      return native::build_default_menu({info.name, info.version.to_string()});
    };
  }
  // 2. The event loop, on the main thread.
  if (auto loop = backend_.create_event_loop(); !loop) return base::make_err(loop.error());
  // 3. The application delegate.
  backend_.install_app_delegate(*this);
  // 4. The web engine's version; not having it is not an error.
  web_engine_version_ = backend_.web_engine_version();
  // 5. The application menu with its Window and Help designations.
  if (builder_.menu_factory) {
    auto menu = (*builder_.menu_factory)(*this);
    if (!menu) return base::make_err(menu.error());
    if (auto installed = backend_.install_menu(menu.value()); !installed)
      return base::make_err(installed.error());
  }
  // 6. The built-in command groups, in their fixed order.
  for (auto& group : builtin_command_groups()) builder_.plugins.add(std::move(group));

  bridge::PipelineConfig pipeline;
  pipeline.invoke_key = builder_.invoke_key;
  pipeline.frontend_base =
      settings_->frontend ? *settings_->frontend : *base::Url::parse(kShellOrigin);
  pipeline.permissions = settings_->permissions;
  pipeline_ = std::make_unique<bridge::Pipeline>(std::move(pipeline));
  for (const auto& group : builder_.plugins.groups())
    if (group.on_navigation) navigation_deciders_.push_back(group.on_navigation);
  return {};
}

int App::run() {
  return backend_.run();
}

native::WebviewPlan App::webview_plan(const WindowSettings& window) {
  native::WebviewPlan plan;
  plan.label = window.label;
  plan.url = page_url(window.url, settings_->frontend);

  bridge::StartupListInput scripts;
  scripts.window_label = window.label;
  scripts.webview_label = window.label;  // the window and its one webview share the label
  scripts.os_name = std::string(kScriptOsName);
  scripts.pattern = base::Json{{"pattern", "brownfield"}};
  scripts.freeze_prototype = settings_->security.freeze_prototype;
  scripts.use_https_scheme = window.use_https_scheme;
  scripts.invoke_transport = builder_.invoke_script;
  for (const auto& group : builder_.plugins.groups())
    if (group.startup_script) scripts.plugin_scripts.push_back(*group.startup_script);
  for (auto& script : bridge::build_startup_scripts(scripts))
    plan.scripts.push_back({std::move(script.text), script.main_frame_only});

  const std::string label = window.label;
  plan.schemes["ipc"] = [this, label](base::http::Request request, native::SchemeReply reply) {
    bridge::handle_scheme_request(*pipeline_, std::move(request), labels_.contains(label), label,
                                  std::move(reply));
  };
  plan.schemes["shell"] = [](base::http::Request, native::SchemeReply reply) {
    reply(native::application_file_not_found());
  };
  plan.on_message = [this, label](native::PostedMessage message) {
    bridge::handle_posted_message(
        *pipeline_, std::move(message.body), std::move(message.frame_url), labels_.contains(label),
        label, [this, label](std::string script) {
          // Answers may be produced on any thread; the page is only touched on the main thread.
          // There, the answer goes to the page at once: waiting for the next turn of the main loop
          // was a measurable part of every round trip.
          auto evaluate = [this, label](const std::string& text) {
            if (auto it = labels_.find(label); it != labels_.end())
              backend_.evaluate_script(it->second, text);
          };
          if (backend_.is_main_thread())
            evaluate(script);
          else
            backend_.post_to_main([evaluate, script = std::move(script)] { evaluate(script); });
        });
  };
  plan.decide_navigation = [this](const native::NavigationRequest& request) {
    return native::decide_navigation(request, navigation_deciders_);
  };
  plan.swallow_file_drops = window.drag_drop_enabled;
  plan.user_agent = window.user_agent;
  plan.incognito = window.incognito;
  plan.automation = native::automation_requested();
  plan.preferences.javascript_enabled = !window.javascript_disabled;
  plan.preferences.link_preview = window.allow_link_preview;
  plan.preferences.accept_first_mouse = window.accept_first_mouse;
  plan.preferences.zoom_hotkeys = window.zoom_hotkeys_enabled;
  plan.preferences.devtools = false;  // no inspector in this program
  plan.trusted_certificate_file = build_config::kTestTrustedCert;
  return plan;
}

void App::on_ready() {
  for (const auto& window : settings_->windows) {
    if (!window.create) continue;
    auto created = create_window(window);
    if (!created) base::fatal("Failed to setup app: " + created.error());
  }
  if (auto setup = builder_.setup(*this); !setup)
    base::fatal("Failed to setup app: " + setup.error());
}

base::Result<native::WindowId> App::create_window(const WindowSettings& window) {
  native::WindowPlan plan = native::plan_window(window_config(window));
  auto id = backend_.create_window(plan, webview_plan(window));
  if (!id) return base::make_err(id.error());
  windows_.add(id.value());
  labels_[window.label] = id.value();
  return id.value();
}

void App::on_window_event(native::WindowId id, const native::WindowEvent& event) {
  switch (event.kind) {
    case native::WindowEventKind::CloseRequested:
      // No page can subscribe to close requests, so a close always goes ahead.
      backend_.destroy_window(windows_.on_close_requested(id).id);
      return;
    case native::WindowEventKind::Destroyed:
      for (auto it = labels_.begin(); it != labels_.end(); ++it) {
        if (it->second == id) {
          labels_.erase(it);
          break;
        }
      }
      if (auto exit = windows_.on_destroyed(id)) backend_.exit(exit->status);
      return;
    case native::WindowEventKind::Resized:
    case native::WindowEventKind::Moved:
    case native::WindowEventKind::Focused:
    case native::WindowEventKind::Unfocused:
    case native::WindowEventKind::ScaleFactorChanged:
    case native::WindowEventKind::ThemeChanged:
    case native::WindowEventKind::DragDrop:
    case native::WindowEventKind::Created:
      // The window system has done what these need; nothing listens for them.
      return;
  }
}

void App::on_app_event(native::AppEventKind kind) {
  switch (kind) {
    case native::AppEventKind::FinishedLaunching:
    case native::AppEventKind::Reopen:
      return;
    case native::AppEventKind::WillTerminate:
      backend_.exit(0);
      return;
  }
}

}  // namespace app
