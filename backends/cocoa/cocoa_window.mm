// The window around a webview: its style, size and limits from the window plan, and its
// events reported to the core on the main thread. The window never closes itself: a close
// request is reported and refused, and the core closes it through destroy_window.
#include <dispatch/dispatch.h>

#include <cfloat>
#include <cmath>

#include "cocoa_state.h"
#include "cocoa_tables.h"

// A window that may become the key window only when its plan says so.
@interface ShellWindow : NSWindow
@property(nonatomic) BOOL focusable;
@end

@implementation ShellWindow
- (BOOL)canBecomeKeyWindow {
  return self.focusable;
}
@end

namespace {

char appearance_context_tag;
void* const kAppearanceContext = &appearance_context_tag;  // tells our observations from others
NSString* const kAppearanceKey = @"effectiveAppearance";

// The height of the screen that holds the menu bar, whose bottom-left corner is the origin of the
// screen coordinates.
double primary_screen_height() {
  NSScreen* primary = [NSScreen screens].firstObject;
  return primary != nil ? primary.frame.size.height : 0;
}

native::Size size_of(NSSize size) {
  return {size.width, size.height};
}

// AppKit's "no limit" is the largest float; the models' is infinity.
CGFloat appkit_limit(double value) {
  return std::isfinite(value) ? value : FLT_MAX;
}

NSWindowLevel window_level(native::WindowLevel level) {
  switch (level) {
    case native::WindowLevel::Normal:
      return NSNormalWindowLevel;
    case native::WindowLevel::Above:
      return NSFloatingWindowLevel;
    case native::WindowLevel::Below:
      return NSNormalWindowLevel - 1;
  }
  return NSNormalWindowLevel;
}

NSAppearance* appearance_of(native::Theme theme) {
  switch (theme) {
    case native::Theme::Light:
      return [NSAppearance appearanceNamed:NSAppearanceNameAqua];
    case native::Theme::Dark:
      return [NSAppearance appearanceNamed:NSAppearanceNameDarkAqua];
  }
  return nil;
}

// The window's frame after a content-size limit, keeping its top edge where it was.
void apply_limit(NSWindow* window, const native::FrameLimit& limit) {
  if (!limit.new_frame_size) return;
  const NSRect frame = window.frame;
  const native::Rect moved = native::resize_keeping_top(
      {frame.origin.x, frame.origin.y, frame.size.width, frame.size.height}, *limit.new_frame_size,
      native::YAxis::Up);
  [window setFrame:NSMakeRect(moved.x, moved.y, moved.width, moved.height) display:NO];
}

void apply_size_limits(NSWindow* window, const native::WindowPlan& plan) {
  if (plan.min_content_size) {
    const NSRect frame = window.frame;
    const native::FrameLimit limit =
        native::min_frame_limit(*plan.min_content_size, size_of(frame.size),
                                size_of([window contentRectForFrameRect:frame].size));
    window.minSize =
        NSMakeSize(appkit_limit(limit.frame_limit.width), appkit_limit(limit.frame_limit.height));
    apply_limit(window, limit);
  }
  if (plan.max_content_size) {
    const NSRect frame = window.frame;
    const native::FrameLimit limit =
        native::max_frame_limit(*plan.max_content_size, size_of(frame.size),
                                size_of([window contentRectForFrameRect:frame].size));
    window.maxSize =
        NSMakeSize(appkit_limit(limit.frame_limit.width), appkit_limit(limit.frame_limit.height));
    apply_limit(window, limit);
  }
}

}  // namespace

// Reports the window's events. Every callback comes on the main thread, except possibly the
// appearance observation, which is forwarded there.
@interface ShellWindowDelegate : NSObject <NSWindowDelegate>
- (instancetype)initWithState:(native::cocoa::BackendState*)state window:(native::WindowId)window;
- (void)observe:(NSWindow*)window;
- (void)stopObserving:(NSWindow*)window;
@end

@implementation ShellWindowDelegate {
  native::cocoa::BackendState* _state;
  native::WindowId _id;
}

- (instancetype)initWithState:(native::cocoa::BackendState*)state window:(native::WindowId)window {
  if ((self = [super init])) {
    _state = state;
    _id = window;
  }
  return self;
}

- (void)report:(native::WindowEventKind)kind {
  native::cocoa::report(*_state, _id, {kind});
}

- (BOOL)windowShouldClose:(NSWindow*)sender {
  // The core's close rule decides; it closes the window itself (destroy_window).
  [self report:native::WindowEventKind::CloseRequested];
  return NO;
}

- (void)windowWillClose:(NSNotification*)notification {
  native::cocoa::BackendState* state = _state;
  const native::WindowId window_id = _id;
  auto it = state->windows.find(window_id);
  if (it == state->windows.end() || it->second->destroyed) return;
  native::cocoa::release_window(*it->second);
  if (state->events != nullptr)
    state->events->on_window_event(window_id, {native::WindowEventKind::Destroyed});
  // AppKit is still inside -close: the window, its view and this delegate go on a later turn.
  dispatch_async(dispatch_get_main_queue(), ^{
    state->windows.erase(window_id);
  });
}

- (void)windowDidResize:(NSNotification*)notification {
  NSWindow* window = notification.object;
  const NSSize content = [window contentRectForFrameRect:window.frame].size;
  native::cocoa::report(*_state, _id,
                        {native::WindowEventKind::Resized, size_of(content), native::Point{}});
}

- (void)windowDidMove:(NSNotification*)notification {
  NSWindow* window = notification.object;
  const NSRect content = [window contentRectForFrameRect:window.frame];
  const native::Point top_left{
      content.origin.x,
      native::cocoa::flipped_y(content.origin.y, content.size.height, primary_screen_height())};
  native::cocoa::report(*_state, _id, {native::WindowEventKind::Moved, native::Size{}, top_left});
}

