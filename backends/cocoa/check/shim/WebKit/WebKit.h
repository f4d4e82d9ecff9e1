// The part of the macOS WebKit framework's Objective-C API that the backend uses, written by hand
// for the compile check on Linux: the same class, protocol, method and enumerator names and types
// as the macOS SDK, so that a misspelt method, a wrong argument type or a missing enumerator fails
// here as it would on a Mac. What is newer than the bundle's minimum system (macOS 12) carries the
// release that brought it (SHELL_MACOS, as the SDK's API_AVAILABLE), so that a use outside
// `@available` fails here too; older releases are noted in comments.
#pragma once

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

// Declared ahead because the interfaces refer to one another: WKFrameInfo has a WKWebView
// property, and WKWebView takes a WKFrameInfo in a method.
@class WKWebView;
@class WKFrameInfo;
@class WKNavigation;

// ---- Scripts and messages ----------------------------------------------------------------------

typedef NS_ENUM(NSInteger, WKUserScriptInjectionTime) {
  // Start runs before the page's own scripts, which is what a script defining globals for the page
  // needs; End runs once the document has been parsed, so elements can be found.
  WKUserScriptInjectionTimeAtDocumentStart,
  WKUserScriptInjectionTimeAtDocumentEnd,
};

// Needed here because an initialiser of WKUserScript names the class before its interface appears.
@class WKContentWorld;

@interface WKUserScript : NSObject <NSCopying>
@property(nonatomic, readonly, copy) NSString* source;
// Readonly like the other properties: a script is fixed by its initialiser, and changing one means
// adding a new object.
@property(nonatomic, readonly) WKUserScriptInjectionTime injectionTime;
// The getter attribute renames the message, so bracket syntax must use isForMainFrameOnly; dot
// syntax also takes the property name.
@property(nonatomic, readonly, getter=isForMainFrameOnly) BOOL forMainFrameOnly;
- (instancetype)initWithSource:(NSString*)source
                 injectionTime:(WKUserScriptInjectionTime)injectionTime
              forMainFrameOnly:(BOOL)forMainFrameOnly;
- (instancetype)initWithSource:(NSString*)source
                 injectionTime:(WKUserScriptInjectionTime)injectionTime
              forMainFrameOnly:(BOOL)forMainFrameOnly
                inContentWorld:(WKContentWorld*)contentWorld;  // macOS 11
@end

// macOS 11.
@interface WKContentWorld : NSObject
+ (instancetype)new NS_UNAVAILABLE;
- (instancetype)init NS_UNAVAILABLE;
// The world of the page's own scripts. Code run here shares their global variables.
@property(class, nonatomic, readonly) WKContentWorld* pageWorld;
// Shares the DOM with the page but not its JavaScript globals, so a function defined here cannot
// be called by page scripts.
@property(class, nonatomic, readonly) WKContentWorld* defaultClientWorld;
+ (WKContentWorld*)worldWithName:(NSString*)name;
// Nil for the two predefined worlds, which have no name.
@property(nonatomic, readonly, copy) NSString* name;
@end

@interface WKSecurityOrigin : NSObject
- (instancetype)init NS_UNAVAILABLE;
@property(nonatomic, readonly, copy) NSString* protocol;
@property(nonatomic, readonly, copy) NSString* host;
// Zero when the address uses its scheme's default port, so comparing with 443 fails for an
// ordinary https page.
@property(nonatomic, readonly) NSInteger port;
@end

@interface WKFrameInfo : NSObject <NSCopying>
@property(nonatomic, readonly, getter=isMainFrame) BOOL mainFrame;
@property(nonatomic, readonly, copy) NSURLRequest* request;
// Describes the frame's content, which may come from another origin than the main frame's.
@property(nonatomic, readonly) WKSecurityOrigin* securityOrigin;
// Weak, so it reads as nil once the view has gone.
@property(nonatomic, readonly, weak) WKWebView* webView;
@end

@interface WKScriptMessage : NSObject
@property(nonatomic, readonly, copy) id body;
@property(nonatomic, readonly, weak) WKWebView* webView;
// Subframes can post messages too; this tells which frame sent this one.
@property(nonatomic, readonly, copy) WKFrameInfo* frameInfo;
// The name the handler was registered under, which lets one object serve several names.
@property(nonatomic, readonly, copy) NSString* name;
@property(nonatomic, readonly) WKContentWorld* world;  // macOS 11
@end

@class WKUserContentController;

// The content controller retains its handler. A handler that also owns the web view forms a cycle,
// which lasts until the handler is removed.
@protocol WKScriptMessageHandler <NSObject>
@required
- (void)userContentController:(WKUserContentController*)userContentController
      didReceiveScriptMessage:(WKScriptMessage*)message;
