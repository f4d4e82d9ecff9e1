// The macOS backend: AppKit + WebKit. The application, its delegate and loop, the windows'
// registry, post_to_main and make_backend; each concern of a window lives in a file of its own
// beside this one, as in the Linux backend.
#include <dispatch/dispatch.h>
#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cocoa_state.h"

namespace {

NSApplicationActivationPolicy activation_policy(native::ActivationPolicy policy) {
  switch (policy) {
    case native::ActivationPolicy::Regular:
      return NSApplicationActivationPolicyRegular;
    case native::ActivationPolicy::Accessory:
      return NSApplicationActivationPolicyAccessory;
    case native::ActivationPolicy::Prohibited:
      return NSApplicationActivationPolicyProhibited;
  }
  return NSApplicationActivationPolicyRegular;
}

// Takes the focus from the active application.
void activate_application() {
  if (@available(macOS 14.0, *)) {
    [NSApp activate];
  } else {
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
    [NSApp activateIgnoringOtherApps:YES];
#pragma clang diagnostic pop
  }
}

}  // namespace

// The application's delegate: carries out the application plan and reports the application's
// events to the core.
@interface ShellAppDelegate : NSObject <NSApplicationDelegate>
- (instancetype)initWithState:(native::cocoa::BackendState*)state;
@end

@implementation ShellAppDelegate {
  native::cocoa::BackendState* _state;
}

- (instancetype)initWithState:(native::cocoa::BackendState*)state {
  if ((self = [super init])) _state = state;
  return self;
}

- (void)applicationDidFinishLaunching:(NSNotification*)notification {
  native::cocoa::BackendState& state = *_state;
  [NSApp setActivationPolicy:activation_policy(state.app.activation_policy)];
  for (NSWindow* window in NSApp.windows) {
    if (window.visible) [window makeKeyAndOrderFront:nil];
  }
  if (state.app.activate_at_launch) activate_application();
  if (state.ready_reported) return;
  state.ready_reported = true;
  state.events->on_app_event(native::AppEventKind::FinishedLaunching);
  state.events->on_ready();
}

- (void)applicationWillTerminate:(NSNotification*)notification {
  // terminate: ends the process with status 0 once this returns; exit() has nothing left to do.
  _state->terminating = true;
  _state->events->on_app_event(native::AppEventKind::WillTerminate);
}

- (BOOL)applicationShouldHandleReopen:(NSApplication*)sender hasVisibleWindows:(BOOL)flag {
  return _state->events->on_reopen(flag);
}

- (BOOL)applicationSupportsSecureRestorableState:(NSApplication*)app {
  return _state->app.secure_restorable_state;
}

- (void)application:(NSApplication*)application openURLs:(NSArray<NSURL*>*)urls {
  std::vector<std::string> texts;
  texts.reserve(urls.count);
  for (NSURL* url in urls) texts.push_back(native::cocoa::utf8(url.absoluteString));
  _state->events->on_open_urls(texts);
}

@end

namespace native::cocoa {
namespace {

class CocoaBackend final : public Backend {
 public:
  ~CocoaBackend() override {
    // The core is gone by now: nothing is reported any more.
    s_.events = nullptr;
    for (auto& entry : s_.windows) release_window(*entry.second);
    s_.windows.clear();
    stop_watching_network(s_);
    if (NSApp != nil && NSApp.delegate == s_.app_delegate) NSApp.delegate = nil;
  }

  bool is_main_thread_impl() const override { return pthread_main_np() != 0; }

  base::Result<void> create_event_loop_impl() override {
    if (!is_main_thread_impl())
      return base::make_err("the application must be created on the process's main thread");
    [NSApplication sharedApplication];
    return {};
  }

