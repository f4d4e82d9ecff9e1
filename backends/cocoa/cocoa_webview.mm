// The webview: its configuration (start-up scripts, the default persistent data store,
// preferences), the inspector under automation, and the navigation and UI delegate, which asks the
// core about every navigation, new window and response and carries out its answer, and reports
// the main frame's loads, their failures and the end of the page's process.
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Security/Security.h>
#include <dispatch/dispatch.h>

#include "base/url.h"
#include "cocoa_state.h"
#include "cocoa_tables.h"

namespace {

WKNavigationActionPolicy action_policy(native::PolicyDecision decision) {
  switch (decision) {
    case native::PolicyDecision::Allow:
      return WKNavigationActionPolicyAllow;
    case native::PolicyDecision::Cancel:
      return WKNavigationActionPolicyCancel;
  }
  return WKNavigationActionPolicyCancel;
}

// A response the core lets through is shown by the engine; it never becomes a download.
WKNavigationResponsePolicy response_policy(native::PolicyDecision decision) {
  switch (decision) {
    case native::PolicyDecision::Allow:
      return WKNavigationResponsePolicyAllow;
    case native::PolicyDecision::Cancel:
      return WKNavigationResponsePolicyCancel;
  }
  return WKNavigationResponsePolicyCancel;
}

// Whether the first certificate of the server's chain is the given DER.
bool leaf_certificate_is(SecTrustRef trust, const std::vector<std::uint8_t>& der) {
  if (der.empty()) return false;
  NSArray* chain = CFBridgingRelease(SecTrustCopyCertificateChain(trust));
  if (chain.count == 0) return false;
  SecCertificateRef leaf = (__bridge SecCertificateRef)chain.firstObject;
  NSData* data = CFBridgingRelease(SecCertificateCopyData(leaf));
  return data.length == der.size() && std::memcmp(data.bytes, der.data(), der.size()) == 0;
}

void apply_inactive_scheduling(WKPreferences* preferences,
                               const std::optional<std::string>& setting) {
  if (!setting) return;
  const auto policy = native::cocoa::inactive_scheduling(*setting);
  if (!policy) return;
  if (@available(macOS 14.0, *)) {
    switch (*policy) {
      case native::cocoa::InactiveScheduling::Suspend:
        preferences.inactiveSchedulingPolicy = WKInactiveSchedulingPolicySuspend;
        break;
      case native::cocoa::InactiveScheduling::Throttle:
        preferences.inactiveSchedulingPolicy = WKInactiveSchedulingPolicyThrottle;
        break;
      case native::cocoa::InactiveScheduling::None:
        preferences.inactiveSchedulingPolicy = WKInactiveSchedulingPolicyNone;
        break;
    }
  }
}

// The URL whose load failed, as the error names it.
std::string failing_url(NSError* error, WKWebView* view) {
  id url = error.userInfo[NSURLErrorFailingURLErrorKey];
  if ([url isKindOfClass:[NSURL class]]) return native::cocoa::utf8([url absoluteString]);
  id text = error.userInfo[NSURLErrorFailingURLStringErrorKey];
  if ([text isKindOfClass:[NSString class]]) return native::cocoa::utf8(text);
  return native::cocoa::utf8(view.URL.absoluteString);
}

// Reports when the system's network comes or goes, from the first load that failed on: the core
// then tries again at once. The first path the monitor gives is the state it starts from.
void watch_network(native::cocoa::BackendState& state) {
  if (state.network_monitor != nil) return;
  native::cocoa::BackendState* backend = &state;
  state.network_monitor = nw_path_monitor_create();
  nw_path_monitor_set_queue(state.network_monitor, dispatch_get_main_queue());
  nw_path_monitor_set_update_handler(state.network_monitor, ^(nw_path_t path) {
    const bool available = nw_path_get_status(path) == nw_path_status_satisfied;
    const bool changed = backend->network_available && *backend->network_available != available;
    backend->network_available = available;
    if (changed && backend->events != nullptr) backend->events->on_network_changed(available);
  });
  nw_path_monitor_start(state.network_monitor);
}

}  // namespace

// The navigation and UI delegate of one webview.
@interface ShellWebViewDelegate : NSObject <WKNavigationDelegate, WKUIDelegate>
- (instancetype)initWithState:(native::cocoa::BackendState*)state
                         plan:(const native::WebviewPlan&)plan;
@end

@implementation ShellWebViewDelegate {
  native::cocoa::BackendState* _state;
  std::shared_ptr<native::WebviewDelegate> _delegate;
  std::optional<native::TrustedCertificate> _certificate;
}

- (instancetype)initWithState:(native::cocoa::BackendState*)state
                         plan:(const native::WebviewPlan&)plan {
  if ((self = [super init])) {
    _state = state;
    _delegate = plan.delegate;
    _certificate = plan.trusted_certificate;
  }
  return self;
}

- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationAction:(WKNavigationAction*)action
                    decisionHandler:(void (^)(WKNavigationActionPolicy))decisionHandler {
  native::PolicyRequest request;
  request.kind = native::PolicyKind::Navigation;
  request.url = native::cocoa::utf8(action.request.URL.absoluteString);
  // No target frame: the load would open a new top-level view.
  request.main_frame = action.targetFrame == nil || action.targetFrame.mainFrame;
  request.marked_download = action.shouldPerformDownload;
  decisionHandler(action_policy(_delegate->decide_policy(request)));
}

- (void)webView:(WKWebView*)webView
    decidePolicyForNavigationResponse:(WKNavigationResponse*)navigationResponse
                      decisionHandler:(void (^)(WKNavigationResponsePolicy))decisionHandler {
  NSURLResponse* response = navigationResponse.response;
  native::PolicyRequest request;
  request.kind = native::PolicyKind::Response;
  request.url = native::cocoa::utf8(response.URL.absoluteString);
  request.main_frame = navigationResponse.forMainFrame;
  request.mime_type = native::cocoa::utf8(response.MIMEType);
  request.displayable = navigationResponse.canShowMIMEType;
  decisionHandler(response_policy(_delegate->decide_policy(request)));
}

- (WKWebView*)webView:(WKWebView*)webView
    createWebViewWithConfiguration:(WKWebViewConfiguration*)configuration
               forNavigationAction:(WKNavigationAction*)action
                    windowFeatures:(WKWindowFeatures*)windowFeatures {
  native::PolicyRequest request;
  request.kind = native::PolicyKind::NewWindow;
  request.url = native::cocoa::utf8(action.request.URL.absoluteString);
  // The seam makes no second webview: Cancel refuses the window, and Allow leaves it to the
  // engine's own handling, which with no view given opens none. Both answers end here with no
  // view, so `window.open` returns null and the page stays as it is.
  switch (_delegate->decide_policy(request)) {
    case native::PolicyDecision::Allow:   // the engine's own handling: no view given, none opens
    case native::PolicyDecision::Cancel:  // refused: none opens
      return nil;
  }
  return nil;
}

- (void)webView:(WKWebView*)webView
    didReceiveAuthenticationChallenge:(NSURLAuthenticationChallenge*)challenge
                    completionHandler:(void (^)(NSURLSessionAuthChallengeDisposition,
                                                NSURLCredential*))completionHandler {
  // Test builds only: the loopback hub's own certificate, for its host and nothing else.
  NSURLProtectionSpace* space = challenge.protectionSpace;
  if (_certificate &&
      [space.authenticationMethod isEqualToString:NSURLAuthenticationMethodServerTrust] &&
      native::cocoa::utf8(space.host) == _certificate->host && space.serverTrust != nullptr &&
      leaf_certificate_is(space.serverTrust, _certificate->der)) {
    completionHandler(NSURLSessionAuthChallengeUseCredential,
                      [NSURLCredential credentialForTrust:space.serverTrust]);
    return;
  }
  native::cocoa::answer_authentication(*_delegate, webView, challenge, completionHandler);
}

- (void)webViewDidClose:(WKWebView*)webView {
  _delegate->on_close_requested();
}

// The main frame's load failed before anything of it was committed to the view. (A failure after
// that leaves the part of the page that arrived.)
- (void)webView:(WKWebView*)webView
    didFailProvisionalNavigation:(WKNavigation*)navigation
                       withError:(NSError*)error {
  watch_network(*_state);
  _delegate->on_load_failed(
      {native::cocoa::load_failure_kind(native::cocoa::utf8(error.domain), error.code),
       failing_url(error, webView)});
}

- (void)webView:(WKWebView*)webView didFinishNavigation:(WKNavigation*)navigation {
  _delegate->on_load_finished(native::cocoa::utf8(webView.URL.absoluteString));
}

// WebKit on macOS says that the page's process ended, not why: it may have crashed, run out of
// memory or been ended by the system. So the notice names no cause.
- (void)webViewWebContentProcessDidTerminate:(WKWebView*)webView {
  _delegate->on_process_ended(native::ProcessEndKind::Unknown);
}

- (void)webView:(WKWebView*)webView
    runOpenPanelWithParameters:(WKOpenPanelParameters*)parameters
              initiatedByFrame:(WKFrameInfo*)frame
             completionHandler:(void (^)(NSArray<NSURL*>* URLs))completionHandler {
  native::cocoa::run_file_picker(*_delegate, webView, parameters, completionHandler);
}

- (void)webView:(WKWebView*)webView
    runJavaScriptAlertPanelWithMessage:(NSString*)message
                      initiatedByFrame:(WKFrameInfo*)frame
                     completionHandler:(void (^)(void))completionHandler {
  native::PageDialogRequest request;
  request.kind = native::PageDialogKind::Alert;
  request.message = native::cocoa::utf8(message);
  native::cocoa::run_page_dialog(*_delegate, webView, frame, std::move(request),
                                 ^(native::PageDialogResult) {
                                   completionHandler();
                                 });
}

