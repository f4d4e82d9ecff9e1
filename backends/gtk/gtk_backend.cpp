// The Linux backend: GTK 4 + WebKitGTK 6.0. This file holds the application and its loop, the
// windows the backend keeps, and the seam's entry points; each concern of a window and its webview
// lives in a file of its own beside it.
#include <sys/syscall.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "base/startup_trace.h"
#include "gtk_bridge.h"
#include "gtk_menu.h"
#include "gtk_profile.h"
#include "gtk_state.h"
#include "gtk_webview.h"
#include "gtk_window.h"

namespace native {
namespace gtk {
namespace {

// <prefix>/share/icons for the program at <prefix>/bin, if there is such a folder.
std::optional<std::string> icons_beside_program() {
  g_autofree gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return std::nullopt;
  g_autofree gchar* bin = g_path_get_dirname(exe);
  g_autofree gchar* icons = g_build_filename(bin, "..", "share", "icons", nullptr);
  if (!g_file_test(icons, G_FILE_TEST_IS_DIR)) return std::nullopt;
  return std::string(icons);
}

gboolean run_once(gpointer task) {
  SHELL_COUNT_CALLBACK(Task);
  (*static_cast<std::function<void()>*>(task))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer task) {
  delete static_cast<std::function<void()>*>(task);
}

class GtkBackend final : public Backend {
 public:
  // In this order, and before the profile's lock goes: the windows, the engine, the application.
  ~GtkBackend() override {
    s_.windows.clear();
    s_.web_context = {};
    s_.network_session = {};
    s_.app = nullptr;
    app_ = {};
  }

  bool is_main_thread_impl() const override {
    // The process's first thread: GTK and the engine may only be used there. Every answer to the
    // page asks, so each thread finds out once (two system calls, slow in a virtual machine) and
    // keeps the answer; the shell never forks and goes on running.
    static const pid_t process = getpid();
    thread_local const bool main = static_cast<pid_t>(syscall(SYS_gettid)) == process;
    return main;
  }

  base::Result<void> create_event_loop_impl() override {
    if (!gtk_init_check()) return base::make_err("failed to open a display for the window system");
    SHELL_TRACE_STEP("toolkit");
    return {};
  }

  void install_app_delegate_impl(BackendEvents& events, const AppPlan& plan) override {
    s_.events = &events;
    s_.app_plan = plan;
    // The product's name is the one the menus, the desktop and assistive technology show (GTK
    // names the application to AT-SPI by its program name). The package's name names the webview's
    // data folders (~/.local/share/<package>, ~/.cache/<package>), where the hub's logins live, and
    // the windows' X11 class (gtk_window.cpp); both were the program name before, and
    // must not move.
    g_set_prgname(plan.name.c_str());
    g_set_application_name(plan.name.c_str());
    // The windows' icon (_NET_WM_ICON on X11, where the desktop shows no other): the launcher
    // entry's, named after the identifier, from the icon theme. An install outside the system's
    // prefix keeps its icons beside the program (<prefix>/share/icons), as it does its extension.
    if (GdkDisplay* display = gdk_display_get_default()) {
      if (auto icons = icons_beside_program())
        gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(display), icons->c_str());
    }
    gtk_window_set_default_icon_name(plan.identifier.c_str());
    // One process per profile, not per session bus: the profile's lock decides (run()), so that
    // runs with profiles of their own (another HOME) on one bus do not refuse each other. The
    // application still answers on the bus (the owner of a profile records its bus name, where a
    // second launch asks it to come forward), and takes its identifier there when it is free.
    // The identifier names the window to the desktop (the Wayland app id, _GTK_APPLICATION_ID on
    // X11), which must be the launcher entry's name, <identifier>.desktop. Activation policy,
    // restorable state and window tabbing have no GTK counterpart: a GTK application always has its
    // windows in the desktop's task list and restores nothing.
    app_ = Ref<GtkApplication>::adopt(
        gtk_application_new(plan.identifier.c_str(), G_APPLICATION_NON_UNIQUE));
    s_.app = app_.get();
    g_signal_connect(s_.app, "startup", G_CALLBACK(on_startup), this);
    g_signal_connect(s_.app, "activate", G_CALLBACK(on_activate_signal), this);
    g_signal_connect(s_.app, "shutdown", G_CALLBACK(on_shutdown), this);
  }

  std::optional<std::string> web_engine_version_impl() override {
    return std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
  }

  base::Result<void> install_menu_impl(const Menu& menu) override {
    s_.menu = menu;
    return {};
  }

  int run_impl() override {
    // The application must not end by itself when its last window goes: the core decides that.
    g_application_hold(G_APPLICATION(s_.app));
    // The shell takes no arguments: the loop gets only the program name, never the real argv.
    std::string name = s_.app_plan.package_name;
    char* argv[] = {name.data(), nullptr};
    // The profile is made private, and claimed, before the engine opens it. A second launch on a
    // profile that a running process owns brings that process's window forward and stops.
    const ProfileFolders folders = profile_folders(s_.app_plan.package_name);
    prepare_profile(folders);
    if (!home_problem(folders)) {
      lock_.emplace(ProfileLock::acquire(folders));
      if (lock_->state() == ProfileLock::State::HeldElsewhere)
        return hand_over_to_owner(*lock_, s_.app_plan.identifier);
    }
    SHELL_TRACE_STEP("app-run");
    g_application_run(G_APPLICATION(s_.app), 1, argv);
    return s_.exit_code;
  }

