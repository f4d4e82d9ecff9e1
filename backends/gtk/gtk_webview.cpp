#include "gtk_webview.h"

#include <string>

#include "base/startup_trace.h"
#include "gtk_bridge.h"
#include "gtk_dialogs.h"
#include "gtk_input.h"
#include "gtk_profile.h"

namespace native::gtk {
namespace {

constexpr char kViewContextKey[] = "tarnwick-view";
constexpr char kCookieFile[] = "cookies.sqlite";

// ---- The engine: web context and network session, once --------------------------------------

WebKitWebView* automation_view(BackendState& state) {
  for (auto& [id, window] : state.windows)
    if (window->webview && webkit_web_view_is_controlled_by_automation(window->webview))
      return window->webview;
  return nullptr;
}

// The shell has one view; the session drives it rather than a view of its own.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer state) {
  return automation_view(*static_cast<BackendState*>(state));
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* state = static_cast<BackendState*>(data);
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, state->app_plan.name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  if (std::sscanf(state->app_plan.version.c_str(), "%u.%u.%u", &major, &minor, &micro) == 3)
    webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), state);
}

// Downloads are the core's to decide.
void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  PolicyRequest ask;
  ask.kind = PolicyKind::Download;
  ask.url = request ? webkit_uri_request_get_uri(request) : "";
  ViewContext* view = view_context(webkit_download_get_web_view(download));
  // A download that belongs to no view of the shell has no one to decide for it: nothing is
  // saved, as for every download the core is asked about.
  if (!view || view->delegate->decide_policy(ask) == PolicyDecision::Cancel)
    webkit_download_cancel(download);
}

// The default network session keeps storage in its data directory but keeps cookies in memory
// unless told otherwise; the hub's cookies must survive a restart, so they go to a database in the
// same directory. Downloads are the core's to decide.
void prepare_network_session(WebKitNetworkSession* session) {
  g_signal_connect(session, "download-started", G_CALLBACK(on_download_started), nullptr);

  WebKitWebsiteDataManager* data = webkit_network_session_get_website_data_manager(session);
  if (!data || webkit_website_data_manager_is_ephemeral(data)) return;
  const char* directory = webkit_website_data_manager_get_base_data_directory(data);
  if (!directory) return;
  g_mkdir_with_parents(directory, 0700);
  g_autofree gchar* file = g_build_filename(directory, kCookieFile, nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session),
                                               file, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

base::Result<void> prepare_engine(BackendState& state, const WebviewPlan& plan) {
  if (state.web_context) return {};
  // The engine opens a remote inspector for every page when its environment names an inspector
  // server. The plan asks for no inspector, so both variables go before the engine reads them,
  // except the one an automation client reaches the shell through.
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  if (!plan.automation) g_unsetenv("WEBKIT_INSPECTOR_SERVER");

  // The engine crashes on a home folder that does not exist (in its sandbox's set-up): that is a
  // start-up failure to report, with the folder's name, not a crash.
  const ProfileFolders folders = profile_folders(state.app_plan.package_name);
  if (auto problem = home_problem(folders)) return base::make_err(*problem);

  state.web_context = Ref<WebKitWebContext>::adopt(webkit_web_context_new());
  if (auto bridge = gtk_bridge_setup_context(state.web_context.get(), plan); !bridge)
    return base::make_err(bridge.error());
  if (plan.automation) {
    webkit_web_context_set_automation_allowed(state.web_context.get(), TRUE);
    g_signal_connect(state.web_context.get(), "automation-started",
                     G_CALLBACK(on_automation_started), &state);
  }
  // Persistent cookies and storage, in the profile's folders. Where they could not be made (the
  // learner was told, in prepare_profile), the engine would fail to start a web process: the
  // session then keeps nothing, as the learner was told.
  state.network_session = Ref<WebKitNetworkSession>::adopt(
      profile_usable(folders)
          ? webkit_network_session_new(folders.data.c_str(), folders.cache.c_str())
          : webkit_network_session_new_ephemeral());
  prepare_network_session(state.network_session.get());
  SHELL_TRACE_STEP("web-context");
  return {};
}

// Test builds only: the loopback hub presents a self-signed certificate, accepted for its host and
// for nothing else.
void trust_certificate(WebKitNetworkSession* session, const TrustedCertificate& trusted) {
  g_autoptr(GByteArray) der = g_byte_array_new();
  g_byte_array_append(der, trusted.der.data(), static_cast<guint>(trusted.der.size()));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GTlsCertificate) certificate = static_cast<GTlsCertificate*>(
      g_initable_new(g_tls_backend_get_certificate_type(g_tls_backend_get_default()), nullptr,
                     &error, "certificate", der, nullptr));
  if (!certificate) return;
  webkit_network_session_allow_tls_certificate_for_host(session, certificate, trusted.host.c_str());
}

// ---- The core's answers -----------------------------------------------------------------------

