#include "native/gtk/gtk_bridge.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/scripts.h"
#include "native/gtk/extension/ipc_protocol.h"

namespace native::gtk {
namespace {

namespace http = base::http;

constexpr char kViewDataKey[] = "tarnwick-bridge";
constexpr char kContextReadyKey[] = "tarnwick-bridge-ready";
constexpr const char* kSchemes[] = {"ipc", "shell"};

// What a view's requests and messages go to.
struct ViewBridge {
  std::map<std::string, SchemeHandler> schemes;
  MessageHandler on_message;
};

ViewBridge* bridge_of(WebKitWebView* view) {
  return view ? static_cast<ViewBridge*>(g_object_get_data(G_OBJECT(view), kViewDataKey)) : nullptr;
}

// Runs `task` on the main thread: at once when called there, otherwise from the main loop.
void run_on_main(std::function<void()> task) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// ---- Web-process extension -------------------------------------------------------------------

bool is_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An installed shell keeps its extension in <prefix>/lib/tarnwick/web-extensions beside
// <prefix>/bin; a build tree keeps it in web-extensions next to the executable.
std::optional<std::string> find_extension_directory() {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return std::nullopt;
  exe[n] = '\0';
  std::string dir(exe);
  dir.erase(dir.rfind('/') + 1);
  for (const std::string& candidate :
       {dir + "../" SHELL_WEB_EXTENSIONS_SUBDIR, dir + "web-extensions"}) {
    if (!is_file(candidate + "/" + SHELL_IPC_EXTENSION_FILE)) continue;
    char resolved[PATH_MAX];
    if (realpath(candidate.c_str(), resolved) == nullptr) continue;
    return std::string(resolved);
  }
  return std::nullopt;
}

// ---- Schemes ---------------------------------------------------------------------------------

// Holds the engine's request until the answer is written or dropped. The reference is given back
// on the main thread, whichever thread drops the last owner.
struct PendingRequest {
  WebKitURISchemeRequest* request;
  explicit PendingRequest(WebKitURISchemeRequest* r)
      : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  ~PendingRequest() {
    run_on_main([request = request] { g_object_unref(request); });
  }
};

void finish(WebKitURISchemeRequest* request, http::Response response) {
  const gsize size = response.body.size();
  auto* body = new http::Bytes(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), +[](gpointer data) { delete static_cast<http::Bytes*>(data); },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);

  WebKitURISchemeResponse* native =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(native, response.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    if (!http::is_valid_header_name(name) || !http::is_valid_header_value(value)) continue;
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  if (auto type = response.headers.get("content-type"))
    webkit_uri_scheme_response_set_content_type(native, std::string(*type).c_str());
  webkit_uri_scheme_response_set_http_headers(native, headers);
  webkit_uri_scheme_request_finish_with_response(request, native);
  g_object_unref(native);
}

// The answer to one request: may be called once, later, from any thread. Dropping it uncalled
// leaves the request pending in the page and releases everything held here.
SchemeReply make_reply(WebKitURISchemeRequest* request) {
  auto pending = std::make_shared<PendingRequest>(request);
  return SchemeReply([pending = std::move(pending)](http::Response response) mutable {
    run_on_main([pending = std::move(pending), response = std::move(response)]() mutable {
      finish(pending->request, std::move(response));
    });
  });
}

void dispatch(WebKitWebView* view, const std::string& scheme, WebKitURISchemeRequest* request,
              http::Request decoded) {
  ViewBridge* bridge = bridge_of(view);
  if (bridge == nullptr) return;  // the view is going away; nothing would read the answer
  auto handler = bridge->schemes.find(scheme);
  if (handler == bridge->schemes.end() || !handler->second) return;
  handler->second(std::move(decoded), make_reply(request));
}

// Reads a request body without blocking the main loop (a page can post a large blob or file), then
// dispatches the request. The stream's length is not known in advance: the first chunk is read in
// place into the request's own buffer (small bodies are never copied), later chunks, each twice as
// large as the one before, into buffers of their own that are joined once at the end.
//
// A body the engine holds in memory (its stream can be polled; a body with file or blob parts
// cannot) is read at once, in the callback that brought the request: reading it asynchronously
// cost each request two more turns of the main loop and a zero-filled 64 KiB buffer, a large part
// of the shell's own work per call. Such bodies are read into one buffer of their own size.
struct BodyRead {
  GWeakRef view;
  std::string scheme;
  WebKitURISchemeRequest* request;  // a reference of our own
  GInputStream* stream;             // ours
  http::Request decoded;
  std::vector<http::Bytes> more;  // the chunks after the first
  size_t filled = 0;              // bytes in the chunk being read
  size_t total = 0;

