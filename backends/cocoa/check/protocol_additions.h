// Methods of AppKit's delegate protocols that the macOS SDK declares and GNUstep 0.29's headers
// lack, for the delegate check (delegate_check.py), which reads this file as text beside the
// headers; nothing includes it. Each with the release that brought it.
@protocol NSApplicationDelegate
- (void)application:(NSApplication*)application openURLs:(NSArray<NSURL*>*)urls;  // macOS 10.13
- (BOOL)applicationSupportsSecureRestorableState:(NSApplication*)app;             // macOS 12
@end

@protocol NSWindowDelegate
- (void)windowDidChangeBackingProperties:(NSNotification*)notification;  // macOS 10.7
- (void)windowDidEnterFullScreen:(NSNotification*)notification;          // macOS 10.7
- (void)windowDidExitFullScreen:(NSNotification*)notification;           // macOS 10.7
@end
