#include "gtk_window.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/startup_trace.h"
#include "gtk_menu.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
// Xlib's macros would clash with names used below.
#undef None
#undef Above
#undef Below
#endif

namespace native::gtk {
namespace {

// What a window's handlers need; owned by the window (freed when GTK finalises it).
struct FrameContext {
  BackendState* state = nullptr;
  WindowId id = 0;
  GtkWidget* view = nullptr;  // the content; valid until the window is destroyed
  bool destroyed = false;
  std::optional<Size> content;  // the content size last seen
  guint resize_source = 0;

  ~FrameContext() {
    if (resize_source) g_source_remove(resize_source);
  }
};

constexpr const char* kFrameKey = "shell-frame";

FrameContext* frame_of(gpointer window) {
  return static_cast<FrameContext*>(g_object_get_data(G_OBJECT(window), kFrameKey));
}

void report(FrameContext* frame, WindowEvent event) {
  if (!frame || frame->destroyed || !frame->state->events) return;
  frame->state->events->on_window_event(frame->id, event);
}

int pixels(double logical) {
  return static_cast<int>(std::lround(logical));
}

// The size the window's chrome (the menu bar, and the title bar where GTK draws the decorations
// itself) adds around the content: the window is measured once with its content held at `content`.
Size chrome_around(GtkWidget* window, GtkWidget* view, Size content) {
  // GtkApplicationWindow adds its menu bar when it is realized.
  gtk_widget_realize(window);
  gtk_widget_set_size_request(view, pixels(content.width), pixels(content.height));
  int width = 0;
  int height = 0;
  gtk_widget_measure(window, GTK_ORIENTATION_HORIZONTAL, -1, &width, nullptr, nullptr, nullptr);
  gtk_widget_measure(window, GTK_ORIENTATION_VERTICAL, width, &height, nullptr, nullptr, nullptr);
  return {std::max(0.0, width - content.width), std::max(0.0, height - content.height)};
}

// The part of the window's monitor that windows may take: on X11 without the panels the desktop
// reserves (the work area), elsewhere the monitor. In the toolkit's logical pixels, so a scaled
// screen counts at its scaled size. Empty when there is no monitor to ask.
std::optional<GdkRectangle> work_area(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_surface(display, surface) : nullptr;
  GListModel* monitors = gdk_display_get_monitors(display);
  g_autoptr(GdkMonitor) first = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 0));
  if (!monitor) monitor = first;
  std::optional<GdkRectangle> area;
  if (monitor) {
    GdkRectangle rect{};
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_MONITOR(monitor))
      gdk_x11_monitor_get_workarea(monitor, &rect);
    else
#endif
      gdk_monitor_get_geometry(monitor, &rect);
    if (rect.width > 0 && rect.height > 0) area = rect;
  }
  return area;
}

gboolean report_resize(gpointer data) {
  SHELL_COUNT_CALLBACK(Resize);
  auto* frame = static_cast<FrameContext*>(data);
  frame->resize_source = 0;
  if (frame->destroyed) return G_SOURCE_REMOVE;
  Size now{static_cast<double>(gtk_widget_get_width(frame->view)),
           static_cast<double>(gtk_widget_get_height(frame->view))};
  if (now.width <= 0 || now.height <= 0) return G_SOURCE_REMOVE;
  const bool first = !frame->content;
  if (first || *frame->content != now) {
    frame->content = now;
    // The size the window opened with is no change.
    if (!first) report(frame, {WindowEventKind::Resized, now});
  }
  return G_SOURCE_REMOVE;
}

// The content's size is read once GTK has laid the window out after a change of its surface.
void schedule_resize_report(FrameContext* frame) {
  if (frame->destroyed || frame->resize_source) return;
  frame->resize_source = g_idle_add(report_resize, frame);
}

// The X11 class (instance and class) is the package's name, which the launcher entry's
// StartupWMClass and earlier versions name the window by; GDK would derive it from the program
// name, which is the product's.
void keep_class(GdkSurface* surface, const std::string& package) {
#ifdef GDK_WINDOWING_X11
  if (!GDK_IS_X11_SURFACE(surface) || package.empty()) return;
  std::string name(package);
  XClassHint hint{name.data(), name.data()};
  XSetClassHint(gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface)),
                gdk_x11_surface_get_xid(surface), &hint);
#else
  (void)surface;
  (void)package;
#endif
}

void on_surface_layout(GdkSurface*, int, int, gpointer win) {
  SHELL_COUNT_CALLBACK(Layout);
  if (FrameContext* frame = frame_of(win)) schedule_resize_report(frame);
}

void watch_surface(GtkWidget* win) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(win));
  if (!surface) return;
  if (FrameContext* frame = frame_of(win)) keep_class(surface, frame->state->app_plan.package_name);
  g_signal_connect_object(surface, "layout", G_CALLBACK(on_surface_layout), win, G_CONNECT_DEFAULT);
}

gboolean on_close_request(GtkWindow* win, gpointer) {
  // The window never closes itself: the core's close rule decides.
  report(frame_of(win), {WindowEventKind::CloseRequested});
  return TRUE;
}

void on_destroy(GtkWidget* win, gpointer) {
  FrameContext* frame = frame_of(win);
  if (!frame || frame->destroyed) return;
  if (frame->resize_source) g_source_remove(frame->resize_source);
  frame->resize_source = 0;
  BackendState* state = frame->state;
  const WindowId id = frame->id;
  frame->destroyed = true;
  state->windows.erase(id);
  if (state->events) state->events->on_window_event(id, {WindowEventKind::Destroyed});
}