void apply(WebKitPolicyDecision* decision, PolicyDecision verdict) {
  switch (verdict) {
    case PolicyDecision::Allow:
      webkit_policy_decision_use(decision);
      return;
    case PolicyDecision::Cancel:
      webkit_policy_decision_ignore(decision);
      return;
  }
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  ViewContext* context = view_context(view);
  if (!context) return FALSE;  // the engine's own handling
  PolicyRequest request;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      request.kind = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? PolicyKind::NewWindow
                                                                           : PolicyKind::Navigation;
      request.url = uri ? uri : "";
      // WebKitGTK marks no navigation as a download (a `download` link arrives as a plain link and
      // then as a download) and does not say which frame navigates.
      apply(decision, context->delegate->decide_policy(request));
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
      request.kind = PolicyKind::Response;
      const char* uri = webkit_uri_response_get_uri(response);
      const char* mime = webkit_uri_response_get_mime_type(response);
      request.url = uri ? uri : "";
      request.mime_type = mime ? mime : "";
      request.displayable =
          webkit_response_policy_decision_is_mime_type_supported(response_decision);
      request.main_frame =
          webkit_response_policy_decision_is_main_frame_main_resource(response_decision);
      switch (context->delegate->decide_policy(request)) {
        case PolicyDecision::Allow:
          return FALSE;  // the engine's own handling: shown, or handed to the download path
        case PolicyDecision::Cancel:
          webkit_policy_decision_ignore(decision);
          return TRUE;
      }
      return TRUE;
    }
  }
  return FALSE;
}

// A request for a new webview. A link or form with a new target was asked about in decide-policy
// first, but `window.open` comes here without it, so the core is asked here too. The seam makes no
// second webview: Cancel refuses the window, and Allow leaves it to the engine's own handling,
// which with no view given opens none. Both answers end here with no view, so `window.open` returns
// null and the page stays as it is.
WebKitWebView* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
  ViewContext* context = view_context(view);
  if (!context) return nullptr;
  PolicyRequest request;
  request.kind = PolicyKind::NewWindow;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  request.url = uri ? uri : "";
  switch (context->delegate->decide_policy(request)) {
    case PolicyDecision::Allow:   // the engine's own handling: no view given, none opens
    case PolicyDecision::Cancel:  // refused: none opens
      return nullptr;
  }
  return nullptr;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  ViewContext* context = view_context(view);
  if (!context) return FALSE;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    ask_for_capture(view, WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request));
    return TRUE;
  }
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) {
    if (context->delegate->pointer_lock_allowed())
      webkit_permission_request_allow(request);
    else
      webkit_permission_request_deny(request);
    return TRUE;
  }
  return FALSE;  // the engine's default: refused
}

// The page, or an automation client ending its session, asks the view to close: the core decides.
void on_close(WebKitWebView* view, gpointer) {
  if (ViewContext* context = view_context(view)) context->delegate->on_close_requested();
}

// ---- Loads and the page's process -------------------------------------------------------------

void on_network_changed(GNetworkMonitor*, gboolean available, gpointer state) {
  auto* backend = static_cast<BackendState*>(state);
  if (backend->events) backend->events->on_network_changed(available);
}

// Whether the system says there is a network. The monitor is asked for only once a load fails: it
// may start talking to the network service on the session bus, which a start-up need not wait for.
bool network_available(BackendState& state) {
  if (!state.network_monitor) {
    state.network_monitor = g_network_monitor_get_default();
    g_signal_connect(state.network_monitor, "network-changed", G_CALLBACK(on_network_changed),
                     &state);
  }
  return g_network_monitor_get_network_available(state.network_monitor);
}

LoadFailureKind failure_kind(BackendState& state, const GError* error) {
  if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED)
    return LoadFailureKind::Interrupted;
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR ||
      error->domain == WEBKIT_MEDIA_ERROR)
    return LoadFailureKind::Interrupted;
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CANCELLED:
        return LoadFailureKind::Interrupted;
      case G_IO_ERROR_CONNECTION_REFUSED:
        return LoadFailureKind::Refused;
      case G_IO_ERROR_TIMED_OUT:
        return LoadFailureKind::TimedOut;
      case G_IO_ERROR_NETWORK_UNREACHABLE:
      case G_IO_ERROR_HOST_UNREACHABLE:
        return LoadFailureKind::NoNetwork;
      default:
        break;
    }
  }
  if (error->domain == G_RESOLVER_ERROR)
    return network_available(state) ? LoadFailureKind::NameNotFound : LoadFailureKind::NoNetwork;
  if (error->domain == G_TLS_ERROR) return LoadFailureKind::CertificateNotTrusted;
  return network_available(state) ? LoadFailureKind::Other : LoadFailureKind::NoNetwork;
}

