#include "native/gtk/gtk_webview_policy.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/semver.h"
#include "base/url.h"
#include "build_config.h"
#include "native/webview_policy.h"

namespace native::gtk {
namespace {

constexpr char kViewPolicyKey[] = "tarnwick-policy";
constexpr char kSessionReadyKey[] = "tarnwick-policy-session";
constexpr char kContextReadyKey[] = "tarnwick-policy-automation";
constexpr char kCookieFile[] = "cookies.sqlite";

// What a view's behaviours need after it was created. It lives as long as the view (its object
// data), so no handler depends on the window's record, which goes first when the window is
// destroyed.
struct ViewPolicy {
  BackendState* backend = nullptr;
  WindowId id = 0;
  NavigationDecider decide_navigation;
  uint32_t held_extra_buttons = 0;  // bit n: native button n (3 or 4) is down
  struct Clicks {                   // the last press of an extra button, for click counts
    int button = -1;
    guint32 time = 0;
    double x = 0, y = 0;
    int count = 0;
  } clicks;
  // The view's own drop targets, taken off it while files from outside are over the window.
  std::vector<GtkEventController*> hidden_drop_targets;  // one reference each
  guint restore_source = 0;
  bool drop_swallower_added = false;

  ~ViewPolicy() {
    if (restore_source) g_source_remove(restore_source);
    for (auto* controller : hidden_drop_targets) g_object_unref(controller);
  }
};

ViewPolicy* policy_of(WebKitWebView* view) {
  return view ? static_cast<ViewPolicy*>(g_object_get_data(G_OBJECT(view), kViewPolicyKey))
              : nullptr;
}

void report(ViewPolicy* policy, WindowEventKind kind) {
  if (!policy || !policy->backend || !policy->backend->events) return;
  if (!policy->backend->windows.contains(policy->id)) return;
  policy->backend->events->on_window_event(policy->id, {kind});
}

// ---- Preferences -----------------------------------------------------------------------------

// Picture-in-picture, link previews and accept-first-mouse have no WebKitGTK counterpart. WebKitGTK
// has no zoom keys and no Ctrl+wheel zoom of its own, so the zoom stays where it is without any
// help and `zoom_hotkeys` (off here) has nothing to switch.
void apply_preferences(WebKitWebView* view, const WebviewPreferences& preferences) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, preferences.javascript_enabled);
  webkit_settings_set_enable_tabs_to_links(settings, preferences.tab_focuses_links);
  // No inspector: no Inspect Element entry, no developer tools for the page.
  webkit_settings_set_enable_developer_extras(settings, preferences.devtools);
#ifdef SHELL_TEST_MOCK_CAPTURE_DEVICES
  // Test builds only: a camera and a microphone that exist without hardware, so that the capture
  // prompt can be tested under a virtual display.
  webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
#endif
}

// ---- Network session: cookies and downloads --------------------------------------------------

// Once per network session. The default session keeps storage in its data directory but keeps
// cookies in memory unless told otherwise; the hub's cookies must survive a restart, so they go to
// a database in the same directory. Downloads never happen: the webview has no download handler.
void prepare_network_session(WebKitNetworkSession* session) {
  if (!session || g_object_get_data(G_OBJECT(session), kSessionReadyKey)) return;
  g_object_set_data(G_OBJECT(session), kSessionReadyKey, GINT_TO_POINTER(1));

  g_signal_connect(session, "download-started",
                   G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer) {
                     webkit_download_cancel(download);
                   }),
                   nullptr);

  WebKitWebsiteDataManager* data = webkit_network_session_get_website_data_manager(session);
  if (!data || webkit_website_data_manager_is_ephemeral(data)) return;
  const char* directory = webkit_website_data_manager_get_base_data_directory(data);
  if (!directory) return;
  g_mkdir_with_parents(directory, 0700);
  gchar* file = g_build_filename(directory, kCookieFile, nullptr);
  webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session),
                                               file, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_free(file);
}