  ~BodyRead() {
    g_weak_ref_clear(&view);
    g_object_unref(stream);
    g_object_unref(request);
  }
  http::Bytes& chunk() { return more.empty() ? decoded.body : more.back(); }
};

constexpr size_t kFirstBodyChunk = 64 * 1024;
constexpr size_t kFirstInMemoryBodyChunk = 4 * 1024;
constexpr size_t kLargestBodyChunk = 4 * 1024 * 1024;

void read_more(BodyRead* read);

// Makes room for the next bytes: the first chunk, or a new one once the current chunk is full.
void next_chunk(BodyRead& read, size_t first_chunk) {
  if (read.chunk().empty()) {
    read.chunk().resize(first_chunk);
  } else if (read.filled == read.chunk().size()) {
    read.more.emplace_back(std::min(read.chunk().size() * 2, kLargestBodyChunk));
    read.filled = 0;
  }
}

void join_body(BodyRead& read) {
  http::Bytes& body = read.decoded.body;
  if (read.more.empty()) {
    body.resize(read.filled);
    return;
  }
  read.more.back().resize(read.filled);
  body.reserve(read.total);
  for (const auto& chunk : read.more) body.insert(body.end(), chunk.begin(), chunk.end());
  read.more.clear();
}

void body_read(std::unique_ptr<BodyRead> read) {
  join_body(*read);
  auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&read->view));
  if (view == nullptr) return;
  dispatch(view, read->scheme, read->request, std::move(read->decoded));
  g_object_unref(view);
}

void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
  GError* error = nullptr;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  if (n < 0) {
    webkit_uri_scheme_request_finish_error(read->request, error);
    g_error_free(error);
    return;
  }
  if (n > 0) {
    read->filled += static_cast<size_t>(n);
    read->total += static_cast<size_t>(n);
    read_more(read.release());
    return;
  }
  body_read(std::move(read));
}

void read_more(BodyRead* read) {
  next_chunk(*read, kFirstBodyChunk);
  http::Bytes& chunk = read->chunk();
  g_input_stream_read_async(read->stream, chunk.data() + read->filled, chunk.size() - read->filled,
                            G_PRIORITY_DEFAULT, nullptr, on_body_read, read);
}

// The bytes left in a stream that can tell (one held in memory can), plus one, so that a first
// chunk of this size holds the whole body and the read that finds its end needs no more room.
// Zero when the stream cannot tell.
size_t known_size_plus_one(GInputStream* stream) {
  if (!G_IS_SEEKABLE(stream) || !g_seekable_can_seek(G_SEEKABLE(stream))) return 0;
  GSeekable* seekable = G_SEEKABLE(stream);
  const goffset at = g_seekable_tell(seekable);
  if (!g_seekable_seek(seekable, 0, G_SEEK_END, nullptr, nullptr)) return 0;
  const goffset end = g_seekable_tell(seekable);
  if (!g_seekable_seek(seekable, at, G_SEEK_SET, nullptr, nullptr) || end < at) return 0;
  return static_cast<size_t>(end - at) + 1;
}