void on_active_changed(GtkWindow* win, GParamSpec*, gpointer) {
  report(frame_of(win),
         {gtk_window_is_active(win) ? WindowEventKind::Focused : WindowEventKind::Unfocused});
}

void on_fullscreen_changed(GtkWindow* win, GParamSpec*, gpointer) {
  report(frame_of(win), {gtk_window_is_fullscreen(win) ? WindowEventKind::FullscreenEntered
                                                       : WindowEventKind::FullscreenLeft});
}

void on_scale_changed(GtkWidget* win, GParamSpec*, gpointer) {
  report(frame_of(win), {WindowEventKind::ScaleFactorChanged});
}

void on_realize(GtkWidget* win, gpointer) {
  watch_surface(win);
}

void on_theme_changed(GtkSettings*, GParamSpec*, gpointer win) {
  report(frame_of(win), {WindowEventKind::ThemeChanged});
}

void connect_events(GtkWidget* win) {
  g_signal_connect(win, "close-request", G_CALLBACK(on_close_request), nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), nullptr);
  g_signal_connect(win, "notify::is-active", G_CALLBACK(on_active_changed), nullptr);
  g_signal_connect(win, "notify::fullscreened", G_CALLBACK(on_fullscreen_changed), nullptr);
  g_signal_connect(win, "notify::scale-factor", G_CALLBACK(on_scale_changed), nullptr);
  // A change of the surface's size is the one sign of a resize GTK 4 gives. The window is
  // realized already (to measure its menu bar); a new surface would come with a new realize.
  if (gtk_widget_get_realized(win)) watch_surface(win);
  g_signal_connect(win, "realize", G_CALLBACK(on_realize), nullptr);
  // The system's theme: the settings outlive the window, so the handlers go with the window.
  GtkSettings* settings = gtk_widget_get_settings(win);
  for (const char* signal :
       {"notify::gtk-theme-name", "notify::gtk-application-prefer-dark-theme"}) {
    g_signal_connect_object(settings, signal, G_CALLBACK(on_theme_changed), win, G_CONNECT_DEFAULT);
  }
}

void delete_frame(gpointer frame) {
  delete static_cast<FrameContext*>(frame);
}

}  // namespace

void build_window(BackendState& state, WindowState& window, const WindowPlan& plan) {
  GtkWidget* win = gtk_application_window_new(state.app);
  window.window = GTK_WINDOW(win);
  GtkWidget* view = GTK_WIDGET(window.webview);

  // The application's menu bar, unless the desktop shell shows it itself.
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(win), TRUE);
  gtk_window_set_title(window.window, plan.title.c_str());
  gtk_window_set_decorated(window.window, plan.decorations);
  gtk_window_set_resizable(window.window, plan.style.resizable);
  gtk_window_set_deletable(window.window, plan.style.closable);
  if (plan.theme) {
    // Only a window that names a theme overrides the system's; otherwise GTK follows the system.
    g_object_set(gtk_widget_get_settings(win), "gtk-application-prefer-dark-theme",
                 *plan.theme == Theme::Dark, nullptr);
  }

  gtk_widget_set_hexpand(view, TRUE);
  gtk_widget_set_vexpand(view, TRUE);
  gtk_window_set_child(window.window, view);

  // The content size is the webview's: the menu bar (and a title bar drawn by GTK) come on top.
  const Size chrome = chrome_around(win, view, plan.content_size);
  // The minimum content size is the webview's size request: GTK keeps the window around it from
  // getting smaller (an axis left open has 0). GTK 4 has no maximum size for a window, and the
  // main window has none to apply.
  const Size minimum = plan.min_content_size.value_or(Size{});
  // A new window keeps within the screen's work area (a small screen, or a scaled one, has less
  // room than the window asks for), but never below its minimum.
  double width = plan.content_size.width + chrome.width;
  double height = plan.content_size.height + chrome.height;
  if (auto area = work_area(win)) {
    const double min_width = (std::isfinite(minimum.width) ? minimum.width : 0) + chrome.width;
    const double min_height = (std::isfinite(minimum.height) ? minimum.height : 0) + chrome.height;
    width = std::max(std::min(width, static_cast<double>(area->width)), min_width);
    height = std::max(std::min(height, static_cast<double>(area->height)), min_height);
  }
  gtk_window_set_default_size(window.window, pixels(width), pixels(height));
  gtk_widget_set_size_request(view, pixels(std::isfinite(minimum.width) ? minimum.width : 0),
                              pixels(std::isfinite(minimum.height) ? minimum.height : 0));

  auto* frame = new FrameContext{&state, window.id, view};
  g_object_set_data_full(G_OBJECT(win), kFrameKey, frame, delete_frame);
  connect_events(win);
  attach_webview_keys(state, win);
}

void show_window(GtkWindow* window, const WindowPlan& plan) {
  if (plan.maximized) gtk_window_maximize(window);
  if (plan.fullscreen) gtk_window_fullscreen(window);
  if (!plan.visible) return;
  if (plan.focus)
    gtk_window_present(window);
  else
    gtk_widget_set_visible(GTK_WIDGET(window), TRUE);
}

}  // namespace native::gtk