// ---- Navigation, responses, new windows ------------------------------------------------------

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // WebKitGTK marks no navigation as a download (a `download` link arrives as a plain link
      // and is stopped in download-started) and does not say which frame navigates; the decision
      // does not depend on the frame.
      NavigationRequest request;
      request.url = uri ? uri : "";
      request.is_download = false;
      NavigationDecision verdict = NavigationDecision::Allow;  // a view the shell lost: allowed
      if (ViewPolicy* policy = policy_of(view); policy && policy->decide_navigation)
        verdict = policy->decide_navigation(request);
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // There is no new-window handler: no webview is ever made for the request, so nothing
        // opens and the current page stays as it is, whatever the deciders said.
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      switch (verdict) {
        case NavigationDecision::Allow:
          webkit_policy_decision_use(decision);
          return TRUE;
        case NavigationDecision::Cancel:
          webkit_policy_decision_ignore(decision);
          return TRUE;
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      // Not displayable: the webview's own handling; any download it would start is cancelled
      // in download-started, so no file is saved.
      return FALSE;
    }
  }
  return FALSE;
}

// ---- Files dropped from outside --------------------------------------------------------------

bool carries_files(GdkDrop* drop) {
  GdkContentFormats* formats = gdk_drop_get_formats(drop);
  if (!formats) return false;
  return gdk_content_formats_contain_gtype(formats, GDK_TYPE_FILE_LIST) ||
         gdk_content_formats_contain_gtype(formats, G_TYPE_FILE) ||
         gdk_content_formats_contain_mime_type(formats, "text/uri-list") ||
         gdk_content_formats_contain_mime_type(formats, "application/vnd.portal.files") ||
         gdk_content_formats_contain_mime_type(formats, "application/vnd.portal.filetransfer");
}

// The view's own drop target would show the page drag events (its crossing handling cannot be
// stopped by another controller), so it is taken off the view while files from outside are over
// the window, and put back afterwards. Drags that start in the page itself keep it throughout.
void hide_view_drop_targets(WebKitWebView* view, ViewPolicy* policy) {
  if (policy->restore_source) {  // a drag came back before the targets did
    g_source_remove(policy->restore_source);
    policy->restore_source = 0;
  }
  if (!policy->hidden_drop_targets.empty()) return;
  GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(view));
  std::vector<GtkEventController*> found;
  for (guint i = 0, n = g_list_model_get_n_items(controllers); i < n; ++i) {
    auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
    if (GTK_IS_DROP_TARGET_ASYNC(controller) || GTK_IS_DROP_TARGET(controller))
      found.push_back(controller);  // keeps the reference from get_item
    else
      g_object_unref(controller);
  }
  g_object_unref(controllers);
  for (auto* controller : found) gtk_widget_remove_controller(GTK_WIDGET(view), controller);
  policy->hidden_drop_targets = std::move(found);
}

void restore_view_drop_targets_later(WebKitWebView* view, ViewPolicy* policy) {
  if (policy->hidden_drop_targets.empty() || policy->restore_source) return;
  // After the current drag event has been dispatched: the controller list is not changed while
  // GTK walks it.
  policy->restore_source = g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* v = WEBKIT_WEB_VIEW(data);
        if (ViewPolicy* p = policy_of(v)) {
          p->restore_source = 0;
          // The widget takes over the reference held while the controller was off the view.
          for (auto* controller : p->hidden_drop_targets)
            gtk_widget_add_controller(GTK_WIDGET(v), controller);
          p->hidden_drop_targets.clear();
        }
        return G_SOURCE_REMOVE;
      },
      view);
}

void add_drop_swallower(WebKitWebView* view, GtkWidget* window) {
  GtkDropTargetAsync* target =
      gtk_drop_target_async_new(gdk_content_formats_new_for_gtype(GDK_TYPE_FILE_LIST),
                                static_cast<GdkDragAction>(GDK_ACTION_COPY));
  // Capture phase on the window: it sees the drag before anything inside the window does.
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
  g_signal_connect_object(target, "accept",
                          G_CALLBACK(+[](GtkDropTargetAsync*, GdkDrop* drop, gpointer data) {
                            auto* v = WEBKIT_WEB_VIEW(data);
                            ViewPolicy* policy = policy_of(v);
                            if (!policy || gdk_drop_get_drag(drop) || !carries_files(drop))
                              return gboolean(FALSE);
                            hide_view_drop_targets(v, policy);
                            return gboolean(TRUE);
                          }),
                          view, G_CONNECT_DEFAULT);
  auto handled = +[](GtkDropTargetAsync*, GdkDrop*, double, double, gpointer data) {
    report(policy_of(WEBKIT_WEB_VIEW(data)), WindowEventKind::DragDrop);
    return GDK_ACTION_COPY;
  };
  g_signal_connect_object(target, "drag-enter", G_CALLBACK(handled), view, G_CONNECT_DEFAULT);
  g_signal_connect_object(target, "drag-motion", G_CALLBACK(handled), view, G_CONNECT_DEFAULT);
  g_signal_connect_object(target, "drag-leave",
                          G_CALLBACK(+[](GtkDropTargetAsync*, GdkDrop*, gpointer data) {
                            auto* v = WEBKIT_WEB_VIEW(data);
                            ViewPolicy* policy = policy_of(v);
                            report(policy, WindowEventKind::DragDrop);
                            if (policy) restore_view_drop_targets_later(v, policy);
                          }),
                          view, G_CONNECT_DEFAULT);
  g_signal_connect_object(
      target, "drop",
      G_CALLBACK(+[](GtkDropTargetAsync*, GdkDrop* drop, double, double, gpointer data) {
        auto* v = WEBKIT_WEB_VIEW(data);
        ViewPolicy* policy = policy_of(v);
        report(policy, WindowEventKind::DragDrop);
        // Taken and finished as a copy: the source keeps its file, and nothing is opened.
        gdk_drop_finish(drop, GDK_ACTION_COPY);
        if (policy) restore_view_drop_targets_later(v, policy);
        return TRUE;
      }),
      view, G_CONNECT_DEFAULT);
  gtk_widget_add_controller(window, GTK_EVENT_CONTROLLER(target));
}