// Reads a body held in memory to its end now; a stream that cannot be polled, or would wait,
// continues asynchronously.
void read_body(std::unique_ptr<BodyRead> read) {
  auto* pollable =
      G_IS_POLLABLE_INPUT_STREAM(read->stream) ? G_POLLABLE_INPUT_STREAM(read->stream) : nullptr;
  size_t first_chunk = kFirstInMemoryBodyChunk;
  if (pollable != nullptr && g_pollable_input_stream_can_poll(pollable)) {
    if (size_t size = known_size_plus_one(read->stream)) first_chunk = size;
  }
  while (pollable != nullptr && g_pollable_input_stream_can_poll(pollable)) {
    next_chunk(*read, first_chunk);
    http::Bytes& chunk = read->chunk();
    GError* error = nullptr;
    gssize n = g_pollable_input_stream_read_nonblocking(
        pollable, chunk.data() + read->filled, chunk.size() - read->filled, nullptr, &error);
    if (n == 0) return body_read(std::move(read));
    if (n < 0) {
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
        webkit_uri_scheme_request_finish_error(read->request, error);
        g_error_free(error);
        return;
      }
      g_error_free(error);
      break;
    }
    read->filled += static_cast<size_t>(n);
    read->total += static_cast<size_t>(n);
  }
  read_more(read.release());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const std::string scheme = webkit_uri_scheme_request_get_scheme(request);
  ViewBridge* bridge = bridge_of(view);
  if (bridge == nullptr || !bridge->schemes.contains(scheme)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no %s handler for this view",
                                scheme.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }

  http::Request decoded;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  decoded.method = method ? method : "GET";
  decoded.uri = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        +[](const char* name, const char* value, gpointer out) {
          static_cast<http::HeaderMap*>(out)->append(name, value);
        },
        &decoded.headers);
  }

  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) {
    dispatch(view, scheme, request, std::move(decoded));
    return;
  }
  auto read = std::unique_ptr<BodyRead>(new BodyRead{
      {}, scheme, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), stream, std::move(decoded)});
  g_weak_ref_init(&read->view, view);
  read_body(std::move(read));
}

// ---- Messages --------------------------------------------------------------------------------

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), ipc_protocol::kMessageName) != 0)
    return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  ViewBridge* bridge = bridge_of(view);
  if (parameters == nullptr || bridge == nullptr || !bridge->on_message ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(ipc_protocol::kMessageType)))
    return TRUE;

  GVariant* body = g_variant_get_child_value(parameters, 0);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(body, &size, 1));
  PostedMessage posted;
  posted.body.assign(data ? data : "", size);
  g_variant_unref(body);
  const char* frame_url = nullptr;
  gboolean main_frame = FALSE;
  g_variant_get_child(parameters, 1, "&s", &frame_url);
  g_variant_get_child(parameters, 2, "b", &main_frame);
  posted.frame_url = frame_url;
  posted.main_frame = main_frame;
  bridge->on_message(std::move(posted));
  return TRUE;
}

}  // namespace

base::Result<void> gtk_bridge_setup_context(WebKitWebContext* context) {
  if (g_object_get_data(G_OBJECT(context), kContextReadyKey)) return {};

  auto directory = find_extension_directory();
  if (!directory)
    return base::make_err(std::string("the web process extension ") + SHELL_IPC_EXTENSION_FILE +
                          " was not found next to the executable");
  // The web process runs in a sandbox that sees only system paths and those added here.
  webkit_web_context_add_path_to_sandbox(context, directory->c_str(), TRUE);
  g_signal_connect_data(
      context, "initialize-web-process-extensions",
      G_CALLBACK(+[](WebKitWebContext* ctx, gpointer dir) {
        webkit_web_context_set_web_process_extensions_directory(ctx, static_cast<const char*>(dir));
      }),
      g_strdup(directory->c_str()), +[](gpointer dir, GClosure*) { g_free(dir); },
      G_CONNECT_DEFAULT);

  // Secure, so that pages on https can fetch them (otherwise blocked as mixed content); CORS-
  // enabled, so that a page can read the answer under the scheme's own access-control headers.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : kSchemes) {
    webkit_web_context_register_uri_scheme(context, scheme, on_scheme_request, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  g_object_set_data(G_OBJECT(context), kContextReadyKey, GINT_TO_POINTER(1));
  return {};
}

void gtk_bridge_add_shim(WebKitUserContentManager* manager) {
  const std::string shim(bridge::webview_ipc_shim());
  WebKitUserScript* script =
      webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

void gtk_bridge_attach(WebKitWebView* view, const WebviewPlan& plan) {
  auto* bridge = new ViewBridge{plan.schemes, plan.on_message};
  g_object_set_data_full(
      G_OBJECT(view), kViewDataKey, bridge,
      +[](gpointer data) { delete static_cast<ViewBridge*>(data); });
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace native::gtk
