// The dialogs a page can cause on WebKitGTK, shown as the core's models say: the file picker of a
// file input, the page's alert, confirm, prompt and leave-page questions, and the camera and
// microphone prompt. Main thread only.
#pragma once

#include <webkit/webkit.h>

#include "gtk_state.h"

namespace native::gtk {

// Per view: file inputs open the core's file picker; script dialogs show the core's page dialog.
void attach_dialogs(WebKitWebView* view);

// A page's capture request: refused, or asked of the user with the core's prompt, as the core
// decides; the user's answer goes back to the core, which says whether it grants access.
void ask_for_capture(WebKitWebView* view, WebKitUserMediaPermissionRequest* request);

}  // namespace native::gtk