// The window around the view may be built after the view; its drop target is added once the view
// is in it, which is before anything can be dragged onto it.
void attach_drop_swallower(WebKitWebView* view) {
  g_signal_connect(view, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     auto* v = WEBKIT_WEB_VIEW(widget);
                     ViewPolicy* policy = policy_of(v);
                     GtkRoot* root = gtk_widget_get_root(widget);
                     if (!policy || policy->drop_swallower_added || !root) return;
                     policy->drop_swallower_added = true;
                     add_drop_swallower(v, GTK_WIDGET(root));
                   }),
                   nullptr);
}

// ---- Back and forward mouse buttons ----------------------------------------------------------

// X11 button numbers to native ones (0 primary, 1 secondary, 2 middle, 3 back, 4 forward).
int native_button(guint button) {
  switch (button) {
    case 1:
      return 0;
    case 2:
      return 2;
    case 3:
      return 1;
    case 8:
      return kBackButton;
    case 9:
      return kForwardButton;
    default:
      return -1;
  }
}

uint32_t held_buttons(GdkModifierType state) {
  uint32_t held = 0;
  if (state & GDK_BUTTON1_MASK) held |= 1u << 0;
  if (state & GDK_BUTTON3_MASK) held |= 1u << 1;
  if (state & GDK_BUTTON2_MASK) held |= 1u << 2;
  return held;
}

// GDK 4.8 on X11 passes the Super key of a pointer event through as the raw Mod4 bit, which it
// does not name, instead of GDK_SUPER_MASK.
constexpr guint kX11Mod4Mask = 1u << 6;

MouseModifiers modifiers_of(GdkModifierType state) {
  MouseModifiers m;
  m.control = state & GDK_CONTROL_MASK;
  m.command = state & (GDK_SUPER_MASK | GDK_META_MASK | kX11Mod4Mask);
  m.shift = state & GDK_SHIFT_MASK;
  m.option = state & GDK_ALT_MASK;
  return m;
}