- (void)windowDidBecomeKey:(NSNotification*)notification {
  [self report:native::WindowEventKind::Focused];
}

- (void)windowDidResignKey:(NSNotification*)notification {
  [self report:native::WindowEventKind::Unfocused];
}

- (void)windowDidChangeBackingProperties:(NSNotification*)notification {
  // Also sent for a change of colour space alone, which is no change of scale.
  NSWindow* window = notification.object;
  NSNumber* old_scale = notification.userInfo[NSBackingPropertyOldScaleFactorKey];
  if (old_scale != nil && old_scale.doubleValue == window.backingScaleFactor) return;
  [self report:native::WindowEventKind::ScaleFactorChanged];
}

- (void)windowDidEnterFullScreen:(NSNotification*)notification {
  [self report:native::WindowEventKind::FullscreenEntered];
}

- (void)windowDidExitFullScreen:(NSNotification*)notification {
  [self report:native::WindowEventKind::FullscreenLeft];
}

- (void)observe:(NSWindow*)window {
  [window addObserver:self
           forKeyPath:kAppearanceKey
              options:NSKeyValueObservingOptionNew
              context:kAppearanceContext];
}

- (void)stopObserving:(NSWindow*)window {
  [window removeObserver:self forKeyPath:kAppearanceKey context:kAppearanceContext];
}

- (void)observeValueForKeyPath:(NSString*)keyPath
                      ofObject:(id)object
                        change:(NSDictionary<NSKeyValueChangeKey, id>*)change
                       context:(void*)context {
  if (context != kAppearanceContext) {
    [super observeValueForKeyPath:keyPath ofObject:object change:change context:context];
    return;
  }
  if ([NSThread isMainThread]) {
    [self report:native::WindowEventKind::ThemeChanged];
    return;
  }
  native::cocoa::BackendState* state = _state;
  const native::WindowId window_id = _id;
  dispatch_async(dispatch_get_main_queue(), ^{
    native::cocoa::report(*state, window_id, {native::WindowEventKind::ThemeChanged});
  });
}

@end

namespace native::cocoa {

void build_window(BackendState& state, WindowState& window, const WindowPlan& plan) {
  // The content rectangle: at the plan's position (top-left, from the top-left of the primary
  // screen), or anywhere until it is centred below.
  NSRect content = NSMakeRect(0, 0, plan.content_size.width, plan.content_size.height);
  if (plan.position) {
    content.origin.x = plan.position->x;
    content.origin.y =
        flipped_y(plan.position->y, plan.content_size.height, primary_screen_height());
  }

  ShellWindow* win = [[ShellWindow alloc]
      initWithContentRect:content
                styleMask:static_cast<NSWindowStyleMask>(style_mask(plan.style))
                  backing:NSBackingStoreBuffered
                    defer:NO];
  window.window = win;
  win.focusable = plan.focusable;
  win.releasedWhenClosed = NO;  // the backend owns the window and releases it after it closed
  win.title = ns(plan.title);
  win.acceptsMouseMovedEvents = YES;

  win.titlebarAppearsTransparent = plan.title_bar_transparent;
  if (plan.title_hidden) win.titleVisibility = NSWindowTitleHidden;
  win.level = window_level(plan.level);
  if (plan.content_protected) win.sharingType = NSWindowSharingNone;
  if (!plan.zoom_button_enabled) [[win standardWindowButton:NSWindowZoomButton] setEnabled:NO];

  if (plan.tabbing_identifier) win.tabbingIdentifier = ns(*plan.tabbing_identifier);
  if (!plan.shadow) win.hasShadow = NO;
  if (!plan.position) [win center];

  win.contentView = window.webview;
  [win makeFirstResponder:window.webview];

  if (plan.transparent) {
    win.opaque = NO;
    win.backgroundColor = [NSColor clearColor];
  }
  if (plan.background_color) {
    const Color& c = *plan.background_color;
    win.backgroundColor = [NSColor colorWithSRGBRed:c.r / 255.0
                                              green:c.g / 255.0
                                               blue:c.b / 255.0
                                              alpha:c.a / 255.0];
  }
  apply_size_limits(win, plan);
  [win registerForDraggedTypes:@[ NSPasteboardTypeFileURL ]];
  // Without a theme of its own the window follows the application's appearance, as AppKit does.
  if (plan.theme) win.appearance = appearance_of(*plan.theme);

  ShellWindowDelegate* delegate = [[ShellWindowDelegate alloc] initWithState:&state
                                                                      window:window.window_id];
  window.window_delegate = delegate;
  win.delegate = delegate;
  [delegate observe:win];
  if (plan.visible_on_all_workspaces)
    win.collectionBehavior = win.collectionBehavior | NSWindowCollectionBehaviorCanJoinAllSpaces;
}

void release_window(WindowState& window) {
  if (window.destroyed) return;
  window.destroyed = true;
  [static_cast<ShellWindowDelegate*>(window.window_delegate) stopObserving:window.window];
  window.window.delegate = nil;
  detach_webview(window);
}

void show_window(WindowState& window, const WindowPlan& plan) {
  NSWindow* win = window.window;
  if (!plan.visible) return;
  if (plan.focus)
    [win makeKeyAndOrderFront:nil];
  else
    [win orderFront:nil];
  if (plan.maximized && !win.zoomed) [win zoom:nil];
  if (plan.fullscreen) [win toggleFullScreen:nil];
}

}  // namespace native::cocoa
