#include "app/application.h"

#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>
#include <variant>

#include "base/fatal.h"
#include "base/text.h"
#include "bridge/pipeline.h"
#include "bridge/scripts.h"
#include "bridge/texts.h"
#include "build_config.h"
#include "native/main_thread.h"
#include "native/menu.h"
#include "native/recovery.h"
#include "native/webview_policy.h"
#include "permissions/permissions.h"

namespace app {
namespace {

// The operating-system name the page scripts are rendered with. The page-facing contract is the
// same on every platform the shell runs on, so pages see the one value everywhere.
constexpr std::string_view kScriptOsName = "macos";

constexpr std::string_view kIpcScheme = "ipc";
constexpr std::string_view kAppScheme = "shell";
constexpr std::string_view kMessageHandler = "ipc";

// Test builds only: the certificate that the loopback hub presents, as DER for the backend.
std::optional<native::TrustedCertificate> test_certificate(const std::string& page_url) {
  const std::string_view file = build_config::kTestTrustedCert;
  if (file.empty()) return std::nullopt;
  auto url = base::Url::parse(page_url);
  if (!url || !url->has_host()) return std::nullopt;
  std::ifstream in{std::string(file)};
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  const size_t begin = pem.find(kBegin);
  const size_t end = pem.find(kEnd);
  if (begin == std::string::npos || end == std::string::npos || end < begin) return std::nullopt;
  auto der = base::base64_decode(
      std::string_view(pem).substr(begin + kBegin.size(), end - begin - kBegin.size()));
  if (!der || der->empty()) return std::nullopt;
  return native::TrustedCertificate{std::string(url->host()), std::move(*der)};
}

// The start-up scripts are skipped on the shell's own pages, which get no bridge: each ends at once
// there, before it defines anything (a page cannot make its own URL one of these).
std::string skipped_on_shell_pages(std::string_view source) {
  std::string guarded = "if (location.href.startsWith(\"";
  guarded.append(native::kShellPagePrefix).append("\")) throw 0;\n");
  guarded.append(source);
  return guarded;
}

}  // namespace

// The delegate of one window's webview: every question the webview asks is answered here, from the
// neutral policies of native/ and the bridge.
class App::Webview final : public native::WebviewDelegate,
                           public std::enable_shared_from_this<App::Webview> {
 public:
  Webview(App& app, std::string label, bool automation, std::string page_url)
      : app_(app),
        label_(std::move(label)),
        automation_(automation),
        recovery_(std::move(page_url)) {}

  void set_window(native::WindowId id) { window_ = id; }
  std::optional<native::WindowId> window() const { return window_; }

  native::PolicyDecision decide_policy(const native::PolicyRequest& request) override {
    // A webview that the shell no longer knows has no one to decide for it: it gets the safe
    // answer, so that nothing opens, loads or is saved on its behalf.
    if (!app_.labels_.contains(label_)) return native::PolicyDecision::Cancel;
    return native::decide_policy(request, app_.navigation_deciders_);
  }

  native::CaptureDecision decide_capture(const native::CaptureRequest& request) override {
    return native::decide_capture(request);
  }

  bool capture_granted(std::optional<native::PromptAnswer> answer) override {
    return native::capture_granted(answer);
  }

  bool pointer_lock_allowed() override { return native::pointer_lock_allowed(); }

  native::FilePicker file_picker(const native::FilePickerRequest& request) override {
    return native::plan_file_picker(request);
  }

  native::PageDialog page_dialog(const native::PageDialogRequest& request) override {
    return native::plan_page_dialog(request);
  }

  native::AuthDecision decide_authentication(const native::AuthChallenge& challenge) override {
    return native::decide_authentication(challenge);
  }

  std::string extra_mouse_button(const native::MouseButtonReport& report) override {
    return native::extra_mouse_button_script(buttons_.track(report));
  }

  void on_scheme_request(native::SchemeTask task) override {
    native::SchemeReply reply = native::make_scheme_reply(task, app_.backend_);
    if (task.scheme == kIpcScheme) {
      bridge::handle_scheme_request(*app_.pipeline_, std::move(task.request),
                                    std::move(task.read_body), app_.labels_.contains(label_),
                                    label_, std::move(reply));
    } else if (task.scheme == kAppScheme) {
      // The application-file scheme: the shell's own pages, and nothing else.
      auto page = recovery_.on_page_request(task.request.uri);
      reply(page ? page->response() : native::application_file_not_found());
    }
  }

  void on_message(native::PostedMessage message) override {
    // Answers may be produced on any thread; the page is only touched on the main thread. There,
    // the answer goes to the page at once: a wait for the next turn of the main loop would delay
    // every round trip.
    auto reply = std::make_shared<base::OneShot<std::string>>(
        native::bind_to_main_thread(std::move(message.reply), app_.backend_));
    bridge::handle_posted_message(
        *app_.pipeline_,
        {std::move(message.body), message.body_length, std::move(message.frame_url),
         std::move(message.security_origin), message.document_current},
        app_.labels_.contains(label_), label_,
        [reply](std::string script) { (*reply)(std::move(script)); });
  }

  void on_close_requested() override {
    if (window_ && native::webview_close_closes_window(automation_)) app_.close_window(*window_);
  }

  // ---- When the page cannot be had: the recovery model decides, this carries it out ----------

  void on_load_failed(const native::LoadFailure& failure) override {
    carry_out(recovery_.on_load_failed(failure));
  }

  void on_load_finished(const std::string& url) override {
    carry_out(recovery_.on_load_finished(url));
  }

  void on_process_ended(native::ProcessEndKind kind) override {
    carry_out(recovery_.on_process_ended(kind, native::PageRecovery::Clock::now()));
  }

  void on_network_changed(bool available) { carry_out(recovery_.on_network_changed(available)); }

 private:
  void carry_out(const native::RecoveryActions& actions) {
    for (const auto& action : actions) std::visit([this](const auto& a) { carry_out(a); }, action);
  }

  void carry_out(const native::LoadUrl& load) {
    if (window_) app_.backend_.load_url(*window_, load.url);
  }

  void carry_out(const native::EvaluateScript& evaluate) {
    if (window_) app_.backend_.evaluate_script(*window_, evaluate.script);
  }

  void carry_out(const native::StartRetryTimer& timer) {
    std::weak_ptr<Webview> self = weak_from_this();
    app_.backend_.post_to_main_after(timer.delay, [self, generation = timer.generation] {
      if (auto view = self.lock()) view->carry_out(view->recovery_.on_timer(generation));
    });
  }

  App& app_;
  const std::string label_;
  const bool automation_;
  std::optional<native::WindowId> window_;
  native::ExtraButtonTracker buttons_;
  native::PageRecovery recovery_;  // the page that could not be had, and the page's process
};

App::App(native::Backend& backend, std::string invoke_key) : backend_(backend) {
  std::string script = bridge::render_invoke_transport_script(
      kScriptOsName, permissions::kChannelFetchCommand, invoke_key);
  builder_ = AppBuilder::with_defaults(std::move(invoke_key), std::move(script));
}

App::~App() = default;

native::AppPlan App::app_plan() const {
  const PackageInfo& info = settings_->package_info;
  native::AppPlan plan;
  plan.name = info.name;
  plan.version = info.version.to_string();
  plan.identifier = settings_->identity.identifier;
  plan.package_name = info.package_name;
  // A regular application with a Dock icon and a menu bar, which takes the focus once launched
  // and restores its state securely.
  plan.activation_policy = native::ActivationPolicy::Regular;
  plan.activate_at_launch = true;
  plan.secure_restorable_state = true;
  // Window tabbing is the application's switch: off unless a window asks for it.
  plan.automatic_window_tabbing = false;
  for (const auto& window : settings_->windows)
    plan.automatic_window_tabbing = plan.automatic_window_tabbing || window.automatic_tabbing;
  return plan;
}

base::Result<void> App::build(Settings settings) {
  settings_.emplace(std::move(settings));

  // Without a menu factory of the application's own, the default menu is installed.
  if (!builder_.menu_factory && builder_.use_default_menu) {
    builder_.menu_factory = [](const App& app) -> base::Result<native::Menu> {
      const PackageInfo& info = app.settings().package_info;
      return native::build_default_menu({info.name, info.version.to_string()});
    };
  }
  // The event loop belongs to the process's main thread, and so does everything it drives.
  if (!backend_.is_main_thread())
    return base::make_err("the event loop must be created on the main thread");
  if (auto loop = backend_.create_event_loop(); !loop) return base::make_err(loop.error());
  backend_.install_app_delegate(*this, app_plan());
  // Not having the web engine's version is not an error.
  web_engine_version_ = backend_.web_engine_version();
  // The application menu with its Window and Help designations.
  if (builder_.menu_factory) {
    auto menu = (*builder_.menu_factory)(*this);
    if (!menu) return base::make_err(menu.error());
    if (auto installed = backend_.install_menu(menu.value()); !installed)
      return base::make_err(installed.error());
  }
  // The built-in command groups, in their fixed order.
  for (auto& group : builtin_command_groups()) builder_.command_groups.add(std::move(group));

  bridge::PipelineConfig pipeline;
  pipeline.invoke_key = builder_.invoke_key;
  pipeline.frontend_base =
      settings_->frontend ? *settings_->frontend : *base::Url::parse(kShellOrigin);
  pipeline.permissions = settings_->permissions;
  pipeline_ = std::make_unique<bridge::Pipeline>(std::move(pipeline));
  for (const auto& group : builder_.command_groups.groups())
    if (group.on_navigation) navigation_deciders_.push_back(group.on_navigation);
  return {};
}

int App::run() {
  return backend_.run();
}

native::WebviewPlan App::webview_plan(const WindowSettings& window,
                                      std::shared_ptr<Webview> delegate) const {
  native::WebviewPlan plan;
  plan.url = page_url(window.url, settings_->frontend);

  // The webview layer's `window.ipc` shim comes first: every later script relies on it.
  plan.scripts.push_back({skipped_on_shell_pages(bridge::webview_ipc_shim()), true});
  bridge::StartupListInput scripts;
  scripts.window_label = window.label;
  scripts.webview_label = window.label;  // the window and its one webview share the label
  scripts.os_name = std::string(kScriptOsName);
  scripts.pattern = base::Json{{"pattern", "brownfield"}};
  scripts.freeze_prototype = settings_->security.freeze_prototype;
  scripts.use_https_scheme = window.use_https_scheme;
  scripts.invoke_transport = builder_.invoke_script;
  for (const auto& group : builder_.command_groups.groups())
    if (group.startup_script) scripts.plugin_scripts.push_back(*group.startup_script);
  for (auto& script : bridge::build_startup_scripts(scripts))
    plan.scripts.push_back({skipped_on_shell_pages(script.text), script.main_frame_only});

  plan.schemes = {std::string(kIpcScheme), std::string(kAppScheme)};
  plan.message_handler = std::string(kMessageHandler);
  plan.message_limit = bridge::text::kMaxBodyBytes;
  plan.delegate = std::move(delegate);
  plan.swallow_file_drops = window.drag_drop_enabled;
  plan.user_agent = window.user_agent;
  plan.automation = native::automation_requested();
  plan.preferences.javascript_enabled = !window.javascript_disabled;
  plan.preferences.link_preview = window.allow_link_preview;
  plan.preferences.accept_first_mouse = window.accept_first_mouse;
  plan.preferences.zoom_hotkeys = window.zoom_hotkeys_enabled;
  plan.preferences.devtools = false;  // no inspector in this program
  plan.preferences.mock_capture_devices = build_config::kTestBuild;
  plan.trusted_certificate = test_certificate(plan.url);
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
  auto delegate = std::make_shared<Webview>(*this, window.label, native::automation_requested(),
                                            page_url(window.url, settings_->frontend));
  native::WindowPlan plan = native::plan_window(window);
  auto id = backend_.create_window(plan, webview_plan(window, delegate));
  if (!id) return base::make_err(id.error());
  delegate->set_window(id.value());
  webviews_.push_back(delegate);
  windows_.add(id.value());
  labels_[window.label] = id.value();
  return id.value();
}

void App::close_window(native::WindowId id) {
  // No page can subscribe to close requests, so a close always goes ahead.
  if (auto close = windows_.on_close_requested(id)) backend_.destroy_window(close->id);
}

void App::on_window_event(native::WindowId id, const native::WindowEvent& event) {
  switch (event.kind) {
    case native::WindowEventKind::CloseRequested:
      close_window(id);
      return;
    case native::WindowEventKind::Destroyed:
      std::erase_if(webviews_, [id](const auto& webview) { return webview->window() == id; });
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
    case native::WindowEventKind::FullscreenEntered:
    case native::WindowEventKind::FullscreenLeft:
      // The window system has done what these need; nothing listens for them.
      return;
  }
}

void App::on_app_event(native::AppEventKind kind) {
  switch (kind) {
    case native::AppEventKind::FinishedLaunching:
      return;
    case native::AppEventKind::WillTerminate:
      // The system is ending the application (Quit): the exit path, with status 0.
      backend_.exit(0);
      return;
  }
}

bool App::on_reopen(bool has_visible_windows) {
  // The system's own reopen handling goes on exactly when there are visible windows; the shell
  // itself restores or opens nothing.
  return has_visible_windows;
}

void App::on_network_changed(bool available) {
  for (const auto& webview : webviews_) webview->on_network_changed(available);
}

void App::on_open_urls(const std::vector<std::string>&) {
  // The shell registers no document type or URL scheme with the system, so nothing it is asked to
  // open is its own to show.
}

}  // namespace app