// The pointer's position in the view's own coordinates (CSS pixels at the page's zoom of 1).
bool position_in_view(GtkWidget* view, GdkEvent* event, double& x, double& y) {
  GtkNative* native = gtk_widget_get_native(view);
  if (!native || !gdk_event_get_position(event, &x, &y)) return false;
  double dx = 0, dy = 0;
  gtk_native_get_surface_transform(native, &dx, &dy);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // gtk_widget_compute_point is GTK 4.10
      return gtk_widget_translate_coordinates(GTK_WIDGET(native), view, x - dx, y - dy, &x, &y);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// The click count of a press: one more than the last press's when it is the same button, within
// the double-click time and distance of the desktop's settings; otherwise 1.
int count_press(ViewPolicy::Clicks& clicks, GtkWidget* view, int button, guint32 time, double x,
                double y) {
  int max_time = 400, max_distance = 5;
  g_object_get(gtk_widget_get_settings(view), "gtk-double-click-time", &max_time,
               "gtk-double-click-distance", &max_distance, nullptr);
  const bool again = clicks.count > 0 && clicks.button == button &&
                     time - clicks.time <= static_cast<guint32>(max_time) &&
                     std::abs(x - clicks.x) <= max_distance &&
                     std::abs(y - clicks.y) <= max_distance;
  clicks.count = again ? clicks.count + 1 : 1;
  clicks.button = button;
  clicks.time = time;
  clicks.x = x;
  clicks.y = y;
  return clicks.count;
}

// Presses and releases of the back and forward buttons are taken before the webview sees them
// (it would report them to the page as the primary button and follow a link under the pointer);
// every other event goes on to the webview untouched.
gboolean on_pointer_event(GtkEventControllerLegacy* controller, GdkEvent* event, gpointer) {
  const GdkEventType type = gdk_event_get_event_type(event);
  if (type != GDK_BUTTON_PRESS && type != GDK_BUTTON_RELEASE) return FALSE;
  const int button = native_button(gdk_button_event_get_button(event));
  if (!is_history_button(button)) return FALSE;

  GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
  auto* view = WEBKIT_WEB_VIEW(widget);
  ViewPolicy* policy = policy_of(view);
  double x = 0, y = 0;
  if (!policy || !position_in_view(widget, event, x, y)) return TRUE;

  const bool press = type == GDK_BUTTON_PRESS;
  const uint32_t bit = 1u << button;
  int count = policy->clicks.count;
  if (press) {
    policy->held_extra_buttons |= bit;
    count = count_press(policy->clicks, widget, button, gdk_event_get_time(event), x, y);
  } else {
    policy->held_extra_buttons &= ~bit;
    if (policy->clicks.button != button || count < 1) count = 1;
  }
  const GdkModifierType state = gdk_event_get_modifier_state(event);

  ExtraMouseButtonEvent page_event;
  page_event.phase = press ? MouseButtonPhase::Press : MouseButtonPhase::Release;
  page_event.button = button;
  page_event.pressed_buttons = held_buttons(state) | policy->held_extra_buttons;
  page_event.click_count = count;
  page_event.x = x;
  page_event.y = y;
  page_event.modifiers = modifiers_of(state);
  const std::string script = extra_mouse_button_script(page_event);
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  return TRUE;
}

void attach_extra_buttons(WebKitWebView* view) {
  // A plain event controller in the capture phase: it sees each press and release before the
  // webview's own handling, and, unlike a click gesture, keeps the release of a press during
  // which the pointer moved.
  GtkEventController* controller = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
  g_signal_connect(controller, "event", G_CALLBACK(on_pointer_event), nullptr);
  gtk_widget_add_controller(GTK_WIDGET(view), controller);
}

// ---- File pickers ----------------------------------------------------------------------------

GtkWindow* window_of(WebKitWebView* view) {
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
  return root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // the native chooser and message dialog of GTK 4.8

    gboolean
    on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
  const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(multiple ? "Open Files" : "Open File", window_of(view),
                                  GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  g_object_ref(request);
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                     auto* req = static_cast<WebKitFileChooserRequest*>(data);
                     std::vector<std::string> paths;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
                       for (guint i = 0, n = g_list_model_get_n_items(files); i < n; ++i) {
                         auto* file = static_cast<GFile*>(g_list_model_get_item(files, i));
                         if (gchar* path = g_file_get_path(file)) {
                           paths.emplace_back(path);
                           g_free(path);
                         }
                         g_object_unref(file);
                       }
                       g_object_unref(files);
                     }
                     if (paths.empty()) {
                       webkit_file_chooser_request_cancel(req);
                     } else {
                       std::vector<const gchar*> list;
                       for (const auto& path : paths) list.push_back(path.c_str());
                       list.push_back(nullptr);
                       webkit_file_chooser_request_select_files(req, list.data());
                     }
                     g_object_unref(req);
                     g_object_unref(dialog);
                   }),
                   request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return TRUE;
}

// ---- Camera and microphone -------------------------------------------------------------------

constexpr int kAllow = GTK_RESPONSE_ACCEPT;
constexpr int kDeny = GTK_RESPONSE_REJECT;

std::string capture_question(WebKitUserMediaPermissionRequest* request) {
  const bool audio = webkit_user_media_permission_is_for_audio_device(request);
  const bool video = webkit_user_media_permission_is_for_video_device(request);
  const bool display = webkit_user_media_permission_is_for_display_device(request);
  if (display) return "Allow this page to share your screen?";
  if (audio && video) return "Allow this page to use your camera and microphone?";
  if (video) return "Allow this page to use your camera?";
  return "Allow this page to use your microphone?";
}

