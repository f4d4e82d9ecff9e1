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
// The window has the shell's initial content size, and the loopback test server's self-signed
// certificate is trusted for the page's host only, as in the shell's test build.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef BENCH_TRUSTED_CERT
#error "BENCH_TRUSTED_CERT: the loopback server's certificate"
#endif

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 860;

const char* g_url = nullptr;
WebKitWebView* g_view = nullptr;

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
  const gsize received = drain_body(webkit_uri_scheme_request_get_http_body(request));
  char* text = g_strdup_printf("{\"received\":%" G_GSIZE_FORMAT "}", received);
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
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void on_message(WebKitUserContentManager*, JSCValue* value, gpointer) {
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  static constexpr char kPrefix[] = "{\"id\":";
  if (std::strncmp(text, kPrefix, sizeof kPrefix - 1) == 0) {
    const unsigned long id = std::strtoul(text + sizeof kPrefix - 1, nullptr, 10);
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

void on_activate(GtkApplication* app, gpointer) {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
  WebKitNetworkSession* session = webkit_network_session_get_default();
  trust_certificate(session);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "bench", nullptr);

  g_view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session",
                                   session, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);

  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(g_view));
  gtk_window_present(GTK_WINDOW(window));
  webkit_web_view_load_uri(g_view, g_url);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s URL\n", argv[0]);
    return 2;
  }
  g_url = argv[1];
  GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  char* app_argv[] = {argv[0], nullptr};
  const int status = g_application_run(G_APPLICATION(app), 1, app_argv);
  g_object_unref(app);
  return status;
}
