// Web-process extension: the `ipc` message handler of every frame, bound to the document it was
// made for.
//
// WebKitGTK's own script message handlers do not tell the UI process which document posted a
// message, yet every frame, iframes included, can reach them. The shell therefore registers no
// script message handler in the page's world; this extension defines
// `window.webkit.messageHandlers.ipc` itself, in every frame, when the frame's window object is
// cleared for a new document (before any script of that document runs, the start-up scripts
// included). Its `postMessage` is a native function bound to that document: it sends the string,
// the frame's URL, the document's security origin as it was when the document was made, and
// whether the document is still its frame's current one. A page cannot supply or alter any of it.
//
// A document stops being current once it starts to leave (its pagehide, whose handlers run while
// the frame already names the next document) and for good once the frame has a new document: a
// function kept from an earlier document, or one called from a leaving document's handlers, speaks
// for no one. Answers come back addressed to the document that posted and are evaluated there only
// while it is still current, never in whatever the frame shows by then.
//
// The engine does not tell the UI process which frame asks for the camera or microphone, so the
// question could only name the top-level page. Frames of another origin than the top-level
// document's are therefore refused capture here, in their own realm, before the engine asks.
#include <webkit/webkit-web-process-extension.h>

#include <string>
#include <unordered_map>

#include "base/startup_trace.h"
#include "ipc_protocol.h"

namespace {

WebKitWebProcessExtension* g_extension = nullptr;

constexpr char kGenerationKey[] = "tarnwick-document-generation";
constexpr char kTopOriginKey[] = "tarnwick-top-origin";

// What one document's postMessage function needs; lives as long as that function object.
struct Binding {
  guint64 id = 0;
  WebKitFrame* frame = nullptr;  // a reference of our own
  guint64 page_id = 0;
  guint64 generation = 0;  // the frame's document count when this document got its handler
  std::string origin;      // the document's security origin, recorded before its scripts ran
  bool leaving = false;    // the document has begun to leave (pagehide)
};

// Bindings by id, for answers and for the leave marker. The web process's main thread only.
std::unordered_map<guint64, Binding*>& bindings() {
  static auto* map = new std::unordered_map<guint64, Binding*>();
  return *map;
}
guint64 g_next_binding = 1;

guint64 frame_generation(WebKitFrame* frame) {
  return GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(frame), kGenerationKey));
}

bool is_current(const Binding& binding) {
  return !binding.leaving && frame_generation(binding.frame) == binding.generation;
}

void free_binding(gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  bindings().erase(binding->id);
  g_object_unref(binding->frame);
  delete binding;
}

void post_message(JSCValue* body, gpointer data) {
  const auto* binding = static_cast<const Binding*>(data);
  // The bridge speaks in strings; any other body is ignored.
  if (!jsc_value_is_string(body)) return;

  const char* uri = webkit_frame_get_uri(binding->frame);
  if (uri == nullptr || *uri == '\0') return;  // detached, or nothing loaded

  WebKitWebPage* page = webkit_web_process_extension_get_page(g_extension, binding->page_id);
  if (page == nullptr) return;

  GBytes* bytes = jsc_value_to_string_as_bytes(body);
  // The format is kPostMessageType with the body passed in as a ready value.
  GVariant* parameters =
      g_variant_new("(@aysstb)", g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE),
                    uri, binding->origin.c_str(), binding->id, is_current(*binding));
  g_bytes_unref(bytes);
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(native::gtk::ipc_protocol::kPostMessageName, parameters),
      nullptr, nullptr, nullptr);
}

// Called by the document's own pagehide and pageshow listeners (trusted events only).
void mark_leaving(gboolean leaving, gpointer data) {
  auto found = bindings().find(GPOINTER_TO_SIZE(data));
  if (found != bindings().end()) found->second->leaving = leaving;
}

// Installs window.webkit.messageHandlers.ipc in the frame's new window object, frozen and
// read-only, so the page can neither replace the handler nor its method, and marks the document
// as leaving on its first trusted pagehide (and back, should the document be shown again from the
// back-forward cache). The listeners are added before any script of the page, so they run first.
constexpr char kInstall[] = R"JS(
(function (post, mark) {
  'use strict';
  if ('webkit' in window) {
    return false;
  }
  const ipc = Object.freeze({ postMessage: post });
  const messageHandlers = Object.freeze({ ipc: ipc });
  Object.defineProperty(window, 'webkit', { value: Object.freeze({ messageHandlers: messageHandlers }) });
  window.addEventListener('pagehide', function (event) { if (event.isTrusted) mark(true); }, true);
  window.addEventListener('pageshow', function (event) {
    if (event.isTrusted && event.persisted) mark(false);
  }, true);
  return true;
})
)JS";