const char* capture_title(WebKitUserMediaPermissionRequest* request) {
  return webkit_user_media_permission_is_for_display_device(request) ? "Screen Sharing"
                                                                     : "Camera and Microphone";
}

std::string page_origin(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  auto url = base::Url::parse(uri ? uri : "");
  if (!url) return "";
  return std::string(url->origin());
}

// The user is asked before the page gets access; only an explicit Allow grants it. Closing the
// prompt or pressing Escape denies.
void ask_for_capture(WebKitWebView* view, WebKitUserMediaPermissionRequest* request) {
  const std::string question = capture_question(request);
  GtkWidget* dialog = gtk_message_dialog_new(
      window_of(view),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.c_str());
  const std::string origin = page_origin(view);
  if (!origin.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", origin.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Deny", kDeny);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "_Allow", kAllow);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kDeny);
  gtk_window_set_title(GTK_WINDOW(dialog), capture_title(request));
  g_object_ref(request);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                     auto* req = WEBKIT_PERMISSION_REQUEST(data);
                     if (response == kAllow)
                       webkit_permission_request_allow(req);
                     else
                       webkit_permission_request_deny(req);
                     g_object_unref(req);
                     gtk_window_destroy(GTK_WINDOW(d));
                   }),
                   request);
  gtk_window_present(GTK_WINDOW(dialog));
}

G_GNUC_END_IGNORE_DEPRECATIONS

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;  // the webview's default
  ask_for_capture(view, WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request));
  return TRUE;
}

// ---- Automation ------------------------------------------------------------------------------

WebKitWebView* automation_view(BackendState& backend) {
  for (auto& [id, window] : backend.windows)
    if (window->webview && webkit_web_view_is_controlled_by_automation(window->webview))
      return window->webview;
  return nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* backend = static_cast<BackendState*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, build_config::kProductName);
  if (auto version = base::SemVer::parse(build_config::kVersion))
    webkit_application_info_set_version(info, static_cast<guint64>(version->major),
                                        static_cast<guint64>(version->minor),
                                        static_cast<guint64>(version->patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The shell has one view; the session drives it rather than a view of its own.
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                     return automation_view(*static_cast<BackendState*>(d));
                   }),
                   backend);
}

// An automation client ends its session by closing the view: the window goes with it (and, being
// the last, ends the shell).
void on_close(WebKitWebView* view, gpointer) {
  ViewPolicy* policy = policy_of(view);
  if (!policy || !policy->backend) return;
  auto it = policy->backend->windows.find(policy->id);
  if (it == policy->backend->windows.end() || it->second->destroying) return;
  it->second->destroying = true;
  gtk_window_destroy(it->second->window);
}

}  // namespace

void gtk_webview_policy_prepare_engine(const WebviewPlan& plan) {
  // The inspector's web front end, and the inspector protocol server, which WebDriver sessions also
  // use; the latter stays when automation was asked for.
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  if (!plan.automation) g_unsetenv("WEBKIT_INSPECTOR_SERVER");
}

void gtk_webview_policy_setup_context(BackendState& backend, WebKitWebContext* context,
                                      const WebviewPlan& plan) {
  if (!plan.automation || !context || g_object_get_data(G_OBJECT(context), kContextReadyKey))
    return;
  g_object_set_data(G_OBJECT(context), kContextReadyKey, GINT_TO_POINTER(1));
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &backend);
}

void gtk_webview_policy_attach(BackendState& backend, WindowState& window, WebKitWebView* view) {
  const WebviewPlan& plan = window.plan;
  auto* policy = new ViewPolicy;
  policy->backend = &backend;
  policy->id = window.id;
  policy->decide_navigation = plan.decide_navigation;
  g_object_set_data_full(
      G_OBJECT(view), kViewPolicyKey, policy,
      +[](gpointer data) { delete static_cast<ViewPolicy*>(data); });

  apply_preferences(view, plan.preferences);
  prepare_network_session(webkit_web_view_get_network_session(view));

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // No new-window handler: a request for a new webview gets none, so `window.open` returns null.
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                  gpointer) -> WebKitWebView* { return nullptr; }),
                   nullptr);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  if (plan.automation) g_signal_connect(view, "close", G_CALLBACK(on_close), nullptr);

  attach_extra_buttons(view);
  if (plan.swallow_file_drops) attach_drop_swallower(view);
}

}  // namespace native::gtk
