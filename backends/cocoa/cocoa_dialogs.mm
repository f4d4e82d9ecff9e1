// The dialogs a page can bring up: the system's open panel for a file input, shown as the core's
// file-picker model says, the page's alert, confirm and prompt as the core's page dialog, and the
// answer to a camera or microphone request. WebKit on macOS draws
// its own capture prompt, so the core's prompt texts are not used here: its Prompt answer hands
// the question to that prompt.
#include <optional>
#include <string>
#include <vector>

#include "base/url.h"
#include "cocoa_state.h"

namespace native::cocoa {

void run_file_picker(WebviewDelegate& delegate, WKWebView* view, WKOpenPanelParameters* parameters,
                     void (^completion)(NSArray<NSURL*>* urls)) {
  FilePickerRequest request;
  request.multiple = parameters.allowsMultipleSelection;
  request.directories = parameters.allowsDirectories;
  const FilePicker picker = delegate.file_picker(request);

  // The panel has no cancel button label of its own to set; the system's stands. An open panel
  // shown as a sheet, or on its own since macOS 11, has no title bar: the title goes in the
  // message field at its top, where it is seen, and stays the window's title for accessibility.
  NSOpenPanel* panel = [NSOpenPanel openPanel];
  panel.title = ns(picker.title);
  panel.message = ns(picker.title);
  panel.prompt = ns(picker.accept_label);
  panel.canChooseFiles = YES;
  panel.canChooseDirectories = picker.directories;
  panel.allowsMultipleSelection = picker.multiple;
  void (^finished)(NSModalResponse) = ^(NSModalResponse response) {
    completion(response == NSModalResponseOK ? panel.URLs : nil);
  };
  if (view.window != nil)
    [panel beginSheetModalForWindow:view.window completionHandler:finished];
  else
    [panel beginWithCompletionHandler:finished];
}

void run_page_dialog(WebviewDelegate& delegate, WKWebView* view, WKFrameInfo* frame,
                     PageDialogRequest request, void (^done)(PageDialogResult result)) {
  request.requesting_origin = origin_of(frame.securityOrigin);
  const auto page = base::Url::parse(utf8(view.URL.absoluteString));
  request.top_origin = page ? page->origin() : "null";
  const PageDialog dialog = delegate.page_dialog(request);

  NSAlert* alert = [[NSAlert alloc] init];
  alert.messageText = ns(dialog.title);
  alert.informativeText = ns(dialog.message);
  // NSAlert puts its first button on the right and makes it the default (Return): the default
  // answer's button goes first, the others after it; a Cancel button also answers Escape.
  std::vector<PageDialogAnswer> answers;
  for (int pass = 0; pass < 2; ++pass) {
    for (const PageDialogButton& button : dialog.buttons) {
      if ((button.answer == dialog.default_answer) != (pass == 0)) continue;
      NSButton* added = [alert addButtonWithTitle:ns(button.label)];
      if (pass == 1 && button.answer == PageDialogAnswer::Cancel) added.keyEquivalent = @"\033";
      answers.push_back(button.answer);
    }
  }
  NSTextField* field = nil;
  if (dialog.text_field) {
    field = [[NSTextField alloc] initWithFrame:NSMakeRect(0, 0, 260, 24)];
    field.stringValue = ns(dialog.default_text);
    alert.accessoryView = field;
    [alert layout];
    NSWindow* panel = alert.window;
    panel.initialFirstResponder = field;
  }
  void (^finished)(NSModalResponse) = ^(NSModalResponse response) {
    const NSInteger index = response - NSAlertFirstButtonReturn;
    std::optional<PageDialogAnswer> answer;
    if (index >= 0 && static_cast<std::size_t>(index) < answers.size())
      answer = answers[static_cast<std::size_t>(index)];
    done(page_dialog_result(dialog, answer, field != nil ? utf8(field.stringValue) : ""));
  };
  if (view.window != nil)
    [alert beginSheetModalForWindow:view.window completionHandler:finished];
  else
    finished([alert runModal]);
}

void answer_authentication(WebviewDelegate& delegate, WKWebView* view,
                           NSURLAuthenticationChallenge* challenge,
                           void (^completion)(NSURLSessionAuthChallengeDisposition disposition,
                                              NSURLCredential* credential)) {
  NSURLProtectionSpace* space = challenge.protectionSpace;
  NSString* method = space.authenticationMethod;
  AuthChallenge asked;
  asked.password = [method isEqualToString:NSURLAuthenticationMethodDefault] ||
                   [method isEqualToString:NSURLAuthenticationMethodHTTPBasic] ||
                   [method isEqualToString:NSURLAuthenticationMethodHTTPDigest] ||
                   [method isEqualToString:NSURLAuthenticationMethodHTMLForm] ||
                   [method isEqualToString:NSURLAuthenticationMethodNTLM] ||
                   [method isEqualToString:NSURLAuthenticationMethodNegotiate];
  asked.host = space.host != nil ? utf8(space.host) : "";
  // The port unless it is its protocol's default, as an origin writes it.
  const std::string protocol = space.protocol != nil ? utf8(space.protocol) : "";
  const NSInteger port = space.port;
  if (port > 0 && port <= 65535 && !(protocol == "https" && port == 443) &&
      !(protocol == "http" && port == 80))
    asked.port = static_cast<std::uint16_t>(port);
  asked.realm = space.realm != nil ? utf8(space.realm) : "";
  asked.proxy = space.isProxy;
  asked.retry = challenge.previousFailureCount > 0;
  const AuthDecision decision = delegate.decide_authentication(asked);
  switch (decision.action) {
    case AuthDecision::Action::Default:
      completion(NSURLSessionAuthChallengePerformDefaultHandling, nil);
      return;
    case AuthDecision::Action::Prompt:
      break;
  }

  const AuthPrompt& prompt = decision.prompt;
  NSAlert* alert = [[NSAlert alloc] init];
  alert.messageText = ns(prompt.title);
  alert.informativeText = ns(prompt.message);
  [alert addButtonWithTitle:ns(prompt.accept_label)];  // first: the default, on the right
  NSButton* cancel = [alert addButtonWithTitle:ns(prompt.cancel_label)];
  cancel.keyEquivalent = @"\033";
  NSTextField* user = [[NSTextField alloc] initWithFrame:NSMakeRect(0, 30, 260, 24)];
  user.placeholderString = ns(prompt.user_label);
  NSSecureTextField* password = [[NSSecureTextField alloc] initWithFrame:NSMakeRect(0, 0, 260, 24)];
  password.placeholderString = ns(prompt.password_label);
  NSView* fields = [[NSView alloc] initWithFrame:NSMakeRect(0, 0, 260, 54)];
  [fields addSubview:user];
  [fields addSubview:password];
  alert.accessoryView = fields;
  [alert layout];
  NSWindow* panel = alert.window;
  panel.initialFirstResponder = user;
  void (^finished)(NSModalResponse) = ^(NSModalResponse response) {
    if (response == NSAlertFirstButtonReturn) {
      completion(NSURLSessionAuthChallengeUseCredential,
                 [NSURLCredential credentialWithUser:user.stringValue
                                            password:password.stringValue
                                         persistence:NSURLCredentialPersistenceForSession]);
    } else {
      completion(NSURLSessionAuthChallengeCancelAuthenticationChallenge, nil);
    }
  };
  if (view.window != nil)
    [alert beginSheetModalForWindow:view.window completionHandler:finished];
  else
    finished([alert runModal]);
}

WKPermissionDecision decide_capture(WebviewDelegate& delegate, WKWebView* view, WKFrameInfo* frame,
                                    WKMediaCaptureType type) {
  CaptureRequest request;
  switch (type) {
    case WKMediaCaptureTypeCamera:
      request.video = true;
      break;
    case WKMediaCaptureTypeMicrophone:
      request.audio = true;
      break;
    case WKMediaCaptureTypeCameraAndMicrophone:
      request.audio = true;
      request.video = true;
      break;
  }
  request.requesting_origin = origin_of(frame.securityOrigin);
  const auto page = base::Url::parse(utf8(view.URL.absoluteString));
  request.top_origin = page ? page->origin() : "null";

  switch (delegate.decide_capture(request).action) {
    case CaptureDecision::Action::Deny:
      return WKPermissionDecisionDeny;
    case CaptureDecision::Action::Prompt:
      return WKPermissionDecisionPrompt;
  }
  return WKPermissionDecisionDeny;
}

}  // namespace native::cocoa
