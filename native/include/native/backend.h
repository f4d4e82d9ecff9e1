// The seam between the core and a platform backend. The core decides; a backend turns decisions
// into native calls, reports what happened, and carries out the core's answers.
//
// The core talks to a backend only through the front, `Backend`: non-virtual calls that hold the
// rules every backend would otherwise repeat (the main thread, windows that are gone) and then hand
// over to the backend's `*_impl` operations. Everything here is used on the main thread only,
// except Backend::post_to_main, Backend::is_main_thread and the scheme replies of native/scheme.h,
// which may be called from any thread.
//
// A backend that needs an `if` about behaviour has found a question the seam lacks: add it here,
// answer it in the core, and let every backend ask. An answer the core gives is a value the backend
// must use: the questions are [[nodiscard]], and the build turns an ignored answer into an error.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http.h"
#include "base/result.h"
#include "native/menu.h"
#include "native/recovery.h"
#include "native/scheme.h"
#include "native/webview_policy.h"
#include "native/window.h"

namespace native {

// ---- The application -------------------------------------------------------------------------

enum class ActivationPolicy {
  Regular,     // a Dock icon and a menu bar
  Accessory,   // no Dock icon; windows may still come to the front
  Prohibited,  // no Dock icon, no windows of its own
};

// How the application presents itself to the system, handed over with the delegate so that no
// backend chooses any of it.
struct AppPlan {
  std::string name;          // the product name, e.g. "Osterlin"
  std::string version;       // e.g. "1.0.0"
  std::string identifier;    // reverse-domain identity, e.g. "app.velquor.mobile"
  std::string package_name;  // names the webview's data folders where the platform asks for a
                             // program name (Linux); must never change
  ActivationPolicy activation_policy = ActivationPolicy::Regular;
  bool activate_at_launch = true;  // take the focus from the active application once launched
  bool secure_restorable_state = true;
  bool automatic_window_tabbing = false;  // the system's window tabs, for the whole application
};

enum class AppEventKind { FinishedLaunching, WillTerminate };

// ---- Webview creation ------------------------------------------------------------------------

struct UserScript {
  std::string source;
  bool main_frame_only = true;  // injected at document start in every case
};

// A message a page posted to the `ipc` message handler.
struct PostedMessage {
  // The posted text; empty when it is over the plan's message limit, or its document was not
  // current: then it was not copied out of the page's process at all.
  std::string body;
  // The posted text's length in bytes, also when `body` is empty.
  std::size_t body_length = 0;
  // The URL of the request of the frame that posted it (not the top-level URL: an iframe can
  // reach the handler too).
  std::string frame_url;
  // The serialised security origin of the document that posted it, e.g. "https://host:port";
  // "null" when the origin is opaque (a sandboxed frame, a data: document). Backends take it from
  // the engine as it was when that document was made, never from what a page script can change.
  std::string security_origin;
  // Whether that document was its frame's current document when it posted (native/document_rule.h):
  // a function of a document that its frame no longer shows is not trusted.
  bool document_current = true;
  // Evaluates a script in the document that posted the message, if it is still its frame's current
  // one; never in another document. Main thread only, at most once; dropping it evaluates nothing.
  base::OneShot<std::string> reply;
};

// The questions a webview asks and the events it reports. The core answers every one of them;
// a backend shows or carries out the answer. Called on the main thread.
class WebviewDelegate {
 public:
  virtual ~WebviewDelegate() = default;

