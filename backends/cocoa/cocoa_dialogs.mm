// The dialogs a page can bring up: the system's open panel for a file input, shown as the core's
// file-picker model says, and the answer to a camera or microphone request. WebKit on macOS draws
// its own capture prompt, so the core's prompt texts are not used here: its Prompt answer hands
// the question to that prompt.
#include <optional>
#include <string>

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
