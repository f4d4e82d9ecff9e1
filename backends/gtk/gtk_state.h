// Backend state shared by the GTK backend's files; only backends/gtk/ sees these definitions.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "gtk_ref.h"
#include "native/backend.h"

namespace native::gtk {

struct BackendState;

// One window and its webview. The webview's own behaviours keep what they need in the view's
// object data, so nothing of theirs depends on this record, which goes first when the window is
// destroyed.
struct WindowState {
  BackendState* backend = nullptr;
  WindowId id = 0;
  GtkWindow* window = nullptr;  // owned by GTK (the application holds it while it lives)
  WebKitWebView* webview = nullptr;
  WebviewPlan plan;
  bool destroying = false;
};

struct BackendState {
  GtkApplication* app = nullptr;  // held by the backend while it lives
  BackendEvents* events = nullptr;
  AppPlan app_plan;
  std::optional<Menu> menu;  // installed once the application has started
  bool ready_reported = false;
  bool hidden = false;  // the windows were put away by Hide, until the next activation
  int exit_code = 0;
  WindowId next_window_id = 1;
  std::map<WindowId, std::unique_ptr<WindowState>> windows;
  Ref<WebKitWebContext> web_context;
  Ref<WebKitNetworkSession> network_session;
  GNetworkMonitor* network_monitor = nullptr;  // the system's; asked for once a load fails

  // The record of a window the front passed on: one the backend still has (backend.h).
  WindowState& window(WindowId id) { return *windows.at(id); }
  // Reports an event of an open window to the core.
  void report(WindowId id, const WindowEvent& event) {
    if (events && windows.contains(id)) events->on_window_event(id, event);
  }
};

// What every behaviour of one view needs, for as long as the view lives: the view's object data
// holds it, so no handler of the view depends on the window's record, which goes first when the
// window is destroyed.
struct ViewContext {
  BackendState* backend = nullptr;
  WindowId window = 0;
  std::shared_ptr<WebviewDelegate> delegate;
  bool automation = false;
  bool load_failed = false;  // the current load failed (its "finished" is no page that arrived)
};
// nullptr for a view that is not (or no longer) the shell's.
ViewContext* view_context(WebKitWebView* view);

// Evaluates `script` in the view's main frame, answering nothing.
void evaluate_in_view(WebKitWebView* view, const std::string& script);

}  // namespace native::gtk