void report_failure(WebKitWebView* view, LoadFailure failure) {
  ViewContext* context = view_context(view);
  if (!context) return;
  context->load_failed = true;  // its load-changed "finished" is no page that arrived
  context->delegate->on_load_failed(failure);
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, const char* uri, GError* error,
                        gpointer) {
  ViewContext* context = view_context(view);
  if (!context) return FALSE;
  // A page that was already shown when its load broke off stays as far as it got.
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED) {
    context->load_failed = true;
    return FALSE;
  }
  report_failure(view, {failure_kind(*context->backend, error), uri ? uri : ""});
  return TRUE;  // the shell shows its own page, never the engine's bare error text
}

// A certificate that fails the check is a failure like any other: there is no way to go on
// regardless.
gboolean on_load_failed_with_tls_errors(WebKitWebView* view, const char* uri, GTlsCertificate*,
                                        GTlsCertificateFlags, gpointer) {
  report_failure(view, {LoadFailureKind::CertificateNotTrusted, uri ? uri : ""});
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  ViewContext* context = view_context(view);
  if (!context) return;
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      context->load_failed = false;
      return;
    case WEBKIT_LOAD_FINISHED: {
      if (context->load_failed) return;
      const char* uri = webkit_web_view_get_uri(view);
      context->delegate->on_load_finished(uri ? uri : "");
      return;
    }
    case WEBKIT_LOAD_REDIRECTED:
    case WEBKIT_LOAD_COMMITTED:
      return;
  }
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer) {
  ViewContext* context = view_context(view);
  if (!context) return;
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return context->delegate->on_process_ended(ProcessEndKind::Crashed);
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return context->delegate->on_process_ended(ProcessEndKind::OutOfMemory);
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return context->delegate->on_process_ended(ProcessEndKind::Ended);
  }
}

// ---- The view ---------------------------------------------------------------------------------

// Picture-in-picture, link previews and accept-first-mouse have no WebKitGTK counterpart. WebKitGTK
// has no zoom keys and no Ctrl+wheel zoom of its own, so the zoom stays where it is without any
// help and `zoom_hotkeys` (off here) has nothing to switch.
WebKitSettings* settings_for(const WebviewPlan& plan) {
  const WebviewPreferences& preferences = plan.preferences;
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, preferences.javascript_enabled);
  webkit_settings_set_enable_tabs_to_links(settings, preferences.tab_focuses_links);
  // No inspector: no Inspect Element entry, no developer tools for the page.
  webkit_settings_set_enable_developer_extras(settings, preferences.devtools);
  webkit_settings_set_enable_mock_capture_devices(settings, preferences.mock_capture_devices);
  if (plan.user_agent) webkit_settings_set_user_agent(settings, plan.user_agent->c_str());
  return settings;
}

WebKitUserContentManager* scripts_for(const WebviewPlan& plan) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  for (const auto& script : plan.scripts) {
    g_autoptr(WebKitUserScript) user_script =
        webkit_user_script_new(script.source.c_str(),
                               script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                      : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
  }
  SHELL_TRACE_STEP("scripts");
  return manager;
}

}  // namespace

namespace {
// Looked up on every scheme request and message: by quark, not by name.
GQuark view_context_quark() {
  static const GQuark quark = g_quark_from_static_string(kViewContextKey);
  return quark;
}

void delete_view_context(gpointer context) {
  delete static_cast<ViewContext*>(context);
}
}  // namespace

ViewContext* view_context(WebKitWebView* view) {
  return view ? static_cast<ViewContext*>(g_object_get_qdata(G_OBJECT(view), view_context_quark()))
              : nullptr;
}

base::Result<WebKitWebView*> create_webview(BackendState& state, WindowState& window) {
  const WebviewPlan& plan = window.plan;
  if (auto engine = prepare_engine(state, plan); !engine) return base::make_err(engine.error());
  if (plan.trusted_certificate) {
    trust_certificate(state.network_session.get(), *plan.trusted_certificate);
    SHELL_TRACE_STEP("certificate");
  }

  g_autoptr(WebKitUserContentManager) scripts = scripts_for(plan);
  g_autoptr(WebKitSettings) settings = settings_for(plan);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.web_context.get(), "network-session",
                   state.network_session.get(), "user-content-manager", scripts, "settings",
                   settings, "is-controlled-by-automation", plan.automation, nullptr));

  g_object_set_qdata_full(G_OBJECT(view), view_context_quark(),
                          new ViewContext{&state, window.id, plan.delegate, plan.automation},
                          delete_view_context);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_close), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors),
                   nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  // Each other concern of the view attaches itself, in its own file of this backend:
  // the schemes and the `ipc` message handler,
  gtk_bridge_attach(view, plan);
  // the back and forward mouse buttons and files dropped from outside,
  attach_input(view, plan);
  // the file picker (the capture prompt is shown from on_permission_request above).
  attach_dialogs(view);
  return view;
}

}  // namespace native::gtk
