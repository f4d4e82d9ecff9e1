// The bare-engine baseline of the end-to-end benchmarks: one GTK 4 window with one WebKitGTK 6.0
// webview showing the URL given as the only argument, and nothing else the benchmark pages do not
// need. Whatever the shell costs beyond this program is the shell's own cost.
//
// It offers the page the two raw equivalents of the shell's invoke transports:
// - the `ipc` scheme (secure and CORS-enabled, as pages on https need): a POST is answered at once,
//   from the handler, after reading its body, with a small JSON text naming the body's length;
// - the script message handler `bench`: the page posts a JSON text that begins with {"id":<n>,
//   and the answer is a script evaluated in the page, window.__benchCallback(<n>, {...}).
//
// With --shaped, both answer in the shape of the shell's invoke protocol, so that a benchmark can
// tell what that shape costs in the engine from what the shell's own code costs: the scheme handler
// reads the request's headers (Origin, Shell-Callback, Shell-Error, Shell-Invoke-Key) and answers
// with the shell's four response headers; the message handler takes the callback id from the
// "error" member of the posted JSON. The page then does its side of the protocol itself.
//
// The window has the shell's initial content size, and the loopback test server's self-signed
// certificate is trusted for the page's host only, as in the shell's test build.
//
// Each start-up step writes a trace line to standard error in the format of the shell's benchmark
// build (base/startup_trace.h), so that both programs' steps can be set side by side.
//
// With --menu-bar, the window shows the shell's standard menu bar from the start: the same menus,
// entries, titles and keys, built the plain way GTK 4 offers (a GMenu model given to the
// application, shown by the application window, the keys set on the application's actions). The
// memory of the shell is judged against this program with that menu bar, since the menu bar is what
// a learner sees of the shell beside the page; the bare program stays beside it for reference.
//
// With --automation as the last argument (a WebDriver client names it in the browser arguments it
// gives WebKitWebDriver), a session can drive the window: automation is allowed on the context,
// the view is created as controlled by automation, and the session gets that view, as it gets the
// shell's. This lets the shell's automation be compared with the engine's alone
// (bench/baseline/webdriver_probe.py).
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/startup_trace.h"

#ifndef BENCH_TRUSTED_CERT
#error "BENCH_TRUSTED_CERT: the loopback server's certificate"
#endif
#ifndef BENCH_APP_NAME
#error "BENCH_APP_NAME: the shell's product name, which its first menu is titled after"
#endif

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 860;

const char* g_url = nullptr;
bool g_shaped = false;
bool g_automation = false;
bool g_menu_bar = false;
WebKitWebView* g_view = nullptr;
GtkWindow* g_window = nullptr;

// Each step's line comes from the shell's own trace writer, so the benchmark reads one format.
void trace(const char* step) {
  base::trace_step(step);
}

// Reads the whole request body; the engine hands it over as an in-memory stream.
gsize drain_body(GInputStream* stream) {
  if (stream == nullptr) return 0;
  gsize total = 0;
  gsize capacity = 64 * 1024;
  auto* buffer = static_cast<guint8*>(g_malloc(capacity));
  for (;;) {
    if (total == capacity) {
      capacity *= 2;
      buffer = static_cast<guint8*>(g_realloc(buffer, capacity));
    }
    gssize n = g_input_stream_read(stream, buffer + total, capacity - total, nullptr, nullptr);
    if (n <= 0) break;
    total += static_cast<gsize>(n);
  }
  g_free(buffer);
  return total;
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer) {
  bool headers_seen = true;
  if (g_shaped) {
    SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
    for (const char* name : {"Origin", "Shell-Callback", "Shell-Error", "Shell-Invoke-Key"})
      headers_seen = headers_seen && soup_message_headers_get_one(in, name) != nullptr;
  }
  const gsize received = drain_body(webkit_uri_scheme_request_get_http_body(request));
  char* text = g_strdup_printf("{\"received\":%" G_GSIZE_FORMAT ",\"headers\":%s}", received,
                               headers_seen ? "true" : "false");
  const gsize size = std::strlen(text);
  GInputStream* stream =
      g_memory_input_stream_new_from_data(text, static_cast<gssize>(size), g_free);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "access-control-allow-origin", "*");
  soup_message_headers_append(headers, "content-type", "application/json");
  if (g_shaped) {
    soup_message_headers_append(headers, "access-control-expose-headers", "Shell-Response");
    soup_message_headers_append(headers, "shell-response", "error");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void on_message(WebKitUserContentManager*, JSCValue* value, gpointer) {
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  // The raw page puts the id first; the shaped page sends the shell's message, whose error
  // callback id comes before the payload.
  static constexpr char kRaw[] = "{\"id\":";
  static constexpr char kShaped[] = "\"error\":";
  const char* id_text = nullptr;
  if (!g_shaped && std::strncmp(text, kRaw, sizeof kRaw - 1) == 0)
    id_text = text + sizeof kRaw - 1;
  else if (g_shaped && (id_text = std::strstr(text, kShaped)) != nullptr)
    id_text += sizeof kShaped - 1;
  if (id_text != nullptr) {
    const unsigned long id = std::strtoul(id_text, nullptr, 10);
    char* script =
        g_strdup_printf("window.__benchCallback(%lu, {\"received\":%zu})", id, std::strlen(text));
    webkit_web_view_evaluate_javascript(g_view, script, -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    g_free(script);
  }
  g_free(text);
}

void trust_certificate(WebKitNetworkSession* session) {
  GUri* uri = g_uri_parse(g_url, G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr || g_uri_get_host(uri) == nullptr) return;
  GError* error = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_file(BENCH_TRUSTED_CERT, &error);
  if (cert != nullptr) {
    webkit_network_session_allow_tls_certificate_for_host(session, cert, g_uri_get_host(uri));
    g_object_unref(cert);
  } else {
    g_printerr("baseline: %s\n", error->message);
    g_error_free(error);
  }
  g_uri_unref(uri);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "baseline");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer) { return g_view; }), nullptr);
}