  void install_app_delegate_impl(BackendEvents& events, const AppPlan& plan) override {
    s_.events = &events;
    s_.app = plan;
    ShellAppDelegate* delegate = [[ShellAppDelegate alloc] initWithState:&s_];
    s_.app_delegate = delegate;
    NSApp.delegate = delegate;
    // The system's window tabs are the application's switch, set before any window exists (and
    // before the menu, to which AppKit adds the tab commands when they are on).
    NSWindow.allowsAutomaticWindowTabbing = plan.automatic_window_tabbing;
  }

  std::optional<std::string> web_engine_version_impl() override {
    NSBundle* engine = [NSBundle bundleWithIdentifier:@"com.apple.WebKit"];
    id version = [engine objectForInfoDictionaryKey:@"CFBundleVersion"];
    if (![version isKindOfClass:[NSString class]]) return std::nullopt;
    return utf8(static_cast<NSString*>(version));
  }

  base::Result<void> install_menu_impl(const Menu& menu) override {
    install_main_menu(menu);
    return {};
  }

  int run_impl() override {
    [NSApp run];
    return s_.exit_code;
  }

  base::Result<WindowId> create_window_impl(const WindowPlan& plan, WebviewPlan webview) override {
    if (!webview.delegate) return base::make_err("the webview plan has no delegate");
    if ([NSURL URLWithString:ns(webview.url)] == nil)
      return base::make_err("the webview cannot load the page URL " + webview.url);

    auto owned = std::make_unique<WindowState>();
    WindowState& window = *owned;
    window.window_id = s_.next_window_id++;
    window.plan = std::move(webview);
    s_.windows.emplace(window.window_id, std::move(owned));

    // The webview: cocoa_webview.mm (with the bridge of cocoa_bridge.mm); the window
    // around it, its size, limits and events: cocoa_window.mm.
    create_webview(s_, window, plan.content_size);
    build_window(s_, window, plan);
    report(s_, window.window_id, {WindowEventKind::Created});
    show_window(window, plan);
    load_page(window.webview, window.plan.url);
    return window.window_id;
  }

  void destroy_window_impl(WindowId window) override {
    // close, not performClose:, which would ask windowShouldClose: again. windowWillClose: follows
    // at once and reports Destroyed (cocoa_window.mm).
    [window_state(s_, window).window close];
  }

  void evaluate_script_impl(WindowId window, const std::string& script) override {
    [window_state(s_, window).webview evaluateJavaScript:ns(script) completionHandler:nil];
  }

  void load_url_impl(WindowId window, const std::string& url) override {
    load_page(window_state(s_, window).webview, url);
  }

  void exit_impl(int code) override {
    if (s_.terminating) return;
    s_.exit_code = code;
    [NSApp stop:nil];
    // stop: takes effect once the loop has handled an event; this one wakes it up when exit is
    // called from a dispatched task rather than from an event.
    NSEvent* wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                       location:NSZeroPoint
                                  modifierFlags:0
                                      timestamp:0
                                   windowNumber:0
                                        context:nil
                                        subtype:0
                                          data1:0
                                          data2:0];
    [NSApp postEvent:wake atStart:YES];
  }

  void post_to_main_impl(std::function<void()> task) override {
    // A block copies what it captures as const; the task is moved into a heap object instead,
    // owned by the block and released after the one run.
    auto* heap = new std::function<void()>(std::move(task));
    dispatch_async(dispatch_get_main_queue(), ^{
      std::unique_ptr<std::function<void()>> owned(heap);
      (*owned)();
    });
  }

  void post_to_main_after_impl(std::chrono::milliseconds delay,
                               std::function<void()> task) override {
    auto* heap = new std::function<void()>(std::move(task));
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count();
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<std::int64_t>(nanoseconds)),
                   dispatch_get_main_queue(), ^{
                     std::unique_ptr<std::function<void()>> owned(heap);
                     (*owned)();
                   });
  }

 private:
  BackendState s_;
};

}  // namespace
}  // namespace native::cocoa

std::unique_ptr<native::Backend> native::make_backend() {
  return std::make_unique<native::cocoa::CocoaBackend>();
}
