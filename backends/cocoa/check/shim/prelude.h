// Force-included before every file of the compile check. GNUstep 0.29's AppKit and Foundation are
// an older picture of the macOS SDK: this prelude declares, with the SDK's own names and
// signatures, what the backend uses that they lack or spell differently, and puts back the SDK's
// global declarations that the backend's own names could collide with. Nothing here is compiled
// into the shell.
#pragma once

// ---- Language: as the SDK defines them -------------------------------------------------------

#import <objc/objc.h>
#undef nil
#define nil nullptr
// So that @YES and @NO box as they do with the SDK.
#undef YES
#undef NO
#define YES __objc_yes
#define NO __objc_no

// The macOS release that brought a declaration, as the SDK's API_AVAILABLE(macos(...)) marks it:
// under the check's macOS target, a use outside `@available` on an older minimum system fails.
#define SHELL_MACOS(version) __attribute__((availability(macos, introduced = version)))

#include <CoreFoundation/CoreFoundation.h>
#include <pthread.h>

extern "C" int pthread_main_np(void);

// ---- Global names of the SDK that collide with careless C++ ----------------------------------

// MacTypes.h, which AppKit includes through ApplicationServices: `Size`, `Point` and `Rect` at
// global scope. An unqualified use of the models' types outside namespace native is ambiguous on a
// Mac, and is made so here.
typedef long Size;
struct Point {
  short v;
  short h;
};
struct Rect {
  short top;
  short left;
  short bottom;
  short right;
};

// AssertMacros.h: without __ASSERT_MACROS_DEFINE_VERSIONS_WITHOUT_UNDERSCORES=0 (the backend's
// target defines it) these function-like macros break any call of a function of the same name.
#ifndef __ASSERT_MACROS_DEFINE_VERSIONS_WITHOUT_UNDERSCORES
#define __ASSERT_MACROS_DEFINE_VERSIONS_WITHOUT_UNDERSCORES 1
#endif
#if __ASSERT_MACROS_DEFINE_VERSIONS_WITHOUT_UNDERSCORES
#define check(assertion) ((void)(assertion))
#define verify(assertion) ((void)(assertion))
#define require(assertion, exceptionLabel) ((void)(assertion))
#endif

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

// ---- CoreGraphics names -------------------------------------------------------------------------

typedef NSRect CGRect;
typedef NSPoint CGPoint;
typedef NSSize CGSize;

// ---- Foundation ---------------------------------------------------------------------------------

inline id CFBridgingRelease(CFTypeRef __attribute__((cf_consumed)) X) {
  return (__bridge_transfer id)X;
}

typedef NSString* NSKeyValueChangeKey;

// NSURLSession.h (GNUstep builds it only with its own networking).
typedef NS_ENUM(NSInteger, NSURLSessionAuthChallengeDisposition) {
  NSURLSessionAuthChallengeUseCredential = 0,
  NSURLSessionAuthChallengePerformDefaultHandling = 1,
  NSURLSessionAuthChallengeCancelAuthenticationChallenge = 2,
  NSURLSessionAuthChallengeRejectProtectionSpace = 3,
};

typedef struct __SecTrust* SecTrustRef;

@interface NSURLProtectionSpace (ShellCheck)
@property(readonly) SecTrustRef serverTrust;
@end

@interface NSURLCredential (ShellCheck)
+ (NSURLCredential*)credentialForTrust:(SecTrustRef)trust;
@end

@interface NSObject (ShellCheckKeyValueObserving)
- (void)removeObserver:(NSObject*)observer forKeyPath:(NSString*)keyPath context:(void*)context;
@end

// ---- AppKit -------------------------------------------------------------------------------------

typedef NSInteger NSWindowLevel;

// The names macOS 10.12 gave to older constants.
#define NSEventTypeApplicationDefined NSApplicationDefined
#define NSBitmapFormatAlphaNonpremultiplied NSAlphaNonpremultipliedBitmapFormat

typedef NS_ENUM(NSInteger, NSWindowTitleVisibility) {
  NSWindowTitleVisible = 0,
  NSWindowTitleHidden = 1,
};

typedef NS_ENUM(NSUInteger, NSWindowSharingType) {
  NSWindowSharingNone = 0,
  NSWindowSharingReadOnly = 1,
};

extern NSString* const NSBackingPropertyOldScaleFactorKey;
extern NSString* const NSPasteboardURLReadingFileURLsOnlyKey;
extern NSString* const NSPasteboardTypeFileURL;

@interface NSApplication (ShellCheck)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
- (void)activate SHELL_MACOS(14.0);
@property(strong) NSMenu* helpMenu;
@end

@interface NSAlert (ShellCheck)
- (void)beginSheetModalForWindow:(NSWindow*)sheetWindow
               completionHandler:(void (^)(NSModalResponse returnCode))handler;  // macOS 10.9
@property(strong) NSView* accessoryView;
- (void)layout;
@end

@interface NSTextField (ShellCheck)
@property(copy) NSString* placeholderString;  // macOS 10.10
@end

@interface NSMenu (ShellCheck)
@property BOOL automaticallyInsertsWritingToolsItems SHELL_MACOS(15.2);
@end

@interface NSMenuItem (ShellCheck)
+ (NSMenuItem*)separatorItem;
@end

@interface NSWindow (ShellCheck)
@property(readonly, getter=isVisible) BOOL visible;
@property(readonly, getter=isZoomed) BOOL zoomed;
@property BOOL titlebarAppearsTransparent;
@property NSWindowTitleVisibility titleVisibility;
@property NSWindowSharingType sharingType;
@property(class) BOOL allowsAutomaticWindowTabbing;
@property(copy) NSString* tabbingIdentifier;
@property(strong) NSAppearance* appearance;
- (void)toggleFullScreen:(id)sender;
@end

// The undo actions, which GNUstep declares only on a movie view.
@interface NSResponder (ShellCheckUndo)
- (void)undo:(id)sender;
- (void)redo:(id)sender;
@end

@interface NSView (ShellCheck)
@property(readonly, getter=isFlipped) BOOL flipped;
@end

@interface NSPasteboard (ShellCheck)
- (BOOL)canReadObjectForClasses:(NSArray<Class>*)classArray
                        options:(NSDictionary<NSString*, id>*)options;
@end
