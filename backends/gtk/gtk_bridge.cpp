#include "gtk_bridge.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/body_buffer.h"
#include "base/startup_trace.h"
#include "extension/ipc_protocol.h"
#include "gtk_ref.h"
#include "native/document_rule.h"

namespace native::gtk {
namespace {

namespace http = base::http;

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

// ---- Scheme requests -------------------------------------------------------------------------

class NativeRequest;

// The requests of a view that are still waiting for their answer, linked through the requests
// themselves, so that one costs no allocation of its own. When the view goes, the engine has
// stopped them all: their tokens are cancelled, so the core never answers them.
struct LiveRequests {
  NativeRequest* first = nullptr;
};

// The engine's request, held until it is finished. A request that is let go of unanswered is ended
// as a failed load: the engine would otherwise keep it, and its body, until the page goes away.
// Main thread only.
class NativeRequest {
 public:
  NativeRequest(WebKitURISchemeRequest* request, CancellationToken token,
                std::shared_ptr<LiveRequests> live)
      : request_(Ref<WebKitURISchemeRequest>::share(request)),
        token_(std::move(token)),
        live_(std::move(live)) {
    next_ = live_->first;
    if (next_) next_->previous_ = this;
    live_->first = this;
  }
  NativeRequest(const NativeRequest&) = delete;
  NativeRequest& operator=(const NativeRequest&) = delete;
  ~NativeRequest() {
    (previous_ ? previous_->next_ : live_->first) = next_;
    if (next_) next_->previous_ = previous_;
    if (!finished_ && !token_.cancelled()) fail(G_IO_ERROR_CANCELLED, "the request has no answer");
  }

  WebKitURISchemeRequest* get() const { return request_.get(); }
  NativeRequest* next_live() const { return next_; }
  bool stopped() const { return token_.cancelled(); }
  // Made when a read first has to wait: stopping the request cancels that read.
  GCancellable* cancellable() {
    if (!cancellable_) cancellable_ = Ref<GCancellable>::adopt(g_cancellable_new());
    return cancellable_.get();
  }
  void cancel() {
    token_.cancel();
    if (cancellable_) g_cancellable_cancel(cancellable_.get());
  }

  void finish(http::Response response) {
    if (finished_) return;
    finished_ = true;
    const gsize size = response.body.size();
    auto* body = new http::Bytes(std::move(response.body));
    g_autoptr(GBytes) bytes =
        g_bytes_new_with_free_func(body->data(), body->size(), delete_body, body);
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);

    g_autoptr(WebKitURISchemeResponse) native =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(native, response.status, nullptr);
    // The core's reply path made every header valid and each name unique.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const char* content_type = nullptr;
    for (const auto& [name, value] : response.headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
      if (content_type == nullptr && g_ascii_strcasecmp(name.c_str(), "content-type") == 0)
        content_type = value.c_str();
    }
    if (content_type != nullptr) webkit_uri_scheme_response_set_content_type(native, content_type);
    webkit_uri_scheme_response_set_http_headers(native, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request_.get(), native);
  }

  void fail(GIOErrorEnum code, const char* text) {
    if (finished_) return;
    finished_ = true;
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, code, text);
    webkit_uri_scheme_request_finish_error(request_.get(), error);
  }

 private:
  static void delete_body(gpointer body) { delete static_cast<http::Bytes*>(body); }

  Ref<WebKitURISchemeRequest> request_;
  CancellationToken token_;
  std::shared_ptr<LiveRequests> live_;
  Ref<GCancellable> cancellable_;
  NativeRequest* previous_ = nullptr;
  NativeRequest* next_ = nullptr;
  bool finished_ = false;
};

// Looked up on every request: by quark, not by name.
GQuark live_requests_quark() {
  static const GQuark quark = g_quark_from_static_string("tarnwick-live-requests");
  return quark;
}

// The view is gone: the engine stopped every request it had.
void stop_live_requests(gpointer data) {
  std::unique_ptr<std::shared_ptr<LiveRequests>> gone(
      static_cast<std::shared_ptr<LiveRequests>*>(data));
  for (NativeRequest* request = (*gone)->first; request; request = request->next_live())
    request->cancel();
}

std::shared_ptr<LiveRequests> live_requests(WebKitWebView* view) {
  auto* live = static_cast<std::shared_ptr<LiveRequests>*>(
      g_object_get_qdata(G_OBJECT(view), live_requests_quark()));
  if (!live) {
    live = new std::shared_ptr<LiveRequests>(std::make_shared<LiveRequests>());
    g_object_set_qdata_full(G_OBJECT(view), live_requests_quark(), live, stop_live_requests);
  }
  return *live;
}

// ---- Request bodies --------------------------------------------------------------------------