// In a frame of another origin than the top-level document's: capture is refused at once, as if
// the user had said no.
constexpr char kRefuseCapture[] = R"JS(
(function () {
  'use strict';
  if (typeof MediaDevices !== 'function') return;
  const refuse = function () {
    return Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
  };
  for (const name of ['getUserMedia', 'getDisplayMedia']) {
    if (name in MediaDevices.prototype)
      Object.defineProperty(MediaDevices.prototype, name,
                            { value: refuse, writable: false, configurable: false });
  }
})();
)JS";

std::string document_origin(JSCContext* context) {
  // Read before any script of the document ran: nothing can have replaced `origin` yet.
  JSCValue* value = jsc_context_evaluate(context, "self.origin", -1);
  std::string origin = "null";
  if (value && jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    origin = text;
    g_free(text);
  }
  if (value) g_object_unref(value);
  jsc_context_clear_exception(context);
  return origin;
}

void evaluate_quietly(JSCContext* context, const char* script, gssize length) {
  if (JSCValue* result = jsc_context_evaluate(context, script, length)) g_object_unref(result);
  jsc_context_clear_exception(context);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (world != webkit_script_world_get_default()) return;
  SHELL_TRACE_STEP("document");
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (context == nullptr) return;

  // A new document in this frame: every binding of the frame's earlier documents is stale now.
  const guint64 generation = frame_generation(frame) + 1;
  g_object_set_data(G_OBJECT(frame), kGenerationKey, GSIZE_TO_POINTER(generation));

  auto* binding = new Binding;
  binding->id = g_next_binding++;
  binding->frame = WEBKIT_FRAME(g_object_ref(frame));
  binding->page_id = webkit_web_page_get_id(page);
  binding->generation = generation;
  binding->origin = document_origin(context);
  bindings()[binding->id] = binding;

  if (webkit_frame_is_main_frame(frame)) {
    g_object_set_data_full(G_OBJECT(page), kTopOriginKey, g_strdup(binding->origin.c_str()),
                           g_free);
  } else {
    const char* top = static_cast<const char*>(g_object_get_data(G_OBJECT(page), kTopOriginKey));
    if (top == nullptr || binding->origin != top) evaluate_quietly(context, kRefuseCapture, -1);
  }

  const guint64 id = binding->id;
  JSCValue* post = jsc_value_new_function(context, "postMessage", G_CALLBACK(post_message), binding,
                                          free_binding, G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  JSCValue* mark =
      jsc_value_new_function(context, "mark", G_CALLBACK(mark_leaving), GSIZE_TO_POINTER(id),
                             nullptr, G_TYPE_NONE, 1, G_TYPE_BOOLEAN);
  JSCValue* install = jsc_context_evaluate(context, kInstall, -1);
  JSCValue* installed =
      jsc_value_function_call(install, JSC_TYPE_VALUE, post, JSC_TYPE_VALUE, mark, G_TYPE_NONE);
  if (!jsc_value_is_boolean(installed) || !jsc_value_to_boolean(installed)) {
    g_warning("window.webkit already exists in %s; the ipc handler was not installed",
              webkit_frame_get_uri(frame));
  }
  g_object_unref(installed);
  g_object_unref(install);
  g_object_unref(mark);
  g_object_unref(post);
  jsc_context_clear_exception(context);
  g_object_unref(context);
  SHELL_TRACE_STEP("document-ready");
}

// An answer for the document of a binding: evaluated there while it is still current.
gboolean on_page_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message),
                native::gtk::ipc_protocol::kAnswerMessageName) != 0)
    return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters == nullptr ||
      !g_variant_is_of_type(parameters,
                            G_VARIANT_TYPE(native::gtk::ipc_protocol::kAnswerMessageType)))
    return TRUE;
  guint64 id = 0;
  const char* script = nullptr;
  gsize length = 0;
  g_variant_get_child(parameters, 0, "t", &id);
  GVariant* text = g_variant_get_child_value(parameters, 1);
  script = g_variant_get_string(text, &length);
  auto found = bindings().find(id);
  if (found != bindings().end() && is_current(*found->second)) {
    WebKitFrame* frame = found->second->frame;
    if (JSCContext* context = webkit_frame_get_js_context_for_script_world(
            frame, webkit_script_world_get_default())) {
      evaluate_quietly(context, script, static_cast<gssize>(length));
      g_object_unref(context);
    }
  }
  g_variant_unref(text);
  return TRUE;
}

void on_page_created(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(
    WebKitWebProcessExtension* extension) {
  SHELL_TRACE_STEP("extension");
  g_extension = extension;
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