  // Navigations, new windows, responses and downloads.
  [[nodiscard]] virtual PolicyDecision decide_policy(const PolicyRequest& request) = 0;
  // A page asks for camera, microphone or screen capture.
  [[nodiscard]] virtual CaptureDecision decide_capture(const CaptureRequest& request) = 0;
  // The user answered a capture prompt (nullopt: it was closed without an answer).
  [[nodiscard]] virtual bool capture_granted(std::optional<PromptAnswer> answer) = 0;
  // A page asks to lock the pointer.
  [[nodiscard]] virtual bool pointer_lock_allowed() = 0;
  // A file input asks for files.
  [[nodiscard]] virtual FilePicker file_picker(const FilePickerRequest& request) = 0;
  // A page's script asks the user something (alert, confirm, prompt, leaving the page): the
  // dialog to show; the user's answer goes back through page_dialog_result.
  [[nodiscard]] virtual PageDialog page_dialog(const PageDialogRequest& request) = 0;
  // A server or proxy asks for a password, or the engine meets another challenge.
  [[nodiscard]] virtual AuthDecision decide_authentication(const AuthChallenge& challenge) = 0;
  // A press or release of the back or forward button over the view, which the backend kept from
  // the engine: the script to evaluate in the page.
  [[nodiscard]] virtual std::string extra_mouse_button(const MouseButtonReport& report) = 0;
  // A request to one of the plan's schemes.
  virtual void on_scheme_request(SchemeTask task) = 0;
  // A message posted to the `ipc` handler.
  virtual void on_message(PostedMessage message) = 0;
  // The page (or an automation client) asked to close the webview, e.g. by `window.close()`.
  virtual void on_close_requested() = 0;
  // The main frame's load failed before anything of it was shown.
  virtual void on_load_failed(const LoadFailure& failure) = 0;
  // The main frame finished loading `url`.
  virtual void on_load_finished(const std::string& url) = 0;
  // The engine's process behind the page ended; the view shows nothing until it loads again.
  virtual void on_process_ended(ProcessEndKind kind) = 0;
};

struct WebviewPreferences {
  bool javascript_enabled = true;
  bool tab_focuses_links = true;
  bool picture_in_picture = true;
  bool link_preview = true;
  bool accept_first_mouse = false;
  bool zoom_hotkeys = false;
  bool devtools = false;  // no inspector unless asked
  std::optional<std::string> background_throttling;
  // Test builds only: a camera and a microphone that exist without hardware.
  bool mock_capture_devices = false;
};

// Test builds only: the one certificate that the page's host may present (a self-signed loopback
// server). Shipped builds have none and check certificates as usual.
struct TrustedCertificate {
  std::string host;
  std::vector<std::uint8_t> der;
};

struct WebviewPlan {
  std::string url;                            // the page URL
  std::vector<UserScript> scripts;            // in order; the first is the `window.ipc` shim
  std::vector<std::string> schemes;           // "ipc", "shell": their requests go to the delegate
  std::string message_handler;                // "ipc": its messages go to the delegate
  std::size_t message_limit = 0;              // longer posted texts are not copied to the delegate
  std::shared_ptr<WebviewDelegate> delegate;  // lives as long as the webview
  bool swallow_file_drops = true;             // the drag-and-drop handler answers "handled"
  std::optional<std::string> user_agent;
  bool automation = false;  // SHELL_WEBVIEW_AUTOMATION == "true"
  WebviewPreferences preferences;
  std::optional<TrustedCertificate> trusted_certificate;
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
  FullscreenEntered,
  FullscreenLeft,
};

struct WindowEvent {
  WindowEventKind kind;
  Size size;       // Resized: the new content size
  Point position;  // Moved: the content's new top-left corner
};

class BackendEvents {
 public:
  virtual ~BackendEvents() = default;
  // The loop is running and the application has finished launching; reported once.
  virtual void on_ready() = 0;
  virtual void on_app_event(AppEventKind kind) = 0;
  // The user reopened the running application (clicked its Dock icon): whether the system should
  // go on with its own reopen handling.
  [[nodiscard]] virtual bool on_reopen(bool has_visible_windows) = 0;
  // The system asked the application to open these URLs.
  virtual void on_open_urls(const std::vector<std::string>& urls) = 0;
  // The system's network came or went.
  virtual void on_network_changed(bool available) = 0;
  virtual void on_window_event(WindowId id, const WindowEvent& event) = 0;
};

// ---- The backend -----------------------------------------------------------------------------

// The front of the seam: the core calls these non-virtual members, and a backend implements the
// protected `*_impl` operations behind them. Each call
//  - checks the thread: everything but is_main_thread and post_to_main belongs to the main
//    thread, and in builds with debug checks (kChecksThread) a call from another thread is a
//    fatal fault, reported where it happens rather than as a native crash later;
//  - checks the window once, here: the front records the ids create_window hands out and forgets
//    each as soon as the core asks to destroy it or its Destroyed report passes through the front
//    (the events a backend reports reach the core through the front for that reason). A call for
//    a window that is gone, or on its way, is skipped, so a backend's *_impl only ever sees a
//    window it still has and never looks for one that may be gone.
class Backend {
 public:
  // Whether this build checks the thread of the main-thread calls (the test builds do).
#if defined(SHELL_DEBUG_CHECKS)
  static constexpr bool kChecksThread = true;
#else
  static constexpr bool kChecksThread = false;
#endif

