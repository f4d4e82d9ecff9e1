#include "native/gtk/gtk_backend.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/url.h"
#include "native/gtk/gtk_bridge.h"
#include "native/gtk/gtk_menu.h"
#include "native/gtk/gtk_state.h"
#include "native/gtk/gtk_webview_policy.h"
#include "native/gtk/gtk_window.h"

namespace native::gtk {
namespace {

class GtkBackend final : public Backend {
 public:
  GtkBackend() { s_.main_thread = std::this_thread::get_id(); }
  ~GtkBackend() override {
    s_.windows.clear();
    if (s_.web_context) g_object_unref(s_.web_context);
    if (s_.app) g_object_unref(s_.app);
  }

  base::Result<void> create_event_loop() override {
    if (!gtk_init_check()) return base::make_err("failed to open a display for the window system");
    // NON_UNIQUE: every run is its own process; a second run must not hand itself to the first.
    s_.app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(s_.app, "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<GtkBackend*>(self)->on_startup();
                     }),
                     this);
    g_signal_connect(s_.app, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<GtkBackend*>(self)->on_activate();
                     }),
                     this);
    g_signal_connect(s_.app, "shutdown", G_CALLBACK(+[](GApplication*, gpointer self) {
                       auto* b = static_cast<GtkBackend*>(self);
                       if (b->s_.events) b->s_.events->on_app_event(AppEventKind::WillTerminate);
                     }),
                     this);
    return {};
  }

  void install_app_delegate(BackendEvents& events) override { s_.events = &events; }

  std::optional<std::string> web_engine_version() override {
    return std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
  }

  base::Result<void> install_menu(const Menu& menu) override {
    s_.menu = menu;
    return {};
  }

  int run() override {
    // The application must not end by itself when its last window goes: the core decides that.
    g_application_hold(G_APPLICATION(s_.app));
    // The shell takes no arguments: the loop gets only the program name, never the real argv.
    std::string name = g_get_prgname() ? g_get_prgname() : "shell";
    char* argv[] = {name.data(), nullptr};
    g_application_run(G_APPLICATION(s_.app), 1, argv);
    return s_.exit_code;
  }

  base::Result<WindowId> create_window(const WindowPlan& window, WebviewPlan webview) override;

  void destroy_window(WindowId id) override {
    auto it = s_.windows.find(id);
    if (it == s_.windows.end() || it->second->destroying) return;
    it->second->destroying = true;
    gtk_window_destroy(it->second->window);
  }

  void evaluate_script(WindowId id, const std::string& script) override {
    auto it = s_.windows.find(id);
    if (it == s_.windows.end() || !it->second->webview) return;
    webkit_web_view_evaluate_javascript(it->second->webview, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  void exit(int code) override {
    s_.exit_code = code;
    if (s_.app) g_application_quit(G_APPLICATION(s_.app));
  }

  bool is_main_thread() const override { return std::this_thread::get_id() == s_.main_thread; }

  void post_to_main(std::function<void()> task) override {
    auto* heap = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

 private:
  void on_startup() {
    // The menu bar and its accelerators, from the menu installed at build time.
    install_menu_bar(s_);
  }

  void on_activate() {
    if (s_.ready_reported) return;
    s_.ready_reported = true;
    if (s_.events) {
      s_.events->on_app_event(AppEventKind::FinishedLaunching);
      s_.events->on_ready();
    }
  }

  WebKitWebView* create_webview(WindowState& state);

  // Test builds only (the field is empty otherwise): the loopback hub presents a self-signed
  // certificate, accepted for the page URL's host and for nothing else.
  void trust_test_certificate(const WebviewPlan& plan) {
    auto url = base::Url::parse(plan.url);
    if (!url || !url->has_host()) return;
    GError* error = nullptr;
    GTlsCertificate* cert =
        g_tls_certificate_new_from_file(plan.trusted_certificate_file.c_str(), &error);
    if (!cert) {
      g_clear_error(&error);
      return;
    }
    std::string host(url->host());
    webkit_network_session_allow_tls_certificate_for_host(s_.network_session, cert, host.c_str());
    g_object_unref(cert);
  }

  BackendState s_;
};

WebKitWebView* GtkBackend::create_webview(WindowState& state) {
  WebviewPlan& plan = state.plan;
  if (!s_.web_context) s_.web_context = webkit_web_context_new();
  if (!s_.network_session)
    s_.network_session = webkit_network_session_get_default();  // persistent cookies and storage

  if (!plan.trusted_certificate_file.empty()) trust_test_certificate(plan);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  gtk_bridge_add_shim(ucm);  // the `window.ipc` shim runs before the plan's scripts
  for (const auto& script : plan.scripts) {
    WebKitUserScript* us = webkit_user_script_new(
        script.source.c_str(),
        script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                               : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, plan.preferences.javascript_enabled);
  webkit_settings_set_enable_developer_extras(settings, plan.preferences.devtools);
  if (plan.user_agent) webkit_settings_set_user_agent(settings, plan.user_agent->c_str());

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s_.web_context,
                                            "network-session", s_.network_session,
                                            "user-content-manager", ucm, "settings", settings,
                                            "is-controlled-by-automation", plan.automation, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);
  // Each concern of the webview attaches itself here, in its own file of this backend:
  // - the bridge (schemes, the `ipc` message handler): native/gtk/gtk_bridge.cpp
  gtk_bridge_attach(view, plan);
  // - policies (navigation, new windows, downloads, drops, mouse buttons, pickers, permission
  //   prompts) and automation: native/gtk/gtk_webview_policy.cpp
  gtk_webview_policy_attach(s_, state, view);
  return view;
}

base::Result<WindowId> GtkBackend::create_window(const WindowPlan& plan, WebviewPlan webview) {
  auto state = std::make_unique<WindowState>();
  state->id = s_.next_window_id++;
  state->plan = std::move(webview);

  // The bridge sets up the web context before any of its views exists.
  if (!s_.web_context) {
    gtk_webview_policy_prepare_engine(state->plan);  // before the engine reads its environment
    s_.web_context = webkit_web_context_new();
  }
  if (auto bridge = gtk_bridge_setup_context(s_.web_context); !bridge)
    return base::make_err(bridge.error());
  gtk_webview_policy_setup_context(s_, s_.web_context, state->plan);  // automation, if asked

  state->webview = create_webview(*state);
  // The window around it, with its size, limits and happenings: native/gtk/gtk_window.cpp.
  build_window(s_, *state, plan);
  GtkWindow* win = state->window;
  WebKitWebView* view = state->webview;
  const WindowId id = state->id;

  const std::string url = state->plan.url;
  s_.windows.emplace(id, std::move(state));
  if (s_.events) s_.events->on_window_event(id, {WindowEventKind::Created});
  show_window(win, plan);
  webkit_web_view_load_uri(view, url.c_str());
  return id;
}

}  // namespace

std::unique_ptr<Backend> make_backend() { return std::make_unique<GtkBackend>(); }

}  // namespace native::gtk
