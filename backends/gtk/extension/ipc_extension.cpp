// Web-process extension: the `ipc` message handler of every frame, bound to the document it was
// made for, and the document rule (native/document_rule.h) carried out where the engine knows which
// document a frame shows.
//
// WebKitGTK's own script message handlers do not tell the UI process which document posted a
// message, yet every frame, iframes included, can reach them. The shell therefore registers no
// script message handler in the page's world; this extension defines
// `window.webkit.messageHandlers.ipc` itself, in every frame, when the frame's window object is
// cleared for a new document (before any script of that document runs, the start-up scripts
// included). Its `postMessage` is a native function bound to that document: it sends the string,
// the frame's URL, the document's security origin as it was when the document was made, and
// whether the document is its frame's current one. A page cannot supply or alter any of it.
//
// Each document's global object gets a token in a script world of the extension's own, out of the
// page's reach. The engine keeps that world's global object with the document's, also in the
// back-forward cache, so the token of a frame's current global object names the document the frame
// shows, whichever way it got there.
//
// The engine does not tell the UI process which frame asks for the camera or microphone, so the
// question could only name the top-level page. Frames of another origin than the top-level
// document's are therefore refused capture here, in their own realm, before the engine asks.
#include <webkit/webkit-web-process-extension.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "../gtk_ref.h"
#include "base/startup_trace.h"
#include "ipc_protocol.h"
#include "native/document_rule.h"

namespace {

namespace rule = native::document_rule;
namespace protocol = native::gtk::ipc_protocol;
using native::gtk::Ref;

WebKitWebProcessExtension* g_extension = nullptr;
// The largest body that is copied to the UI process; the UI process sets it when the process
// starts.
guint64 g_message_limit = 16 * 1024 * 1024;

constexpr char kTopOriginKey[] = "tarnwick-top-origin";
constexpr char kOutboxKey[] = "tarnwick-outbox";

// How many posts of a page may be on their way to the UI process at once, and how many of their
// bytes: a page that posts faster than the UI process takes its posts waits here, in its own
// process. Past the byte count no further post leaves, so that a large one is the only one:
// whatever else the UI process has to do (the scheme's calls come on the same connection) waits
// behind one large post at most.
constexpr unsigned kMaxPostsInFlight = 1024;
constexpr guint64 kMaxBytesInFlight = 8 * 1024 * 1024;
// A post asks the UI process to say it has taken it (and every post before it, which the one
// connection delivers first) only now and then: after this many unconfirmed ones, or when no
// further post could leave without the answer. A reply for each post would double the messages
// between the two processes.
constexpr unsigned kAskEvery = 64;

// The world the tokens live in: the page has no way into it.
WebKitScriptWorld* token_world() {
  static WebKitScriptWorld* world = webkit_script_world_new();
  return world;
}

// What one document's postMessage function needs; lives as long as that function object. The
// frame is held weakly: the contexts the frame keeps (below) keep the document's global object, and
// with it this function, alive, so a strong hold here would keep a frame the engine let go, and
// every document it kept, for the life of the process.
struct Binding {
  Binding() { g_weak_ref_init(&frame, nullptr); }
  ~Binding() { g_weak_ref_clear(&frame); }
  Binding(const Binding&) = delete;
  Binding& operator=(const Binding&) = delete;

