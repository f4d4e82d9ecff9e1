// Backend state shared by the GTK backend's files; only native/gtk/ sees these definitions.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "native/backend.h"

namespace native::gtk {

struct WindowState {
  WindowId id = 0;
  GtkWindow* window = nullptr;    // owned by GTK (the application holds it while it lives)
  WebKitWebView* webview = nullptr;
  WebviewPlan plan;               // handlers live as long as the webview
  bool destroying = false;
};

struct BackendState {
  GtkApplication* app = nullptr;
  BackendEvents* events = nullptr;
  std::thread::id main_thread;
  std::optional<Menu> menu;         // installed once the application has started
  bool ready_reported = false;
  int exit_code = 0;
  WindowId next_window_id = 1;
  std::map<WindowId, std::unique_ptr<WindowState>> windows;
  WebKitWebContext* web_context = nullptr;
  WebKitNetworkSession* network_session = nullptr;
};

}  // namespace native::gtk
