// The seam between the core and a platform backend. The core decides; a backend turns decisions
// into native calls and native happenings into the events below. Everything here is used on the
// main thread only, except Backend::post_to_main, the one thread-safe entry.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/http.h"
#include "base/one_shot.h"
#include "base/result.h"
#include "native/menu.h"
#include "native/webview_policy.h"
#include "native/window.h"

namespace native {

using WindowId = uint64_t;

// ---- Webview creation ------------------------------------------------------------------------

struct UserScript {
  std::string source;
  bool main_frame_only = true;  // injected at document start in every case
};

// A scheme request and its one-shot answer. The answer may come later and from any thread; the
// backend marshals it to the main thread. Dropping it leaves the request unanswered.
using SchemeReply = base::OneShot<base::http::Response>;
using SchemeHandler = std::function<void(base::http::Request request, SchemeReply reply)>;

// A message posted by a page to the `ipc` handler: its text body and the URL of the frame that
// posted it (not the top-level URL: an iframe can reach the handler too).
struct PostedMessage {
  std::string body;
  std::string frame_url;
  bool main_frame = false;
};
using MessageHandler = std::function<void(PostedMessage message)>;

using NavigationDecider = std::function<NavigationDecision(const NavigationRequest&)>;

struct WebviewPreferences {
  bool javascript_enabled = true;
  bool tab_focuses_links = true;
  bool picture_in_picture = true;
  bool link_preview = true;
  bool accept_first_mouse = false;
  bool zoom_hotkeys = false;
  bool devtools = false;  // no inspector unless asked
  std::optional<std::string> background_throttling;
};

struct WebviewPlan {
  std::string label;
  std::string url;                  // the page URL
  std::vector<UserScript> scripts;  // in order, after the backend's own `window.ipc` shim
  std::map<std::string, SchemeHandler> schemes;  // "ipc", "shell"
  MessageHandler on_message;                     // the `ipc` message handler
  NavigationDecider decide_navigation;
  bool swallow_file_drops = true;  // the drag-and-drop handler answers "handled"
  std::optional<std::string> user_agent;
  bool incognito = false;
  bool automation = false;  // SHELL_WEBVIEW_AUTOMATION == "true"
  WebviewPreferences preferences;
  // Test builds only: the one certificate the frontend's host may present (a self-signed loopback
  // server). Empty in the shipped program, where certificates are checked as usual.
  std::string trusted_certificate_file;
};

// ---- Events up -------------------------------------------------------------------------------

enum class WindowEventKind {
  Resized,
  Moved,
  CloseRequested,
  Destroyed,
  Focused,
  Unfocused,
  ScaleFactorChanged,
  ThemeChanged,
  DragDrop,
  Created,
};

struct WindowEvent {
  WindowEventKind kind;
  int width = 0, height = 0;  // Resized: new content size
};

enum class AppEventKind { FinishedLaunching, WillTerminate, Reopen };

class BackendEvents {
 public:
  virtual ~BackendEvents() = default;
  // The loop is running and the application has finished launching; reported once.
  virtual void on_ready() = 0;
  virtual void on_window_event(WindowId id, const WindowEvent& event) = 0;
  virtual void on_app_event(AppEventKind kind) = 0;
};

// ---- The backend -----------------------------------------------------------------------------

class Backend {
 public:
  virtual ~Backend() = default;

  // Build time, in this order, on the main thread.
  virtual base::Result<void> create_event_loop() = 0;
  virtual void install_app_delegate(BackendEvents& events) = 0;
  virtual std::optional<std::string> web_engine_version() = 0;
  // Installs `menu` as the application menu, with the Window and Help designations.
  virtual base::Result<void> install_menu(const Menu& menu) = 0;

  // Enters the loop; returns only with the exit status when the loop ends.
  virtual int run() = 0;

  virtual base::Result<WindowId> create_window(const WindowPlan& window,
                                               WebviewPlan webview) = 0;
  // Closes and destroys the window; its Destroyed event follows.
  virtual void destroy_window(WindowId id) = 0;
  virtual void evaluate_script(WindowId id, const std::string& script) = 0;
  // Ends the loop; run() then returns `code`.
  virtual void exit(int code) = 0;
  virtual bool is_main_thread() const = 0;

  // Thread-safe: runs `task` on the main thread, in the loop.
  virtual void post_to_main(std::function<void()> task) = 0;
};

}  // namespace native
