// The native window on Linux: a GtkApplicationWindow (which shows the application's menu bar)
// around the webview, made from the core's WindowPlan, reporting its events to the core.
#pragma once

#include <gtk/gtk.h>

#include "gtk_state.h"
#include "native/window.h"

namespace native::gtk {

// Makes the window of `plan` for `window` (whose id and webview are set) and puts the webview in
// it: title, decorations, content size and minimum content size, theme, and the handlers that
// report close requests, destruction, resizes, focus, scale and theme changes to the core. The
// window is not shown yet; `window.window` is set.
void build_window(BackendState& state, WindowState& window, const WindowPlan& plan);

// Shows the window as the plan asks: maximized or in full screen at start, visible, focused.
void show_window(GtkWindow* window, const WindowPlan& plan);

}  // namespace native::gtk