  guint64 token = 0;
  GWeakRef frame;
  guint64 page_id = 0;
  std::string origin;  // the document's security origin, recorded before its scripts ran
};

// Bindings by token, to find the frame of an answer. The web process's main thread only.
std::unordered_map<guint64, Binding*>& bindings() {
  static auto* map = new std::unordered_map<guint64, Binding*>();
  return *map;
}
guint64 g_next_token = 1;

void free_binding(gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  bindings().erase(binding->token);
  delete binding;
}

// The binding's frame, while the engine has it.
Ref<WebKitFrame> frame_of(Binding& binding) {
  return Ref<WebKitFrame>::adopt(static_cast<WebKitFrame*>(g_weak_ref_get(&binding.frame)));
}

// The document a frame showed at its last look-up: its token, the token world's context that
// carries it and, once an answer ran there, the page world's. Holding a context keeps its wrapper:
// the engine hands out the same one while it lives, so a look-up that gets it back knows the token
// without reading it, and a global object is not wrapped and let go again for every post and
// answer (each release of a context is also a hint to the engine's collector). The frame's next
// document, or a look-up that gets another context (a document back from the back-forward cache),
// replaces the record; the frame drops it when the engine lets the frame go.
constexpr char kLastDocumentKey[] = "tarnwick-last-document";

struct LastDocument {
  Ref<JSCContext> tokens;
  guint64 token;
  Ref<JSCContext> page;
  // The page world's function that carries out callback answers (rule::kRunCallbackScript), made
  // for the document's first one.
  Ref<JSCValue> run_callback;
};

void delete_last_document(gpointer last) {
  delete static_cast<LastDocument*>(last);
}

// Makes the document of `tokens` the frame's record, letting the one before go.
LastDocument* record_document(WebKitFrame* frame, Ref<JSCContext> tokens, guint64 token) {
  auto* document = new LastDocument{std::move(tokens), token, {}, {}};
  g_object_set_data_full(G_OBJECT(frame), kLastDocumentKey, document, delete_last_document);
  return document;
}

// The record of the document whose token world's context is `tokens`, made the frame's record if
// it is not yet; null while that global object has no token.
LastDocument* document_of(WebKitFrame* frame, Ref<JSCContext> tokens) {
  auto* last = static_cast<LastDocument*>(g_object_get_data(G_OBJECT(frame), kLastDocumentKey));
  // The same wrapper is the same global object: the held reference keeps its address from being
  // given to another one.
  if (last != nullptr && last->tokens.get() == tokens.get()) return last;
  guint64 token = rule::kNoDocument;
  g_autoptr(JSCValue) value =
      jsc_context_get_value(tokens.get(), std::string(rule::kTokenName).c_str());
  if (value != nullptr && jsc_value_is_number(value)) {
    const double number = jsc_value_to_double(value);
    if (number > 0 && number < 9007199254740992.0) token = static_cast<guint64>(number);
  }
  if (token == rule::kNoDocument) return nullptr;  // about to get its token: not recorded yet
  return record_document(frame, std::move(tokens), token);
}

// The record of the document `frame` shows now; null for a frame that is detached or whose global
// object has no token yet.
LastDocument* current_document(WebKitFrame* frame) {
  auto tokens =
      Ref<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, token_world()));
  if (!tokens) return nullptr;
  return document_of(frame, std::move(tokens));
}

// The record of the binding's document while its frame (returned in `frame`) shows it; null
// otherwise.
LastDocument* shown_document(Binding& binding, Ref<WebKitFrame>& frame) {
  frame = frame_of(binding);
  if (!frame) return nullptr;
  LastDocument* document = current_document(frame.get());
  if (document == nullptr || !rule::is_current(binding.token, document->token)) return nullptr;
  return document;
}

// ---- Posts on their way to the UI process ------------------------------------------------------