@end

@interface WKUserContentController : NSObject <NSSecureCoding>
@property(nonatomic, readonly, copy) NSArray<WKUserScript*>* userScripts;
- (void)addUserScript:(WKUserScript*)userScript;
- (void)removeAllUserScripts;
- (void)addScriptMessageHandler:(id<WKScriptMessageHandler>)scriptMessageHandler
                           name:(NSString*)name;
- (void)addScriptMessageHandler:(id<WKScriptMessageHandler>)scriptMessageHandler
                   contentWorld:(WKContentWorld*)world
                           name:(NSString*)name;  // macOS 11
- (void)removeScriptMessageHandlerForName:(NSString*)name;
- (void)removeScriptMessageHandlerForName:(NSString*)name
                             contentWorld:(WKContentWorld*)contentWorld;  // macOS 11
- (void)removeAllScriptMessageHandlers;                                   // macOS 11
// A name can be registered once per content world; adding it again raises an exception until it is
// removed. User scripts have no removal one by one: dropping one means removing all and adding the
// rest again.
@end

// ---- URL scheme handlers -----------------------------------------------------------------------

@protocol WKURLSchemeTask <NSObject>
@property(nonatomic, readonly, copy) NSURLRequest* request;
- (void)didReceiveResponse:(NSURLResponse*)response;
- (void)didReceiveData:(NSData*)data;
- (void)didFinish;
- (void)didFailWithError:(NSError*)error;
// The order is fixed: one response, then data in any number of pieces, then didFinish.
// didFailWithError ends the task instead of didFinish, and a message out of order raises an
// exception.
@end

@protocol WKURLSchemeHandler <NSObject>
- (void)webView:(WKWebView*)webView startURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
- (void)webView:(WKWebView*)webView stopURLSchemeTask:(id<WKURLSchemeTask>)urlSchemeTask;
// After the stop call a task must get no further messages, or WebKit raises an exception; a
// handler that replies later has to remember which tasks were stopped.
@end

// ---- Configuration -----------------------------------------------------------------------------

typedef NS_ENUM(NSInteger, WKInactiveSchedulingPolicy) {
  // Numbered from 0, so a zeroed value means Suspend; None, which leaves an inactive page running,
  // is 2.
  WKInactiveSchedulingPolicySuspend,
  WKInactiveSchedulingPolicyThrottle,
  WKInactiveSchedulingPolicyNone,
} SHELL_MACOS(14.0);

@interface WKPreferences : NSObject <NSSecureCoding>
@property(nonatomic) CGFloat minimumFontSize;
@property(nonatomic) BOOL javaScriptCanOpenWindowsAutomatically;
@property(nonatomic, getter=isFraudulentWebsiteWarningEnabled) BOOL fraudulentWebsiteWarningEnabled;
@property(nonatomic) BOOL tabFocusesLinks;
@property(nonatomic, getter=isTextInteractionEnabled) BOOL textInteractionEnabled;  // macOS 11.3
@property(nonatomic, getter=isElementFullscreenEnabled) BOOL elementFullscreenEnabled;  // 12.3
// Using it needs an @available check for macOS 14, just as its enum type does.
@property(nonatomic) WKInactiveSchedulingPolicy inactiveSchedulingPolicy SHELL_MACOS(14.0);
@end

// macOS 10.15.
@interface WKWebpagePreferences : NSObject
@property(nonatomic) BOOL allowsContentJavaScript;  // macOS 11
// Turning allowsContentJavaScript off stops the page's own scripts; scripts the app evaluates
// still run.
@end

@interface WKWebsiteDataStore : NSObject <NSSecureCoding>
+ (WKWebsiteDataStore*)defaultDataStore;
+ (WKWebsiteDataStore*)nonPersistentDataStore;
- (instancetype)init NS_UNAVAILABLE;
// NO for a store from nonPersistentDataStore. That method makes a new store on each call, so views
// that are to share cookies must be given the same object.
@property(nonatomic, readonly, getter=isPersistent) BOOL persistent;
@end

@interface WKWebViewConfiguration : NSObject <NSSecureCoding, NSCopying>
@property(nonatomic, strong) WKUserContentController* userContentController;
@property(nonatomic, strong) WKWebsiteDataStore* websiteDataStore;
@property(nonatomic, strong) WKPreferences* preferences;
// Assigning copies the object, so changes made to the original afterwards do not reach the
// configuration.
@property(nonatomic, copy) WKWebpagePreferences* defaultWebpagePreferences;  // macOS 10.15
// Added to the end of the standard user agent, whereas customUserAgent on the view replaces the
// whole string.
@property(nonatomic, copy) NSString* applicationNameForUserAgent;
@property(nonatomic) BOOL suppressesIncrementalRendering;
- (void)setURLSchemeHandler:(id<WKURLSchemeHandler>)urlSchemeHandler
               forURLScheme:(NSString*)urlScheme;