  Backend();
  virtual ~Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // Any thread: whether the caller runs on the process's main thread, where the loop must run.
  bool is_main_thread() const {
    return is_main_thread_impl();
  }

  // Build time, in this order, on the main thread.
  [[nodiscard]] base::Result<void> create_event_loop();
  void install_app_delegate(BackendEvents& events, const AppPlan& plan);
  [[nodiscard]] std::optional<std::string> web_engine_version();
  // Installs `menu` as the application menu, with the Window and Help designations.
  [[nodiscard]] base::Result<void> install_menu(const Menu& menu);

  // Enters the loop and reports on_ready once the application has finished launching. Where the
  // platform's loop returns when it ends (GTK), returns the status given to exit(). Where the
  // platform ends the process from inside its loop (AppKit's terminate:), it does not return on
  // that path: the platform exits with status 0 after the WillTerminate report.
  int run();

  [[nodiscard]] base::Result<WindowId> create_window(const WindowPlan& window, WebviewPlan webview);
  // Closes and destroys the window; exactly one Destroyed report follows, now or later. A window
  // that is already gone, or on its way, is left alone.
  void destroy_window(WindowId id);
  // Evaluates `script` in the window's webview; nothing for a window that is gone.
  void evaluate_script(WindowId id, const std::string& script);
  // Loads `url` in the window's webview, as a navigation of its main frame; nothing for a window
  // that is gone.
  void load_url(WindowId id, const std::string& url);
  // Ends the loop; run() then returns `code`. Called from inside a WillTerminate report, where the
  // platform is already ending the process, it does nothing more.
  void exit(int code);

  // Any thread: runs `task` on the main thread, in the loop, after the current task.
  void post_to_main(std::function<void()> task) {
    post_to_main_impl(std::move(task));
  }
  // Main thread: runs `task` there after `delay` (a timer of the loop).
  void post_to_main_after(std::chrono::milliseconds delay, std::function<void()> task);

 protected:
  // What each backend implements. The front has checked the thread, and the window where there is
  // one: `id` is a window the backend created and has not yet reported Destroyed for, and
  // destroy_window_impl is asked at most once per window.
  virtual bool is_main_thread_impl() const = 0;
  virtual base::Result<void> create_event_loop_impl() = 0;
  // `events` is the front's: what the backend reports there passes through it to the core.
  virtual void install_app_delegate_impl(BackendEvents& events, const AppPlan& plan) = 0;
  virtual std::optional<std::string> web_engine_version_impl() = 0;
  virtual base::Result<void> install_menu_impl(const Menu& menu) = 0;
  virtual int run_impl() = 0;
  virtual base::Result<WindowId> create_window_impl(const WindowPlan& window,
                                                    WebviewPlan webview) = 0;
  virtual void destroy_window_impl(WindowId id) = 0;
  virtual void evaluate_script_impl(WindowId id, const std::string& script) = 0;
  virtual void load_url_impl(WindowId id, const std::string& url) = 0;
  virtual void exit_impl(int code) = 0;
  virtual void post_to_main_impl(std::function<void()> task) = 0;
  virtual void post_to_main_after_impl(std::chrono::milliseconds delay,
                                       std::function<void()> task) = 0;

 private:
  class Relay;

  void require_main_thread(std::string_view operation) const;
  bool is_open(WindowId id) const {
    return windows_.contains(id);
  }

  std::unique_ptr<Relay> relay_;  // the events the backend reports, on their way to the core
  std::set<WindowId> windows_;    // created, and neither destroyed nor on their way
};

// The platform's backend; the program links exactly one.
std::unique_ptr<Backend> make_backend();

}  // namespace native