struct ReleaseBytes {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using OwnedBytes = std::unique_ptr<GBytes, ReleaseBytes>;

struct Post {
  OwnedBytes body;  // what is copied out: nothing for a post of another document or over the limit
  guint64 length;
  std::string frame_url;
  std::string origin;
  guint64 token;
  bool current;
};

// One page's posts: those waiting, how many (and how large) are on their way, and how many of
// those were sent since the last one that asked to be confirmed.
struct Outbox {
  std::deque<Post> waiting;
  unsigned in_flight = 0;
  guint64 bytes_in_flight = 0;
  unsigned unconfirmed = 0;
  guint64 unconfirmed_bytes = 0;
};

void send_waiting(WebKitWebPage* page, Outbox& outbox);

// What a confirmation frees: the post that asked for it and those sent before it since the last.
struct InFlight {
  unsigned posts;
  guint64 bytes;
};

void on_post_taken(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<InFlight> sent(static_cast<InFlight*>(data));
  auto* page = WEBKIT_WEB_PAGE(source);
  // An error (the view went, or it could not take the message) frees the place all the same.
  Ref<WebKitUserMessage>::adopt(webkit_web_page_send_message_to_view_finish(page, result, nullptr));
  if (auto* outbox = static_cast<Outbox*>(g_object_get_data(G_OBJECT(page), kOutboxKey))) {
    outbox->in_flight -= sent->posts;
    outbox->bytes_in_flight -= sent->bytes;
    send_waiting(page, *outbox);
  }
}

void send(WebKitWebPage* page, Outbox& outbox, Post post) {
  g_autoptr(GBytes) bytes = post.body ? post.body.release() : g_bytes_new_static("", 0);
  const guint64 sent_bytes = g_bytes_get_size(bytes);
  ++outbox.in_flight;
  outbox.bytes_in_flight += sent_bytes;
  ++outbox.unconfirmed;
  outbox.unconfirmed_bytes += sent_bytes;
  // Whenever the outbox is full, the last post sent has asked: its confirmation makes room.
  const bool ask = outbox.unconfirmed >= kAskEvery || outbox.in_flight >= kMaxPostsInFlight ||
                   outbox.bytes_in_flight >= kMaxBytesInFlight;
  GVariant* parameters = g_variant_new(
      "(@aysstbtb)", g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE),
      post.frame_url.c_str(), post.origin.c_str(), post.token, post.current, post.length, ask);
  WebKitUserMessage* message = webkit_user_message_new(protocol::kPostMessageName, parameters);
  if (!ask) {
    webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
    return;
  }
  auto* confirmed = new InFlight{outbox.unconfirmed, outbox.unconfirmed_bytes};
  outbox.unconfirmed = 0;
  outbox.unconfirmed_bytes = 0;
  webkit_web_page_send_message_to_view(page, message, nullptr, on_post_taken, confirmed);
}

void send_waiting(WebKitWebPage* page, Outbox& outbox) {
  while (!outbox.waiting.empty() && outbox.in_flight < kMaxPostsInFlight &&
         outbox.bytes_in_flight < kMaxBytesInFlight) {
    Post post = std::move(outbox.waiting.front());
    outbox.waiting.pop_front();
    send(page, outbox, std::move(post));
  }
}

void delete_outbox(gpointer outbox) {
  delete static_cast<Outbox*>(outbox);
}

Outbox& outbox_of(WebKitWebPage* page) {
  auto* outbox = static_cast<Outbox*>(g_object_get_data(G_OBJECT(page), kOutboxKey));
  if (outbox == nullptr) {
    outbox = new Outbox;
    g_object_set_data_full(G_OBJECT(page), kOutboxKey, outbox, delete_outbox);
  }
  return *outbox;
}

// `units`: the string's length in UTF-16 code units, which its UTF-8 bytes are never fewer than.
void post_message(JSCValue* body, double units, gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  // The bridge speaks in strings; any other body is ignored.
  if (!jsc_value_is_string(body)) return;

  WebKitWebPage* page = webkit_web_process_extension_get_page(g_extension, binding->page_id);
  if (page == nullptr) return;
  Ref<WebKitFrame> frame;
  const bool current = shown_document(*binding, frame) != nullptr;
  // A frame whose document came from no request of its own (a javascript: URL's result) has no
  // URL to give; its document's is about:blank. Its security origin is what classifies it.
  const char* uri = frame ? webkit_frame_get_uri(frame.get()) : nullptr;
  if (uri == nullptr || *uri == '\0') uri = "about:blank";

  Post post{nullptr, 0, uri, binding->origin, binding->token, current};
  // Only a current document's body within the limit is copied out of the page's string, now, so
  // that the page's string is not held; for any other post the UI process needs no more than what
  // is said about it.
  if (units > static_cast<double>(g_message_limit)) {
    post.length = static_cast<guint64>(units);
  } else if (post.current) {
    post.body.reset(jsc_value_to_string_as_bytes(body));
    post.length = g_bytes_get_size(post.body.get());
    if (post.length > g_message_limit) post.body.reset();
  }
  Outbox& outbox = outbox_of(page);
  outbox.waiting.push_back(std::move(post));
  send_waiting(page, outbox);
}

