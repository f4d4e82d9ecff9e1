#include "gtk_input.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gtk_ref.h"

namespace native::gtk {
namespace {

constexpr char kDropStateKey[] = "tarnwick-drops";

// A drop target of the view, muted while files from outside are over the window, and the phase it
// gets back afterwards.
struct MutedTarget {
  Ref<GtkEventController> controller;
  GtkPropagationPhase phase;
  std::vector<gulong> blocked_handlers;
};

// The view's own drop targets, muted while files from outside are over the window. Lives as long as
// the view (its object data).
struct DropState {
  std::vector<MutedTarget> muted_drop_targets;
  guint restore_source = 0;
  bool swallower_added = false;

  ~DropState() {
    if (restore_source) g_source_remove(restore_source);
  }
};

DropState* drop_state(WebKitWebView* view) {
  return view ? static_cast<DropState*>(g_object_get_data(G_OBJECT(view), kDropStateKey)) : nullptr;
}

void report_drop(WebKitWebView* view) {
  if (ViewContext* context = view_context(view))
    context->backend->report(context->window, {WindowEventKind::DragDrop});
}

// ---- Files dropped from outside --------------------------------------------------------------

bool carries_files(GdkDrop* drop) {
  GdkContentFormats* formats = gdk_drop_get_formats(drop);
  if (!formats) return false;
  return gdk_content_formats_contain_gtype(formats, GDK_TYPE_FILE_LIST) ||
         gdk_content_formats_contain_gtype(formats, G_TYPE_FILE) ||
         gdk_content_formats_contain_mime_type(formats, "text/uri-list") ||
         gdk_content_formats_contain_mime_type(formats, "application/vnd.portal.files") ||
         gdk_content_formats_contain_mime_type(formats, "application/vnd.portal.filetransfer");
}

// The signals by which a drop target tells its owner of a drag, for both kinds of drop target.
constexpr const char* kDropTargetSignals[] = {"accept", "drag-enter", "drag-motion", "drag-leave",
                                              "drop",   "enter",      "motion",      "leave"};

// Blocks every handler of a drop target's drag signals (the engine's own) that is not blocked yet,
// and adds each to `blocked`, so that exactly those are unblocked later.
void block_drop_target_handlers(GtkEventController* controller, std::vector<gulong>& blocked) {
  for (const char* name : kDropTargetSignals) {
    const guint id = g_signal_lookup(name, G_OBJECT_TYPE(controller));
    if (id == 0) continue;
    const auto match = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED);
    while (gulong handler =
               g_signal_handler_find(controller, match, id, 0, nullptr, nullptr, nullptr)) {
      g_signal_handler_block(controller, handler);
      blocked.push_back(handler);
    }
  }
}

// The view's own drop target would show the page drag events, so it is muted while files from
// outside are over the window and given back afterwards; drags that start in the page itself keep
// it throughout. Muted twice: with no propagation phase it gets no drag events, and with the
// engine's handlers blocked it tells the engine nothing of the drag's crossing into the view,
// which the toolkit hands to every controller whatever its phase. It stays on the view: a drop
// target taken off and put back no longer saw the page's own drags.
void mute_view_drop_targets(WebKitWebView* view, DropState* drops) {
  if (drops->restore_source) {  // a drag came back before the targets did
    g_source_remove(drops->restore_source);
    drops->restore_source = 0;
  }
  if (!drops->muted_drop_targets.empty()) return;
  g_autoptr(GListModel) controllers = gtk_widget_observe_controllers(GTK_WIDGET(view));
  for (guint i = 0, n = g_list_model_get_n_items(controllers); i < n; ++i) {
    auto controller = Ref<GtkEventController>::adopt(
        static_cast<GtkEventController*>(g_list_model_get_item(controllers, i)));
    if (GTK_IS_DROP_TARGET_ASYNC(controller.get()) || GTK_IS_DROP_TARGET(controller.get())) {
      const GtkPropagationPhase phase =
          gtk_event_controller_get_propagation_phase(controller.get());
      drops->muted_drop_targets.push_back({std::move(controller), phase, {}});
    }
  }
  for (auto& muted : drops->muted_drop_targets) {
    gtk_event_controller_set_propagation_phase(muted.controller.get(), GTK_PHASE_NONE);
    block_drop_target_handlers(muted.controller.get(), muted.blocked_handlers);
  }
}

gboolean restore_view_drop_targets(gpointer view) {
  if (DropState* drops = drop_state(WEBKIT_WEB_VIEW(view))) {
    drops->restore_source = 0;
    for (const auto& muted : drops->muted_drop_targets) {
      gtk_event_controller_set_propagation_phase(muted.controller.get(), muted.phase);
      for (gulong handler : muted.blocked_handlers)
        g_signal_handler_unblock(muted.controller.get(), handler);
    }
    drops->muted_drop_targets.clear();
  }
  return G_SOURCE_REMOVE;
}

void restore_view_drop_targets_later(WebKitWebView* view, DropState* drops) {
  if (drops->muted_drop_targets.empty() || drops->restore_source) return;
  // After the current drag event has been dispatched.
  drops->restore_source = g_idle_add(restore_view_drop_targets, view);
}

// The window's drop target takes a drag of files from outside, muting the view's own targets.
gboolean on_swallower_accept(GtkDropTargetAsync*, GdkDrop* drop, gpointer view) {
  DropState* drops = drop_state(WEBKIT_WEB_VIEW(view));
  if (!drops || gdk_drop_get_drag(drop) || !carries_files(drop)) return FALSE;
  mute_view_drop_targets(WEBKIT_WEB_VIEW(view), drops);
  return TRUE;
}

GdkDragAction on_swallower_drag(GtkDropTargetAsync*, GdkDrop*, double, double, gpointer view) {
  report_drop(WEBKIT_WEB_VIEW(view));
  return GDK_ACTION_COPY;
}

void on_swallower_drag_leave(GtkDropTargetAsync*, GdkDrop*, gpointer view) {
  DropState* drops = drop_state(WEBKIT_WEB_VIEW(view));
  report_drop(WEBKIT_WEB_VIEW(view));
  if (drops) restore_view_drop_targets_later(WEBKIT_WEB_VIEW(view), drops);
}

gboolean on_swallower_drop(GtkDropTargetAsync*, GdkDrop* drop, double, double, gpointer view) {
  DropState* drops = drop_state(WEBKIT_WEB_VIEW(view));
  report_drop(WEBKIT_WEB_VIEW(view));
  // Taken and finished as a copy: the source keeps its file, and nothing is opened.
  gdk_drop_finish(drop, GDK_ACTION_COPY);
  if (drops) restore_view_drop_targets_later(WEBKIT_WEB_VIEW(view), drops);
  return TRUE;
}

void add_drop_swallower(WebKitWebView* view, GtkWidget* window) {
  GtkDropTargetAsync* target =
      gtk_drop_target_async_new(gdk_content_formats_new_for_gtype(GDK_TYPE_FILE_LIST),
                                static_cast<GdkDragAction>(GDK_ACTION_COPY));
  // Capture phase on the window: it sees the drag before anything inside the window does.
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
  g_signal_connect_object(target, "accept", G_CALLBACK(on_swallower_accept), view,
                          G_CONNECT_DEFAULT);
  g_signal_connect_object(target, "drag-enter", G_CALLBACK(on_swallower_drag), view,
                          G_CONNECT_DEFAULT);
  g_signal_connect_object(target, "drag-motion", G_CALLBACK(on_swallower_drag), view,
                          G_CONNECT_DEFAULT);
  g_signal_connect_object(target, "drag-leave", G_CALLBACK(on_swallower_drag_leave), view,
                          G_CONNECT_DEFAULT);
  g_signal_connect_object(target, "drop", G_CALLBACK(on_swallower_drop), view, G_CONNECT_DEFAULT);
  gtk_widget_add_controller(window, GTK_EVENT_CONTROLLER(target));
}

void on_view_realize(GtkWidget* widget, gpointer) {
  DropState* drops = drop_state(WEBKIT_WEB_VIEW(widget));
  GtkRoot* root = gtk_widget_get_root(widget);
  if (!drops || drops->swallower_added || !root) return;
  drops->swallower_added = true;
  add_drop_swallower(WEBKIT_WEB_VIEW(widget), GTK_WIDGET(root));
}

// The window around the view may be built after the view; its drop target is added once the view
// is in it, which is before anything can be dragged onto it.
void attach_drop_swallower(WebKitWebView* view) {
  g_signal_connect(view, "realize", G_CALLBACK(on_view_realize), nullptr);
}

// ---- Back and forward mouse buttons ----------------------------------------------------------

// X11 button numbers to native ones (0 primary, 1 secondary, 2 middle, 3 back, 4 forward).
int native_button(guint button) {
  switch (button) {
    case 1:
      return 0;
    case 2:
      return 2;
    case 3:
      return 1;
    case 8:
      return kBackButton;
    case 9:
      return kForwardButton;
    default:
      return -1;
  }
}

uint32_t held_buttons(GdkModifierType state) {
  uint32_t held = 0;
  if (state & GDK_BUTTON1_MASK) held |= 1u << 0;
  if (state & GDK_BUTTON3_MASK) held |= 1u << 1;
  if (state & GDK_BUTTON2_MASK) held |= 1u << 2;
  return held;
}

// GDK 4.8 on X11 passes the Super key of a pointer event through as the raw Mod4 bit, which it
// does not name, instead of GDK_SUPER_MASK.
constexpr guint kX11Mod4Mask = 1u << 6;

MouseModifiers modifiers_of(GdkModifierType state) {
  MouseModifiers m;
  m.control = state & GDK_CONTROL_MASK;
  m.command = state & (GDK_SUPER_MASK | GDK_META_MASK | kX11Mod4Mask);
  m.shift = state & GDK_SHIFT_MASK;
  m.option = state & GDK_ALT_MASK;
  return m;
}

// The pointer's position in the view's own coordinates (CSS pixels at the page's zoom of 1).
bool position_in_view(GtkWidget* view, GdkEvent* event, double& x, double& y) {
  GtkNative* native = gtk_widget_get_native(view);
  if (!native || !gdk_event_get_position(event, &x, &y)) return false;
  double dx = 0, dy = 0;
  gtk_native_get_surface_transform(native, &dx, &dy);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // gtk_widget_compute_point is GTK 4.10
      return gtk_widget_translate_coordinates(GTK_WIDGET(native), view, x - dx, y - dy, &x, &y);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Presses and releases of the back and forward buttons are taken before the webview sees them
// (it would report them to the page as the primary button and follow a link under the pointer);
// every other event goes on to the webview untouched.
gboolean on_pointer_event(GtkEventControllerLegacy* controller, GdkEvent* event, gpointer) {
  const GdkEventType type = gdk_event_get_event_type(event);
  if (type != GDK_BUTTON_PRESS && type != GDK_BUTTON_RELEASE) return FALSE;
  const int button = native_button(gdk_button_event_get_button(event));
  if (!is_history_button(button)) return FALSE;

  GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
  auto* view = WEBKIT_WEB_VIEW(widget);
  ViewContext* context = view_context(view);
  MouseButtonReport report;
  if (!context || !position_in_view(widget, event, report.x, report.y)) return TRUE;

  const GdkModifierType state = gdk_event_get_modifier_state(event);
  report.phase = type == GDK_BUTTON_PRESS ? MouseButtonPhase::Press : MouseButtonPhase::Release;
  report.button = button;
  report.time_ms = gdk_event_get_time(event);
  report.held_other_buttons = held_buttons(state);
  report.modifiers = modifiers_of(state);
  int double_click_time = 400, double_click_distance = 5;
  g_object_get(gtk_widget_get_settings(widget), "gtk-double-click-time", &double_click_time,
               "gtk-double-click-distance", &double_click_distance, nullptr);
  report.double_click_time_ms = static_cast<std::uint32_t>(std::max(0, double_click_time));
  report.double_click_distance = double_click_distance;
  evaluate_in_view(view, context->delegate->extra_mouse_button(report));
  return TRUE;
}

void attach_extra_buttons(WebKitWebView* view) {
  // A plain event controller in the capture phase: it sees each press and release before the
  // webview's own handling, and, unlike a click gesture, keeps the release of a press during
  // which the pointer moved.
  GtkEventController* controller = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
  g_signal_connect(controller, "event", G_CALLBACK(on_pointer_event), nullptr);
  gtk_widget_add_controller(GTK_WIDGET(view), controller);
}

void delete_drop_state(gpointer drops) {
  delete static_cast<DropState*>(drops);
}

}  // namespace

void attach_input(WebKitWebView* view, const WebviewPlan& plan) {
  attach_extra_buttons(view);
  if (!plan.swallow_file_drops) return;
  g_object_set_data_full(G_OBJECT(view), kDropStateKey, new DropState, delete_drop_state);
  attach_drop_swallower(view);
}

}  // namespace native::gtk