- (id<WKURLSchemeHandler>)urlSchemeHandlerForURLScheme:(NSString*)urlScheme;
// The web view copies its configuration when it is created, so scheme handlers must be set before
// that. Registering a scheme twice, or one WebKit handles itself, raises an exception.
@end

// ---- Navigation --------------------------------------------------------------------------------

typedef NS_ENUM(NSInteger, WKNavigationType) {
  // Counts from 0 to FormResubmitted at 4; Other is set apart at -1 and covers loads such as those
  // started by loadRequest.
  WKNavigationTypeLinkActivated,
  WKNavigationTypeFormSubmitted,
  WKNavigationTypeBackForward,
  WKNavigationTypeReload,
  WKNavigationTypeFormResubmitted,
  WKNavigationTypeOther = -1,
};

typedef NS_ENUM(NSInteger, WKNavigationActionPolicy) {
  // Cancel is 0 and Allow is 1, so a zeroed policy blocks the navigation.
  WKNavigationActionPolicyCancel,
  WKNavigationActionPolicyAllow,
  WKNavigationActionPolicyDownload,  // macOS 11.3
};

typedef NS_ENUM(NSInteger, WKNavigationResponsePolicy) {
  // The same numbers as the action policy but a separate type, so the two kinds of decision block
  // do not mix.
  WKNavigationResponsePolicyCancel,
  WKNavigationResponsePolicyAllow,
  WKNavigationResponsePolicyDownload,  // macOS 11.3
};

// Has no members here: it serves as a token for telling, by pointer, which load a delegate call is
// about.
@interface WKNavigation : NSObject
@end

@interface WKNavigationAction : NSObject
@property(nonatomic, readonly, copy) WKFrameInfo* sourceFrame;
// Reading mainFrame through a nil target gives NO, the same as for a subframe, so new windows need
// their own nil test.
@property(nonatomic, readonly, copy) WKFrameInfo* targetFrame;  // nil: a new window
@property(nonatomic, readonly) WKNavigationType navigationType;
@property(nonatomic, readonly, copy) NSURLRequest* request;
// YES when the link itself asks for a download, as with the HTML download attribute.
@property(nonatomic, readonly) BOOL shouldPerformDownload;  // macOS 11.3
@property(nonatomic, readonly) NSEventModifierFlags modifierFlags;
@property(nonatomic, readonly) NSInteger buttonNumber;
@end

@interface WKNavigationResponse : NSObject
@property(nonatomic, readonly, getter=isForMainFrame) BOOL forMainFrame;
@property(nonatomic, readonly, copy) NSURLResponse* response;
// If NO, allowing the response cannot display it; Download is the policy that keeps the content.
@property(nonatomic, readonly) BOOL canShowMIMEType;
@end

@protocol WKNavigationDelegate <NSObject>
@optional
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)navigationAction
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler;
- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationResponse:(WKNavigationResponse*)navigationResponse
                      decisionHandler:(void (^)(WKNavigationResponsePolicy))decisionHandler;
- (void)webView:(WKWebView*)webView didStartProvisionalNavigation:(WKNavigation*)navigation;
- (void)webView:(WKWebView*)webView
    didFailProvisionalNavigation:(WKNavigation*)navigation
                       withError:(NSError*)error;
- (void)webView:(WKWebView*)webView didFinishNavigation:(WKNavigation*)navigation;
- (void)webView:(WKWebView*)webView
    didFailNavigation:(WKNavigation*)navigation
            withError:(NSError*)error;
- (void)webView:(WKWebView*)webView
    didReceiveAuthenticationChallenge:(NSURLAuthenticationChallenge*)challenge
                    completionHandler:(void (^)(NSURLSessionAuthChallengeDisposition disposition,
                                                NSURLCredential* credential))completionHandler;
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView;
// Each decision or completion block above must be called exactly once, on every path; WebKit
// raises an exception if one is dropped uncalled. A provisional failure comes before any content
// has arrived, didFailNavigation after the load was committed.
@end

// ---- UI ----------------------------------------------------------------------------------------

@interface WKWindowFeatures : NSObject
@end

// macOS 10.12.
@interface WKOpenPanelParameters : NSObject
@property(nonatomic, readonly) BOOL allowsDirectories;  // macOS 10.13.4
// If NO, the completion block should get at most one URL.
@property(nonatomic, readonly) BOOL allowsMultipleSelection;
@end