// A body being read without blocking the main loop (a page can post a large blob or file): the
// reads go into the buffer, which keeps the size rule and grows the room they are given.
//
// A body the engine holds in memory (its stream can be polled; a body with file or blob parts
// cannot) is read at once, into one buffer of its own size: reading it asynchronously would cost
// each request two more turns of the main loop.
struct BodyRead {
  std::shared_ptr<NativeRequest> request;
  Ref<GInputStream> stream;
  http::BodyBuffer buffer;
  http::BodyDone done;
};

// The first room for a body held in memory whose length its stream cannot tell.
constexpr size_t kFirstInMemoryBodyChunk = 4 * 1024;

void tell(BodyRead& read, base::Result<http::Bytes, http::BodyError> outcome) {
  http::BodyDone done = std::move(read.done);
  done(std::move(outcome));
}

// Counts one read's bytes (0: the stream ended). False once the core has been told the outcome.
bool counted(BodyRead& read, size_t n) {
  switch (n == 0 ? read.buffer.end() : read.buffer.wrote(n)) {
    case http::BodyBuffer::State::kMore:
      return true;
    case http::BodyBuffer::State::kDone:
      tell(read, read.buffer.take());
      return false;
    case http::BodyBuffer::State::kTooLong:
      tell(read, base::Err<http::BodyError>{http::BodyError::kTooLarge});
      return false;
  }
  return false;
}

void read_more(std::unique_ptr<BodyRead> read);

void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
  g_autoptr(GError) error = nullptr;
  const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  // A request the engine stopped gets no answer: what its reading holds is let go of here.
  if (read->request->stopped()) return;
  if (n < 0) return tell(*read, base::Err<http::BodyError>{http::BodyError::kFailed});
  if (counted(*read, static_cast<size_t>(n))) read_more(std::move(read));
}

// The next read, asynchronously; stopping the request cancels it.
void read_more(std::unique_ptr<BodyRead> read) {
  if (read->request->stopped()) return;
  const std::span<std::uint8_t> room = read->buffer.room();
  GInputStream* stream = read->stream.get();
  GCancellable* cancellable = read->request->cancellable();
  g_input_stream_read_async(stream, room.data(), room.size(), G_PRIORITY_DEFAULT, cancellable,
                            on_body_read, read.release());
}

// The bytes left in a stream that can tell (one held in memory can).
std::optional<size_t> bytes_left(GInputStream* stream) {
  if (!G_IS_SEEKABLE(stream) || !g_seekable_can_seek(G_SEEKABLE(stream))) return std::nullopt;
  GSeekable* seekable = G_SEEKABLE(stream);
  const goffset at = g_seekable_tell(seekable);
  if (!g_seekable_seek(seekable, 0, G_SEEK_END, nullptr, nullptr)) return std::nullopt;
  const goffset end = g_seekable_tell(seekable);
  if (!g_seekable_seek(seekable, at, G_SEEK_SET, nullptr, nullptr) || end < at) return std::nullopt;
  return static_cast<size_t>(end - at);
}

// Reads a body held in memory to its end now; a stream that cannot be polled, or would wait,
// continues asynchronously.
void read_body(std::shared_ptr<NativeRequest> request, size_t limit, http::BodyDone done) {
  Ref<GInputStream> stream =
      Ref<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request->get()));
  if (!stream) return done(http::Bytes{});
  GPollableInputStream* pollable =
      G_IS_POLLABLE_INPUT_STREAM(stream.get()) &&
              g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream.get()))
          ? G_POLLABLE_INPUT_STREAM(stream.get())
          : nullptr;
  const std::optional<size_t> announced = pollable ? bytes_left(stream.get()) : std::nullopt;
  const size_t first_chunk = pollable ? kFirstInMemoryBodyChunk : http::BodyBuffer::kFirstChunk;
  auto read = std::make_unique<BodyRead>(BodyRead{std::move(request), std::move(stream),
                                                  http::BodyBuffer(limit, announced, first_chunk),
                                                  std::move(done)});
  // A body the stream says is over the limit is refused unread.
  if (read->buffer.state() == http::BodyBuffer::State::kTooLong)
    return tell(*read, base::Err<http::BodyError>{http::BodyError::kTooLarge});
  while (pollable != nullptr) {
    const std::span<std::uint8_t> room = read->buffer.room();
    g_autoptr(GError) error = nullptr;
    const gssize n = g_pollable_input_stream_read_nonblocking(pollable, room.data(), room.size(),
                                                              nullptr, &error);
    if (n < 0) {
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK))
        return tell(*read, base::Err<http::BodyError>{http::BodyError::kFailed});
      break;
    }
    if (!counted(*read, static_cast<size_t>(n))) return;
  }
  read_more(std::move(read));
}

// ---- The scheme handler ----------------------------------------------------------------------

void append_header(const char* name, const char* value, gpointer headers) {
  static_cast<http::HeaderMap*>(headers)->append(name, value);
}

