// The webview's behaviours on WebKitGTK: preferences, navigation and response policy, new windows,
// downloads, files dropped from outside, the back and forward mouse buttons, file pickers, capture
// prompts, zoom, and automation. Main thread only.
#pragma once

#include <webkit/webkit.h>

#include "native/gtk/gtk_state.h"

namespace native::gtk {

// Once, before the first web context is created: the engine opens a remote inspector for every
// page when its environment names an inspector server. This program has no inspector, so those
// variables are dropped, except the one an automation client (with the plan's automation on)
// reaches the shell through.
void gtk_webview_policy_prepare_engine(const WebviewPlan& plan);

// Once per web context, right after it is created: when the plan asks for automation, allows it on
// the context and answers automation sessions with the shell's own view. Without it no automation
// client can drive the shell.
void gtk_webview_policy_setup_context(BackendState& backend, WebKitWebContext* context,
                                      const WebviewPlan& plan);

// Per view, before it loads anything: applies the plan's preferences and connects every behaviour.
// Files dropped from outside are taken on the window that the view is put in.
// `window.window` must already exist (files dropped onto it are taken there).
void gtk_webview_policy_attach(BackendState& backend, WindowState& window, WebKitWebView* view);

}  // namespace native::gtk
