// Input the shell takes before the engine sees it: the back and forward mouse buttons (the core
// returns the script that dispatches the page events and takes the history step), files dragged
// in from other applications (reported and answered as handled, so the page sees no drop), and
// the click that activates an inactive window.
#include <cstdint>
#include <string>

#include "cocoa_state.h"
#include "cocoa_tables.h"

namespace {

// A drag of files that started in another application. A drag from inside the page has the view
// as its source and is left to the engine.
bool is_file_drag_from_outside(id<NSDraggingInfo> info) {
  if (info == nil || info.draggingSource != nil) return false;
  return [info.draggingPasteboard canReadObjectForClasses:@[ [NSURL class] ]
                                                  options:@{
                                                    NSPasteboardURLReadingFileURLsOnlyKey : @YES
                                                  }];
}

}  // namespace

@implementation ShellWebView {
  native::cocoa::ViewContext _context;
}

- (void)useContext:(const native::cocoa::ViewContext&)context {
  _context = context;
}

- (BOOL)acceptsFirstMouse:(NSEvent*)event {
  return _context.accept_first_mouse;
}

// ---- Back and forward buttons -----------------------------------------------------------------

// True when the event was a back or forward button, which the view never sees.
- (BOOL)takeHistoryButton:(NSEvent*)event phase:(native::MouseButtonPhase)phase {
  const int button = static_cast<int>(event.buttonNumber);
  if (!native::is_history_button(button) || !_context.delegate) return NO;

  // The pointer in the view's coordinates, from its top-left corner: CSS pixels at the page's zoom,
  // which never changes.
  const NSPoint point = [self convertPoint:event.locationInWindow fromView:nil];
  native::MouseButtonReport report;
  report.phase = phase;
  report.button = button;
  report.time_ms = static_cast<std::uint32_t>(static_cast<std::uint64_t>(event.timestamp * 1000));
  report.x = point.x;
  report.y = self.flipped ? point.y : self.bounds.size.height - point.y;
  const NSUInteger pressed = [NSEvent pressedMouseButtons];
  report.held_other_buttons = static_cast<std::uint32_t>(pressed & 0x7);
  report.modifiers = native::cocoa::mouse_modifiers(event.modifierFlags);
  report.click_count = static_cast<int>(event.clickCount);
  report.pressed_buttons = static_cast<std::uint32_t>(pressed);

  const std::string script = _context.delegate->extra_mouse_button(report);
  if (!script.empty()) [self evaluateJavaScript:native::cocoa::ns(script) completionHandler:nil];
  return YES;
}

- (void)otherMouseDown:(NSEvent*)event {
  if (![self takeHistoryButton:event phase:native::MouseButtonPhase::Press])
    [super otherMouseDown:event];
}

- (void)otherMouseUp:(NSEvent*)event {
  if (![self takeHistoryButton:event phase:native::MouseButtonPhase::Release])
    [super otherMouseUp:event];
}

// ---- Files dropped from other applications ----------------------------------------------------

- (BOOL)swallows:(id<NSDraggingInfo>)info {
  return _context.swallow_file_drops && is_file_drag_from_outside(info);
}

- (void)reportDrag {
  if (_context.backend != nullptr)
    native::cocoa::report(*_context.backend, _context.window, {native::WindowEventKind::DragDrop});
}

// The engine's own drop handling, where it has a method for the step (AppKit treats a missing one
// as "no operation" or "go on").
+ (BOOL)engineHandles:(SEL)step {
  return [WKWebView instancesRespondToSelector:step];
}

- (NSDragOperation)draggingEntered:(id<NSDraggingInfo>)sender {
  if ([self swallows:sender]) {
    [self reportDrag];
    return NSDragOperationCopy;
  }
  if (![ShellWebView engineHandles:_cmd]) return NSDragOperationNone;
  return [super draggingEntered:sender];
}

- (NSDragOperation)draggingUpdated:(id<NSDraggingInfo>)sender {
  if ([self swallows:sender]) {
    [self reportDrag];
    return NSDragOperationCopy;
  }
  if (![ShellWebView engineHandles:_cmd]) return NSDragOperationNone;
  return [super draggingUpdated:sender];
}

- (void)draggingExited:(id<NSDraggingInfo>)sender {
  if ([self swallows:sender]) {
    [self reportDrag];
    return;
  }
  if ([ShellWebView engineHandles:_cmd]) [super draggingExited:sender];
}

- (BOOL)prepareForDragOperation:(id<NSDraggingInfo>)sender {
  if ([self swallows:sender]) return YES;
  if (![ShellWebView engineHandles:_cmd]) return YES;
  return [super prepareForDragOperation:sender];
}

- (BOOL)performDragOperation:(id<NSDraggingInfo>)sender {
  // Taken as a copy: the source keeps its file, and nothing is opened in the view.
  if ([self swallows:sender]) {
    [self reportDrag];
    return YES;
  }
  if (![ShellWebView engineHandles:_cmd]) return NO;
  return [super performDragOperation:sender];
}

- (void)concludeDragOperation:(id<NSDraggingInfo>)sender {
  if ([self swallows:sender]) return;
  if ([ShellWebView engineHandles:_cmd]) [super concludeDragOperation:sender];
}

@end
