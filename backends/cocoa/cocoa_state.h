// Backend state shared by the macOS backend's files, and the few functions and classes one file of
// this folder hands to another; only backends/cocoa/ sees these definitions. Objective-C++ with
// ARC: the Objective-C members of the structs below are strong references.
#pragma once

#import <AppKit/AppKit.h>
#include <Network/Network.h>
#import <WebKit/WebKit.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "native/backend.h"

namespace native::cocoa {

struct WindowState;

// What a webview's own handling (cocoa_input.mm) needs: the window it reports to and the core's
// delegate, which it keeps alive as long as the view lives.
struct ViewContext {
  struct BackendState* backend = nullptr;
  WindowId window = 0;
  std::shared_ptr<WebviewDelegate> delegate;
  bool swallow_file_drops = true;
  bool accept_first_mouse = false;
};

}  // namespace native::cocoa

// The webview: WKWebView with the shell's own handling of the back and forward mouse buttons, file
// drops from other applications and the first click into an inactive window (cocoa_input.mm).
@interface ShellWebView : WKWebView
- (void)useContext:(const native::cocoa::ViewContext&)context;
@end

namespace native::cocoa {

struct WindowState {
  WindowId window_id = 0;
  NSWindow* window = nil;
  ShellWebView* webview = nil;
  id<NSWindowDelegate> window_delegate = nil;  // the window holds its delegate weakly
  id<WKNavigationDelegate, WKUIDelegate> web_delegate = nil;  // so does the webview
  WebviewPlan plan;
  bool destroyed = false;  // the Destroyed report went up; nothing is reported after it
};

struct BackendState {
  BackendEvents* events = nullptr;
  AppPlan app;
  id<NSApplicationDelegate> app_delegate = nil;  // the application holds its delegate weakly
  bool ready_reported = false;
  bool terminating = false;  // inside applicationWillTerminate: the system ends the process
  int exit_code = 0;
  WindowId next_window_id = 1;
  // The system's network paths, watched once a load has failed (cocoa_webview.mm), and whether the
  // last one could reach the network.
  nw_path_monitor_t network_monitor = nil;
  std::optional<bool> network_available;
  // Windows stay here until a turn of the loop after they closed, so that AppKit and WebKit are
  // out of their own calls before the objects go.
  std::map<WindowId, std::unique_ptr<WindowState>> windows;
};

// ---- Text ------------------------------------------------------------------------------------

// UTF-8 text as a string; text that is not valid UTF-8 becomes the empty string.
inline NSString* ns(std::string_view text) {
  NSString* s = [[NSString alloc] initWithBytes:text.data()
                                         length:text.size()
                                       encoding:NSUTF8StringEncoding];
  return s != nil ? s : @"";
}

// A string as UTF-8; what UTF-8 cannot carry (a lone surrogate) is replaced.
inline std::string utf8(NSString* text) {
  if (text == nil) return {};
  NSData* data = [text dataUsingEncoding:NSUTF8StringEncoding allowLossyConversion:YES];
  if (data.length == 0) return {};
  return std::string(static_cast<const char*>(data.bytes), data.length);
}

// ---- Shared between the files ----------------------------------------------------------------

// The record of a window the front passed on: one the backend still has (native/backend.h).
inline WindowState& window_state(BackendState& state, WindowId window) {
  return *state.windows.at(window);
}

// Reports an event of a window that is still open.
inline void report(BackendState& state, WindowId window, const WindowEvent& event) {
  auto it = state.windows.find(window);
  if (it == state.windows.end() || it->second->destroyed || state.events == nullptr) return;
  state.events->on_window_event(window, event);
}

// The serialised form of an engine security origin ("null" for an opaque one or none).
std::string origin_of(WKSecurityOrigin* origin);

// cocoa_menu.mm: builds `menu` and installs it as the application's main menu, with its Services,
// Window and Help designations.
void install_main_menu(const Menu& menu);

// cocoa_webview.mm: the webview of `window.plan`, with its configuration, preferences and
// delegates, `content` points large. Sets window.webview and window.web_delegate.
void create_webview(BackendState& state, WindowState& window, Size content);
// Takes the view's delegates and message handler off it once its window has closed.
void detach_webview(WindowState& window);
// Loads `url` in the view's main frame; a text that is no URL loads nothing.
void load_page(ShellWebView* view, const std::string& url);
// Stops watching the system's network.
void stop_watching_network(BackendState& state);

// cocoa_bridge.mm: the plan's scheme handlers and message handler, set on the configuration before
// the view is made from it.
void attach_bridge(WKWebViewConfiguration* configuration, const WebviewPlan& plan);
void detach_bridge(WKWebView* view, const WebviewPlan& plan);

// cocoa_window.mm: the window around window.webview, as the plan says, with its delegate; then
// shown as the plan says.
void build_window(BackendState& state, WindowState& window, const WindowPlan& plan);
void show_window(WindowState& window, const WindowPlan& plan);
// Takes the window's delegate, observation and webview handlers off it, once, when it closes (or
// when the backend goes); it is destroyed from then on.
void release_window(WindowState& window);

// cocoa_dialogs.mm: the open panel of a file input, and a capture request's answer.
void run_file_picker(WebviewDelegate& delegate, WKWebView* view, WKOpenPanelParameters* parameters,
                     void (^completion)(NSArray<NSURL*>* urls));
WKPermissionDecision decide_capture(WebviewDelegate& delegate, WKWebView* view, WKFrameInfo* frame,
                                    WKMediaCaptureType type);
// A page's alert, confirm or prompt: the core's page dialog as a sheet on the view's window;
// `done` gets what the page's call returns, once.
void run_page_dialog(WebviewDelegate& delegate, WKWebView* view, WKFrameInfo* frame,
                     PageDialogRequest request, void (^done)(PageDialogResult result));
// A server or proxy asking for a password: the core's prompt as a sheet, answered with the
// credential (for the session) or cancelled; other challenges get WebKit's default handling.
void answer_authentication(WebviewDelegate& delegate, WKWebView* view,
                           NSURLAuthenticationChallenge* challenge,
                           void (^completion)(NSURLSessionAuthChallengeDisposition disposition,
                                              NSURLCredential* credential));

}  // namespace native::cocoa