  base::Result<WindowId> create_window_impl(const WindowPlan& window,
                                            WebviewPlan webview) override {
    auto state = std::make_unique<WindowState>();
    state->backend = &s_;
    state->id = s_.next_window_id++;
    state->plan = std::move(webview);

    auto view = create_webview(s_, *state);
    if (!view) return base::make_err(view.error());
    state->webview = view.value();
    SHELL_TRACE_STEP("view");
    // The engine launches the page's process for the first load. Asked for here, before the window
    // is built, that process starts up on the other processor while this thread builds the window,
    // its menu bar and its renderer, rather than after all of that. The navigation itself goes on
    // only once the main loop turns, when the window is built and shown: the page sees the same
    // view as when the load is asked for last.
    webkit_web_view_load_uri(state->webview, state->plan.url.c_str());
    SHELL_TRACE_STEP("load");
    // The window around it, with its size, limits and events.
    build_window(s_, *state, window);
    GtkWindow* win = state->window;
    const WindowId id = state->id;

    s_.windows.emplace(id, std::move(state));
    s_.report(id, {WindowEventKind::Created});
    show_window(win, window);
    SHELL_TRACE_STEP("window");
    return id;
  }

  void destroy_window_impl(WindowId id) override {
    WindowState& window = s_.window(id);
    window.destroying = true;
    // The window's destroy handler reports Destroyed and forgets the record.
    gtk_window_destroy(window.window);
  }

  void evaluate_script_impl(WindowId id, const std::string& script) override {
    evaluate_in_view(s_.window(id).webview, script);
  }

  void load_url_impl(WindowId id, const std::string& url) override {
    webkit_web_view_load_uri(s_.window(id).webview, url.c_str());
  }

  void exit_impl(int code) override {
    s_.exit_code = code;
    if (s_.app) g_application_quit(G_APPLICATION(s_.app));
  }

  void post_to_main_impl(std::function<void()> task) override {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(task)),
                    delete_task);
  }

  void post_to_main_after_impl(std::chrono::milliseconds delay,
                               std::function<void()> task) override {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_once,
                       new std::function<void()>(std::move(task)), delete_task);
  }

 private:
  static void on_startup(GApplication*, gpointer self) {
    SHELL_TRACE_STEP("app-startup");
    auto* backend = static_cast<GtkBackend*>(self);
    backend->announce_on_bus();
    // The menu bar and its keys, from the menu installed at build time.
    install_menu_bar(backend->s_);
    SHELL_TRACE_STEP("menu");
  }

  static void on_activate_signal(GApplication*, gpointer self) {
    static_cast<GtkBackend*>(self)->on_activate();
  }

  static void on_shutdown(GApplication*, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    if (backend->s_.events) backend->s_.events->on_app_event(AppEventKind::WillTerminate);
  }

  void announce_on_bus() {
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(s_.app));
    if (!bus) return;
    if (lock_) lock_->record_owner(g_dbus_connection_get_unique_name(bus));
    // Best effort: another profile's process in the same session may hold the identifier.
    g_bus_own_name_on_connection(bus, s_.app_plan.identifier.c_str(),
                                 G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr, nullptr, nullptr,
                                 nullptr);
  }

  // A later activation is the learner launching the shell again: as when the system brings a
  // running application forward, windows that Hide put away come back, and the core's reopen
  // decision says whether the window is brought forward.
  void on_reopen() {
    if (!s_.events) return;
    std::vector<GtkWindow*> windows;
    for (auto& [id, window] : s_.windows)
      if (!window->destroying) windows.push_back(window->window);
    if (s_.hidden) {
      s_.hidden = false;
      for (GtkWindow* window : windows) gtk_window_present(window);
    }
    bool visible = false;
    for (GtkWindow* window : windows) {
      GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
      const bool minimized =
          surface && GDK_IS_TOPLEVEL(surface) &&
          (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
      if (gtk_widget_get_visible(GTK_WIDGET(window)) && !minimized) visible = true;
    }
    if (!s_.events->on_reopen(visible)) return;
    GtkWindow* front = gtk_application_get_active_window(s_.app);
    if (!front && !windows.empty()) front = windows.back();
    if (front) gtk_window_present(front);
  }

  void on_activate() {
    if (s_.ready_reported) return on_reopen();
    s_.ready_reported = true;
    SHELL_TRACE_STEP("activate");
    if (s_.events) {
      s_.events->on_app_event(AppEventKind::FinishedLaunching);
      s_.events->on_ready();
    }
  }

  Ref<GtkApplication> app_;  // s_.app
  BackendState s_;
  std::optional<ProfileLock> lock_;  // held for the life of the process
};

}  // namespace

void evaluate_in_view(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace gtk

std::unique_ptr<Backend> make_backend() {
  return std::make_unique<gtk::GtkBackend>();
}

}  // namespace native