// ---- the standard menu bar (--menu-bar)
// ----------------------------------------------------------

void edit(const char* command) {
  if (g_view != nullptr) webkit_web_view_execute_editing_command(g_view, command);
}

void toggle_maximized() {
  if (g_window == nullptr) return;
  if (gtk_window_is_maximized(g_window))
    gtk_window_unmaximize(g_window);
  else
    gtk_window_maximize(g_window);
}

void toggle_fullscreen() {
  if (g_window == nullptr) return;
  if (gtk_window_is_fullscreen(g_window))
    gtk_window_unfullscreen(g_window);
  else
    gtk_window_fullscreen(g_window);
}

void show_about() {
  gtk_show_about_dialog(g_window, "program-name", BENCH_APP_NAME, nullptr);
}

void minimize() {
  if (g_window != nullptr) gtk_window_minimize(g_window);
}

void close_window() {
  if (g_window != nullptr) gtk_window_close(g_window);
}

struct MenuAction {
  const char* name;
  const char* accel;  // nullptr: no key
  void (*run)();
};

// The entries' actions with the keys the shell's menu bar shows.
constexpr MenuAction kMenuActions[] = {
    {"about", nullptr, show_about},
    {"hide", nullptr, minimize},
    {"quit", "<Control>q", [] { g_application_quit(g_application_get_default()); }},
    {"close-window", "<Control>w", close_window},
    {"undo", "<Control>z", [] { edit(WEBKIT_EDITING_COMMAND_UNDO); }},
    {"redo", "<Shift><Control>z", [] { edit(WEBKIT_EDITING_COMMAND_REDO); }},
    {"cut", "<Control>x", [] { edit(WEBKIT_EDITING_COMMAND_CUT); }},
    {"copy", "<Control>c", [] { edit(WEBKIT_EDITING_COMMAND_COPY); }},
    {"paste", "<Control>v", [] { edit(WEBKIT_EDITING_COMMAND_PASTE); }},
    {"select-all", "<Control>a", [] { edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); }},
    {"fullscreen", "F11", toggle_fullscreen},
    {"minimize", nullptr, minimize},
    {"zoom", nullptr, toggle_maximized},
};

void on_menu_action(GSimpleAction*, GVariant*, gpointer action) {
  static_cast<const MenuAction*>(action)->run();
}

// A menu of sections, each a list of (title, detailed action) pairs; GTK draws a separator between
// sections, as it does between the shell's.
struct Entry {
  const char* title;
  const char* action;
};

GMenu* sectioned(std::initializer_list<std::initializer_list<Entry>> sections) {
  GMenu* menu = g_menu_new();
  for (const auto& entries : sections) {
    GMenu* section = g_menu_new();
    for (const Entry& entry : entries) g_menu_append(section, entry.title, entry.action);
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
  }
  return menu;
}