// `scheme`: the name the handler was registered for (the engine's copy costs a conversion).
void on_scheme_request(WebKitURISchemeRequest* request, gpointer scheme) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  ViewContext* context = view_context(view);
  if (context == nullptr) {
    g_autoptr(GError) error =
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no %s handler for this view",
                    static_cast<const char*>(scheme));
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }

  SchemeTask task;
  task.scheme = static_cast<const char*>(scheme);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  task.request.method = method ? method : "GET";
  task.request.uri = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    task.request.headers.reserve(16);  // a page's fetch carries about ten
    soup_message_headers_foreach(headers, append_header, &task.request.headers);
  }
  auto native = std::make_shared<NativeRequest>(request, task.token, live_requests(view));
  task.read_body = [native](size_t limit, http::BodyDone done) {
    read_body(native, limit, std::move(done));
  };
  task.deliver = base::OneShot<http::Response>(
      [native](http::Response response) { native->finish(std::move(response)); });
  context->delegate->on_scheme_request(std::move(task));
}

// ---- Messages --------------------------------------------------------------------------------

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
  namespace protocol = ipc_protocol;
  if (std::strcmp(webkit_user_message_get_name(message), protocol::kPostMessageName) != 0)
    return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  ViewContext* context = view_context(view);
  if (parameters == nullptr ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kPostMessageType)))
    return TRUE;  // not the extension's; a reply awaited is sent, as an error, once it goes

  const char* frame_url = nullptr;
  const char* origin = nullptr;
  guint64 token = 0;
  gboolean current = FALSE;
  guint64 length = 0;
  gboolean asks = FALSE;
  g_variant_get(parameters, "(@ay&s&stbtb)", nullptr, &frame_url, &origin, &token, &current,
                &length, &asks);
  // Taken: the extension may send the page's next posts.
  if (asks)
    webkit_user_message_send_reply(message,
                                   webkit_user_message_new(protocol::kPostTakenName, nullptr));
  if (context == nullptr) return TRUE;

  PostedMessage posted;
  {
    g_autoptr(GVariant) body = g_variant_get_child_value(parameters, 0);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(body, &size, 1));
    posted.body.assign(data ? data : "", size);
  }
  posted.frame_url = frame_url;
  posted.security_origin = origin;
  posted.document_current = current;
  posted.body_length = length;
  // The answer goes back to the extension, addressed to the document that posted: a call of the
  // page bridge's callback as its parts, any other answer as its script.
  // The view is held while the answer is on its way; main thread only.
  posted.reply = base::OneShot<std::string>(
      [view = Ref<WebKitWebView>::share(view), token](std::string script) {
        WebKitUserMessage* answer = nullptr;
        if (const auto call = document_rule::callback_answer(script)) {
          const std::string value(call->value);
          answer = webkit_user_message_new(
              protocol::kCallbackMessageName,
              g_variant_new(protocol::kCallbackMessageType, token, call->id, value.c_str()));
        } else {
          answer = webkit_user_message_new(
              protocol::kAnswerMessageName,
              g_variant_new(protocol::kAnswerMessageType, token, script.c_str()));
        }
        webkit_web_view_send_message_to_page(view.get(), answer, nullptr, nullptr, nullptr);
      });
  context->delegate->on_message(std::move(posted));
  return TRUE;
}

void on_initialize_extensions(WebKitWebContext* context, gpointer directory) {
  SHELL_TRACE_STEP("web-process");
  webkit_web_context_set_web_process_extensions_directory(context,
                                                          static_cast<const char*>(directory));
}

void free_directory(gpointer directory, GClosure*) {
  g_free(directory);
}

}  // namespace

base::Result<void> gtk_bridge_setup_context(WebKitWebContext* context, const WebviewPlan& plan) {
  auto directory = find_extension_directory();
  if (!directory)
    return base::make_err(std::string("the web process extension ") + SHELL_IPC_EXTENSION_FILE +
                          " was not found next to the executable");
  // The web process runs in a sandbox that sees only system paths and those added here.
  webkit_web_context_add_path_to_sandbox(context, directory->c_str(), TRUE);
  // Before anything is loaded, so that every web process starts with it.
  webkit_web_context_set_web_process_extensions_initialization_user_data(
      context,
      g_variant_new(ipc_protocol::kInitializationType, static_cast<guint64>(plan.message_limit)));
  g_signal_connect_data(context, "initialize-web-process-extensions",
                        G_CALLBACK(on_initialize_extensions), g_strdup(directory->c_str()),
                        free_directory, G_CONNECT_DEFAULT);

  // Secure, so that pages on https can fetch them (otherwise blocked as mixed content); CORS-
  // enabled, so that a page can read the answer under the scheme's own access-control headers.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const std::string& scheme : plan.schemes) {
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request,
                                           g_strdup(scheme.c_str()), g_free);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  return {};
}

void gtk_bridge_attach(WebKitWebView* view, const WebviewPlan& plan) {
  // The handler's name is the extension's own (`ipc`); a plan without one gets no messages.
  if (plan.message_handler.empty()) return;
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace native::gtk