- (void)webView:(WKWebView*)webView
    runJavaScriptConfirmPanelWithMessage:(NSString*)message
                        initiatedByFrame:(WKFrameInfo*)frame
                       completionHandler:(void (^)(BOOL result))completionHandler {
  native::PageDialogRequest request;
  request.kind = native::PageDialogKind::Confirm;
  request.message = native::cocoa::utf8(message);
  native::cocoa::run_page_dialog(*_delegate, webView, frame, std::move(request),
                                 ^(native::PageDialogResult result) {
                                   completionHandler(result.accepted ? YES : NO);
                                 });
}

- (void)webView:(WKWebView*)webView
    runJavaScriptTextInputPanelWithPrompt:(NSString*)prompt
                              defaultText:(NSString*)defaultText
                         initiatedByFrame:(WKFrameInfo*)frame
                        completionHandler:(void (^)(NSString* result))completionHandler {
  native::PageDialogRequest request;
  request.kind = native::PageDialogKind::Prompt;
  request.message = native::cocoa::utf8(prompt);
  request.default_text = defaultText != nil ? native::cocoa::utf8(defaultText) : "";
  native::cocoa::run_page_dialog(
      *_delegate, webView, frame, std::move(request), ^(native::PageDialogResult result) {
        completionHandler(result.text ? native::cocoa::ns(*result.text) : nil);
      });
}

- (void)webView:(WKWebView*)webView
    requestMediaCapturePermissionForOrigin:(WKSecurityOrigin*)origin
                          initiatedByFrame:(WKFrameInfo*)frame
                                      type:(WKMediaCaptureType)type
                           decisionHandler:
                               (void (^)(WKPermissionDecision decision))decisionHandler {
  decisionHandler(native::cocoa::decide_capture(*_delegate, webView, frame, type));
}

@end

namespace native::cocoa {

void create_webview(BackendState& state, WindowState& window, Size content) {
  const WebviewPlan& plan = window.plan;
  WKWebViewConfiguration* configuration = [[WKWebViewConfiguration alloc] init];
  // Cookies and storage of the hub persist in the default store, under the bundle's identifier.
  configuration.websiteDataStore = [WKWebsiteDataStore defaultDataStore];

  WKUserContentController* content_controller = [[WKUserContentController alloc] init];
  for (const UserScript& script : plan.scripts) {
    [content_controller
        addUserScript:[[WKUserScript alloc] initWithSource:ns(script.source)
                                             injectionTime:WKUserScriptInjectionTimeAtDocumentStart
                                          forMainFrameOnly:script.main_frame_only]];
  }
  configuration.userContentController = content_controller;
  // Schemes and the message handler: cocoa_bridge.mm. WebKit reads them when the view is made.
  attach_bridge(configuration, plan);

  // Preferences. Picture-in-picture, the zoom keys and mock capture devices have no public macOS
  // switch: the engine's defaults stand (no zoom keys, no pinch magnification).
  const WebviewPreferences& preferences = plan.preferences;
  configuration.preferences.tabFocusesLinks = preferences.tab_focuses_links;
  apply_inactive_scheduling(configuration.preferences, preferences.background_throttling);
  WKWebpagePreferences* page = [[WKWebpagePreferences alloc] init];
  page.allowsContentJavaScript = preferences.javascript_enabled;
  configuration.defaultWebpagePreferences = page;

  ShellWebView* view =
      [[ShellWebView alloc] initWithFrame:NSMakeRect(0, 0, content.width, content.height)
                            configuration:configuration];
  // The back and forward buttons, file drops and the first click: cocoa_input.mm.
  [view useContext:ViewContext{&state, window.window_id, plan.delegate, plan.swallow_file_drops,
                               preferences.accept_first_mouse}];
  if (plan.user_agent) view.customUserAgent = ns(*plan.user_agent);
  view.allowsLinkPreview = preferences.link_preview;
  // No inspector unless an automation client drives the view.
  if (@available(macOS 13.3, *)) view.inspectable = plan.automation;

  ShellWebViewDelegate* delegate = [[ShellWebViewDelegate alloc] initWithState:&state plan:plan];
  view.navigationDelegate = delegate;
  view.UIDelegate = delegate;
  window.web_delegate = delegate;
  window.webview = view;
}

void load_page(ShellWebView* view, const std::string& url) {
  NSURL* target = [NSURL URLWithString:ns(url)];
  if (target != nil) [view loadRequest:[NSURLRequest requestWithURL:target]];
}

void stop_watching_network(BackendState& state) {
  if (state.network_monitor == nil) return;
  nw_path_monitor_cancel(state.network_monitor);
  state.network_monitor = nil;
}

void detach_webview(WindowState& window) {
  ShellWebView* view = window.webview;
  if (view == nil) return;
  [view stopLoading];
  view.navigationDelegate = nil;
  view.UIDelegate = nil;
  detach_bridge(view, window.plan);
}

}  // namespace native::cocoa