void install_menu_bar(GtkApplication* app) {
  for (const MenuAction& action : kMenuActions) {
    GSimpleAction* simple = g_simple_action_new(action.name, nullptr);
    g_signal_connect(simple, "activate", G_CALLBACK(on_menu_action),
                     const_cast<MenuAction*>(&action));
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(simple));
    g_object_unref(simple);
    if (action.accel != nullptr) {
      char* detailed = g_strconcat("app.", action.name, nullptr);
      const char* accels[] = {action.accel, nullptr};
      gtk_application_set_accels_for_action(app, detailed, accels);
      g_free(detailed);
    }
  }
  GMenu* bar = g_menu_new();
  const auto submenu = [bar](const char* title, GMenu* menu) {
    g_menu_append_submenu(bar, title, G_MENU_MODEL(menu));
    g_object_unref(menu);
  };
  submenu(BENCH_APP_NAME, sectioned({{{"About " BENCH_APP_NAME, "app.about"}},
                                     {{"Hide " BENCH_APP_NAME, "app.hide"}},
                                     {{"Quit " BENCH_APP_NAME, "app.quit"}}}));
  submenu("File", sectioned({{{"Close Window", "app.close-window"}}}));
  submenu("Edit", sectioned({{{"Undo", "app.undo"}, {"Redo", "app.redo"}},
                             {{"Cut", "app.cut"},
                              {"Copy", "app.copy"},
                              {"Paste", "app.paste"},
                              {"Select All", "app.select-all"}}}));
  submenu("View", sectioned({{{"Toggle Full Screen", "app.fullscreen"}}}));
  submenu("Window", sectioned({{{"Minimize", "app.minimize"}, {"Zoom", "app.zoom"}},
                               {{"Close Window", "app.close-window"}}}));
  gtk_application_set_menubar(app, G_MENU_MODEL(bar));
  g_object_unref(bar);
}

void on_activate(GtkApplication* app, gpointer) {
  trace("activate");
  WebKitWebContext* context = webkit_web_context_get_default();
  g_signal_connect(context, "initialize-web-process-extensions",
                   G_CALLBACK(+[](WebKitWebContext*, gpointer) { trace("web-process"); }), nullptr);
  if (g_automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
  WebKitNetworkSession* session = webkit_network_session_get_default();
  trust_certificate(session);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "bench", nullptr);

  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                        "network-session", session, "user-content-manager", ucm,
                                        "is-controlled-by-automation", g_automation, nullptr));
  g_object_unref(ucm);
  trace("view");

  GtkWidget* window = gtk_application_window_new(app);
  g_window = GTK_WINDOW(window);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), g_menu_bar);
  gtk_window_set_title(GTK_WINDOW(window), "baseline");
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(g_view));
  // The page gets kWidth x kHeight, as in the shell, whose menu bar comes on top of its page's
  // room rather than out of it: the window is measured around a view of that size once it has
  // added its menu bar (on realize). A page 24 rows shorter has smaller buffers in every process.
  int width = kWidth;
  int height = kHeight;
  if (g_menu_bar) {
    gtk_widget_realize(window);
    gtk_widget_set_size_request(GTK_WIDGET(g_view), kWidth, kHeight);
    gtk_widget_measure(window, GTK_ORIENTATION_HORIZONTAL, -1, &width, nullptr, nullptr, nullptr);
    gtk_widget_measure(window, GTK_ORIENTATION_VERTICAL, width, &height, nullptr, nullptr, nullptr);
    gtk_widget_set_size_request(GTK_WIDGET(g_view), -1, -1);
  }
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  // Ending a session closes the view; the window, and with it the program, go too.
  if (g_automation)
    g_signal_connect_swapped(g_view, "close", G_CALLBACK(gtk_window_destroy), window);
  gtk_window_present(GTK_WINDOW(window));
  trace("window");
  webkit_web_view_load_uri(g_view, g_url);
  trace("load");
}

}  // namespace

int main(int argc, char** argv) {
  trace("entry");
  g_automation = argc > 1 && std::strcmp(argv[argc - 1], "--automation") == 0;
  if (g_automation) --argc;
  int next = 1;
  for (; next < argc - 1; ++next) {
    if (std::strcmp(argv[next], "--shaped") == 0)
      g_shaped = true;
    else if (std::strcmp(argv[next], "--menu-bar") == 0)
      g_menu_bar = true;
    else
      break;
  }
  if (next != argc - 1) {
    std::fprintf(stderr, "usage: %s [--shaped] [--menu-bar] URL [--automation]\n", argv[0]);
    return 2;
  }
  g_url = argv[next];
  GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "startup", G_CALLBACK(+[](GApplication*, gpointer) { trace("toolkit"); }),
                   nullptr);
  if (g_menu_bar)
    g_signal_connect(
        app, "startup",
        G_CALLBACK(+[](GtkApplication* started, gpointer) { install_menu_bar(started); }), nullptr);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  char* app_argv[] = {argv[0], nullptr};
  const int status = g_application_run(G_APPLICATION(app), 1, app_argv);
  g_object_unref(app);
  return status;
}
