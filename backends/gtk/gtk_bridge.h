// The page bridge on WebKitGTK: the plan's URI schemes and the `ipc` message handler (provided in
// every frame by the shell's web-process extension). Requests and messages go to the view's
// delegate; answers come back through the core. Main thread only.
#pragma once

#include <webkit/webkit.h>

#include "base/result.h"
#include "gtk_state.h"

namespace native::gtk {

// Once per web context, before any of its views loads anything: registers the plan's schemes and
// makes the web processes load the shell's extension, which provides the message handler. Fails
// when the extension cannot be found next to the executable.
base::Result<void> gtk_bridge_setup_context(WebKitWebContext* context, const WebviewPlan& plan);

// Per view, before it loads: hands the messages its frames post to the view's delegate.
void gtk_bridge_attach(WebKitWebView* view, const WebviewPlan& plan);

}  // namespace native::gtk