// ---- New documents
// -------------------------------------------------------------------------------

std::string document_origin(JSCContext* context) {
  // Read before any script of the document ran: nothing can have replaced `origin` yet.
  g_autoptr(JSCValue) value = jsc_context_evaluate(context, "self.origin", -1);
  std::string origin = "null";
  if (value && jsc_value_is_string(value)) {
    g_autofree gchar* text = jsc_value_to_string(value);
    origin = text;
  }
  jsc_context_clear_exception(context);
  return origin;
}

void evaluate_quietly(JSCContext* context, std::string_view script) {
  // The result is not needed.
  Ref<JSCValue>::adopt(
      jsc_context_evaluate(context, script.data(), static_cast<gssize>(script.size())));
  jsc_context_clear_exception(context);
}

void install_handler(JSCContext* context, WebKitFrame* frame, Binding* binding) {
  g_autoptr(JSCValue) post =
      jsc_value_new_function(context, "postMessage", G_CALLBACK(post_message), binding,
                             free_binding, G_TYPE_NONE, 2, JSC_TYPE_VALUE, G_TYPE_DOUBLE);
  g_autoptr(JSCValue) install =
      jsc_context_evaluate(context, rule::kInstallHandlerScript.data(),
                           static_cast<gssize>(rule::kInstallHandlerScript.size()));
  g_autoptr(JSCValue) installed =
      jsc_value_function_call(install, JSC_TYPE_VALUE, post, G_TYPE_NONE);
  if (!jsc_value_is_boolean(installed) || !jsc_value_to_boolean(installed)) {
    g_warning("window.webkit already exists in %s; the ipc handler was not installed",
              webkit_frame_get_uri(frame));
  }
  jsc_context_clear_exception(context);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (world != webkit_script_world_get_default()) return;
  SHELL_TRACE_STEP("document");
  // Every context taken here stays in the frame's record: letting go of the last reference to a
  // global object's context tells the engine's collector that a graph of objects was abandoned,
  // which brings a full collection forward (one ran while a quiet window sat minimised). The
  // document's page world is needed for its answers anyway.
  auto tokens =
      Ref<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, token_world()));
  if (!tokens) return;
  // The engine clears a window object it keeps for the frame's next document too (an initial
  // empty document replaced by its first real one): that global object already has its token and
  // its handler, and stays the same document for the page.
  if (const LastDocument* kept = document_of(frame, Ref<JSCContext>::share(tokens.get()));
      kept != nullptr && bindings().count(kept->token) != 0) {
    SHELL_TRACE_STEP("document-ready");
    return;
  }
  auto context = Ref<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  if (!context) return;

  auto* binding = new Binding;
  binding->token = g_next_token++;
  g_weak_ref_set(&binding->frame, frame);
  binding->page_id = webkit_web_page_get_id(page);
  binding->origin = document_origin(context.get());
  bindings()[binding->token] = binding;
  g_autoptr(JSCValue) token =
      jsc_value_new_number(tokens.get(), static_cast<double>(binding->token));
  jsc_context_set_value(tokens.get(), std::string(rule::kTokenName).c_str(), token);
  // The frame's record is this document's from now on.
  record_document(frame, std::move(tokens), binding->token)->page =
      Ref<JSCContext>::share(context.get());

  if (webkit_frame_is_main_frame(frame)) {
    g_object_set_data_full(G_OBJECT(page), kTopOriginKey, g_strdup(binding->origin.c_str()),
                           g_free);
  } else {
    const char* top = static_cast<const char*>(g_object_get_data(G_OBJECT(page), kTopOriginKey));
    if (top == nullptr || binding->origin != top)
      evaluate_quietly(context.get(), rule::kRefuseCaptureScript);
  }

  install_handler(context.get(), frame, binding);
  SHELL_TRACE_STEP("document-ready");
}

