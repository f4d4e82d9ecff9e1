// The webview on WebKitGTK: the engine's web context and network session (made once, before the
// first view), the view itself with the plan's scripts and preferences, and the core's answers to
// its navigations, new windows, responses, downloads, permission requests and automation. The
// bridge, input and dialogs attach themselves from their own files. Main thread only.
#pragma once

#include <webkit/webkit.h>

#include "base/result.h"
#include "gtk_state.h"

namespace native::gtk {

// Makes the view of `window.plan` (the engine first, on the first call), with every behaviour
// attached; it loads nothing yet. Fails when the engine cannot be set up (the shell's web-process
// extension is missing).
base::Result<WebKitWebView*> create_webview(BackendState& state, WindowState& window);

}  // namespace native::gtk