// macOS 12.
typedef NS_ENUM(NSInteger, WKMediaCaptureType) {
  // A request for both devices arrives as one value of its own, not as two calls.
  WKMediaCaptureTypeCamera,
  WKMediaCaptureTypeMicrophone,
  WKMediaCaptureTypeCameraAndMicrophone,
};

// macOS 12.
typedef NS_ENUM(NSInteger, WKPermissionDecision) {
  // Prompt, at 0, leaves the question to the user; Grant and Deny answer without asking.
  WKPermissionDecisionPrompt,
  WKPermissionDecisionGrant,
  WKPermissionDecisionDeny,
};

@protocol WKUIDelegate <NSObject>
@optional
- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)navigationAction
                    windowFeatures:(WKWindowFeatures*)windowFeatures;
- (void)webViewDidClose:(WKWebView*)webView;
- (void)webView:(WKWebView*)webView
    runJavaScriptAlertPanelWithMessage:(NSString*)message
                      initiatedByFrame:(WKFrameInfo*)frame
                     completionHandler:(void (^)(void))completionHandler;
- (void)webView:(WKWebView*)webView
    runJavaScriptConfirmPanelWithMessage:(NSString*)message
                        initiatedByFrame:(WKFrameInfo*)frame
                       completionHandler:(void (^)(BOOL result))completionHandler;
- (void)webView:(WKWebView*)webView
    runJavaScriptTextInputPanelWithPrompt:(NSString*)prompt
                              defaultText:(NSString*)defaultText
                         initiatedByFrame:(WKFrameInfo*)frame
                        completionHandler:(void (^)(NSString* result))completionHandler;
- (void)webView:(WKWebView*)webView
    runOpenPanelWithParameters:(WKOpenPanelParameters*)parameters
              initiatedByFrame:(WKFrameInfo*)frame
             completionHandler:(void (^)(NSArray<NSURL*>* URLs))completionHandler;
- (void)webView:(WKWebView*)webView
    requestMediaCapturePermissionForOrigin:(WKSecurityOrigin*)origin
                          initiatedByFrame:(WKFrameInfo*)frame
                                      type:(WKMediaCaptureType)type
                           decisionHandler:(void (^)(WKPermissionDecision decision))decisionHandler;
// A cancelled text prompt or open panel is reported by passing nil. A view returned for a new
// window must be built with the configuration passed in, or WebKit raises an exception.
@end

// ---- The view ----------------------------------------------------------------------------------

@interface WKWebView : NSView
@property(nonatomic, readonly, copy) WKWebViewConfiguration* configuration;
// Weak, like UIDelegate: something else has to own the delegate, or ARC frees it and the calls
// silently stop.
@property(nonatomic, weak) id<WKNavigationDelegate> navigationDelegate;
@property(nonatomic, weak) id<WKUIDelegate> UIDelegate;
- (instancetype)initWithFrame:(CGRect)frame
                configuration:(WKWebViewConfiguration*)configuration NS_DESIGNATED_INITIALIZER;
- (instancetype)initWithCoder:(NSCoder*)coder NS_DESIGNATED_INITIALIZER;
- (WKNavigation*)loadRequest:(NSURLRequest*)request;
- (WKNavigation*)reload;
- (void)stopLoading;
@property(nonatomic, readonly, copy) NSString* title;
// Nil until a first load gives the view an address.
@property(nonatomic, readonly, copy) NSURL* URL;
@property(nonatomic, readonly, getter=isLoading) BOOL loading;
- (void)evaluateJavaScript:(NSString*)javaScriptString
         completionHandler:(void (^)(id result, NSError* error))completionHandler;
- (void)evaluateJavaScript:(NSString*)javaScriptString
                   inFrame:(WKFrameInfo*)frame
            inContentWorld:(WKContentWorld*)contentWorld
         completionHandler:(void (^)(id result, NSError* error))completionHandler;  // macOS 11
// Nil restores the standard user agent.
@property(nonatomic, copy) NSString* customUserAgent;
@property(nonatomic) BOOL allowsLinkPreview;
// Governs the user's pinch gestures; code can set magnification either way.
@property(nonatomic) BOOL allowsMagnification;
@property(nonatomic) CGFloat magnification;
// Zooms by laying the page out again, as a browser's zoom keys do, while magnification scales the
// finished picture. Both are factors, with 1.0 as normal size.
@property(nonatomic) CGFloat pageZoom;  // macOS 11
@property(nonatomic, getter=isInspectable) BOOL inspectable SHELL_MACOS(13.3);
+ (BOOL)handlesURLScheme:(NSString*)urlScheme;
// handlesURLScheme answers YES for built-in schemes such as https, which setURLSchemeHandler
// refuses, so it can be asked before registering.
@end
