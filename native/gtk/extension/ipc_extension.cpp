// Web-process extension: the `ipc` message handler of every frame.
//
// WebKitGTK's own script message handlers do not tell the UI process which frame posted a message,
// yet every frame, iframes included, can reach them. The shell therefore registers no script
// message handler in the page's world; this extension defines `window.webkit.messageHandlers.ipc`
// itself, in every frame, when the frame's window object is cleared (before any script of the
// document runs, the start-up scripts included). Its `postMessage` is a native function bound to
// the frame and to the document it was made for. When called with a string it sends the string,
// the frame's URL and its main-frame flag to the view as one user message; the URL and the flag are
// read here, in native code, at the time of the call, so a page cannot supply or alter them.
//
// A function kept from an earlier document (a parent can hold on to an iframe's function while the
// iframe navigates) posts nothing: it would otherwise speak for whatever document the frame shows
// now. The same holds for a frame that has been detached.
#include <webkit/webkit-web-process-extension.h>

#include "native/gtk/extension/ipc_protocol.h"

namespace {

WebKitWebProcessExtension* g_extension = nullptr;

// What one frame's postMessage function needs; lives as long as that function object.
struct Binding {
  WebKitFrame* frame;  // a reference of our own
  guint64 page_id;
};

void free_binding(gpointer data) {
  auto* binding = static_cast<Binding*>(data);
  g_object_unref(binding->frame);
  delete binding;
}

void post_message(JSCValue* body, gpointer data) {
  const auto* binding = static_cast<const Binding*>(data);
  // The bridge speaks in strings; any other body is ignored.
  if (!jsc_value_is_string(body)) return;

  const char* uri = webkit_frame_get_uri(binding->frame);
  if (uri == nullptr || *uri == '\0') return;  // detached, or nothing loaded

  // The function must belong to the document the frame shows now: the context it runs in (its
  // own realm) must be the frame's current context in this world.
  JSCContext* running = jsc_context_get_current();
  JSCContext* current = webkit_frame_get_js_context_for_script_world(
      binding->frame, webkit_script_world_get_default());
  const bool same_document = running != nullptr && running == current;
  if (current != nullptr) g_object_unref(current);
  if (!same_document) return;

  WebKitWebPage* page = webkit_web_process_extension_get_page(g_extension, binding->page_id);
  if (page == nullptr) return;

  GBytes* bytes = jsc_value_to_string_as_bytes(body);
  GVariant* parameters =
      g_variant_new("(@aysb)", g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE),
                    uri, webkit_frame_is_main_frame(binding->frame));
  g_bytes_unref(bytes);
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(native::gtk::ipc_protocol::kMessageName, parameters), nullptr,
      nullptr, nullptr);
}

// Installs window.webkit.messageHandlers.ipc in the frame's new window object. The objects are
// frozen and the property read-only, so the page can neither replace the handler nor its method.
constexpr char kInstall[] = R"JS(
(function (post) {
  'use strict';
  if ('webkit' in window) {
    return false;
  }
  const ipc = Object.freeze({ postMessage: post });
  const messageHandlers = Object.freeze({ ipc: ipc });
  Object.defineProperty(window, 'webkit', { value: Object.freeze({ messageHandlers: messageHandlers }) });
  return true;
})
)JS";

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  if (world != webkit_script_world_get_default()) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (context == nullptr) return;

  auto* binding = new Binding{WEBKIT_FRAME(g_object_ref(frame)), webkit_web_page_get_id(page)};
  JSCValue* post = jsc_value_new_function(context, "postMessage", G_CALLBACK(post_message), binding,
                                          free_binding, G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  JSCValue* install = jsc_context_evaluate(context, kInstall, -1);
  JSCValue* installed = jsc_value_function_call(install, JSC_TYPE_VALUE, post, G_TYPE_NONE);
  if (!jsc_value_is_boolean(installed) || !jsc_value_to_boolean(installed)) {
    g_warning("window.webkit already exists in %s; the ipc handler was not installed",
              webkit_frame_get_uri(frame));
  }
  g_object_unref(installed);
  g_object_unref(install);
  g_object_unref(post);
  jsc_context_clear_exception(context);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize(
    WebKitWebProcessExtension* extension) {
  g_extension = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
