// Input the shell takes from the webview on WebKitGTK: the back and forward mouse buttons (their
// page events and history steps come from the core) and files dragged in from other programs (taken
// and reported, never shown to the page, when the plan says so). Main thread only.
#pragma once

#include <webkit/webkit.h>

#include "gtk_state.h"

namespace native::gtk {

// Per view, before it is put in its window: the extra buttons always, the drop handling when
// `plan.swallow_file_drops` (taken on the window the view is put in, once it is realized).
void attach_input(WebKitWebView* view, const WebviewPlan& plan);

}  // namespace native::gtk