// ---- Answers -----------------------------------------------------------------------------------

// The record of the document of a token, with its page world's context, while that document is
// its frame's current one; null otherwise (the answer is dropped).
LastDocument* answer_document(guint64 token) {
  auto found = bindings().find(token);
  if (found == bindings().end()) return nullptr;
  Ref<WebKitFrame> frame;
  LastDocument* document = shown_document(*found->second, frame);
  if (document == nullptr) return nullptr;
  // The page world's context of the document whose token world's context was just found current.
  if (!document->page)
    document->page = Ref<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(
        frame.get(), webkit_script_world_get_default()));
  return document->page ? document : nullptr;
}

// Carries out a callback answer as its script `window.__SHELL_INTERNALS__.runCallback(id, <JSON>)`
// would, without compiling a script for every answer (most of this process's time per round trip):
// the document's function made once, called with the id and the value read from its JSON text.
void run_callback(LastDocument& document, guint32 id, const char* json) {
  // Held here: the callback may make the frame replace its record.
  const Ref<JSCContext> page = document.page;
  if (!document.run_callback) {
    auto made = Ref<JSCValue>::adopt(
        jsc_context_evaluate(page.get(), rule::kRunCallbackScript.data(),
                             static_cast<gssize>(rule::kRunCallbackScript.size())));
    if (made && jsc_value_is_function(made.get())) document.run_callback = std::move(made);
    jsc_context_clear_exception(page.get());
  }
  const Ref<JSCValue> function = document.run_callback;
  if (!function) return;
  g_autoptr(JSCValue) value = jsc_value_new_from_json(page.get(), json);
  if (value != nullptr && jsc_context_get_exception(page.get()) == nullptr) {
    Ref<JSCValue>::adopt(jsc_value_function_call(function.get(), G_TYPE_DOUBLE,
                                                 static_cast<double>(id), JSC_TYPE_VALUE, value,
                                                 G_TYPE_NONE));
  }
  jsc_context_clear_exception(page.get());
}

// An answer for the document of a token: carried out there while it is its frame's current one.
gboolean on_page_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  const bool call = g_strcmp0(name, protocol::kCallbackMessageName) == 0;
  if (!call && g_strcmp0(name, protocol::kAnswerMessageName) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE(call ? protocol::kCallbackMessageType
                                                            : protocol::kAnswerMessageType)))
    return TRUE;
  g_autoptr(GVariant) token = g_variant_get_child_value(parameters, 0);
  LastDocument* document = answer_document(g_variant_get_uint64(token));
  if (document == nullptr) return TRUE;
  g_autoptr(GVariant) text = g_variant_get_child_value(parameters, call ? 2 : 1);
  gsize length = 0;
  const char* chars = g_variant_get_string(text, &length);
  if (call) {
    g_autoptr(GVariant) id = g_variant_get_child_value(parameters, 1);
    run_callback(*document, g_variant_get_uint32(id), chars);
  } else {
    // Held here too: the answer's script may make the frame replace its record.
    const Ref<JSCContext> page = document->page;
    evaluate_quietly(page.get(), std::string_view(chars, length));
  }
  return TRUE;
}

void on_page_created(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, const GVariant* user_data) {
  SHELL_TRACE_STEP("extension");
  g_extension = extension;
  auto* data = const_cast<GVariant*>(user_data);
  if (data != nullptr && g_variant_is_of_type(data, G_VARIANT_TYPE(protocol::kInitializationType)))
    g_variant_get(data, protocol::kInitializationType, &g_message_limit);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
