// The page bridge on WebKitGTK: the `ipc` and `shell` URI schemes, the `ipc` message handler
// (through the shell's web-process extension) and the `window.ipc` shim. Main thread only.
#pragma once

#include <webkit/webkit.h>

#include "base/result.h"
#include "native/backend.h"

namespace native::gtk {

// Once per web context, before any of its views loads anything: registers the `ipc` and `shell`
// schemes and makes the web processes load the shell's extension, which provides the `ipc`
// message handler. Fails when the extension cannot be found next to the executable.
base::Result<void> gtk_bridge_setup_context(WebKitWebContext* context);

// Adds the `window.ipc` shim. Call it before adding the plan's start-up scripts: it runs first.
void gtk_bridge_add_shim(WebKitUserContentManager* manager);

// Per view, before it loads: hands the view's scheme requests to `plan.schemes` and the messages
// its frames post to `plan.on_message`. The handlers are copied and live as long as the view.
void gtk_bridge_attach(WebKitWebView* view, const WebviewPlan& plan);

}  // namespace native::gtk
