#include "gtk_menu.h"

#include <webkit/webkit.h>

#include <variant>
#include <vector>

#include "base/fatal.h"
#include "gtk_state.h"

namespace native::gtk {

namespace {

struct MappingRow {
  PredefinedKind kind;
  LinuxMenuMapping mapping;
};

using F = LinuxForm;
using A = LinuxAction;
using K = PredefinedKind;
// Every predefined kind, how Linux shows it and what it does:
// - Hide has no Linux meaning of its own (no application-wide hiding, no Dock to bring a hidden
//   application back from): it minimises the windows, as the window menus of Linux desktops call
//   minimising "Hide", and launching the shell again brings them back. It and Minimize take no
//   keys (linux_accelerator).
// - Hide Others and Services are left out: an application cannot hide other applications here,
//   and Linux has no Services menu for the system to fill.
// The clipboard and undo keys (W) stay with the focused webview, as in a browser: the page sees
// them, and the engine runs the same editing commands as the entries, in order with what was typed
// before (an application accelerator would take the key first and send the command past keys still
// on their way to the page). Choosing these entries runs the commands directly.
constexpr auto W = KeyRoute::Webview;
constexpr MappingRow kMappings[] = {
    {K::Separator, {F::SectionBreak, A::None, ""}},
    {K::Copy, {F::Item, A::EditCopy, "copy", W}},
    {K::Cut, {F::Item, A::EditCut, "cut", W}},
    {K::Paste, {F::Item, A::EditPaste, "paste", W}},
    {K::SelectAll, {F::Item, A::EditSelectAll, "select-all", W}},
    {K::Undo, {F::Item, A::EditUndo, "undo", W}},
    {K::Redo, {F::Item, A::EditRedo, "redo", W}},
    {K::Minimize, {F::Item, A::Minimize, "minimize"}},
    {K::Maximize, {F::Item, A::ToggleMaximized, "zoom"}},
    {K::Fullscreen, {F::Item, A::ToggleFullscreen, "fullscreen"}},
    {K::Hide, {F::Item, A::Hide, "hide"}},
    {K::HideOthers, {F::Omitted, A::None, ""}},
    {K::CloseWindow, {F::Item, A::CloseWindow, "close-window"}},
    {K::Quit, {F::Item, A::Quit, "quit"}},
    {K::About, {F::Item, A::AboutDialog, "about"}},
    {K::Services, {F::Omitted, A::None, ""}},
};
static_assert(one_row_per_kind(kMappings),
              "the Linux menu table needs one row for every predefined kind, in declaration order");

}  // namespace

const LinuxMenuMapping& linux_menu_mapping(PredefinedKind kind) {
  const std::size_t index = kind_index(kind);
  // Only a value cast from outside the enum's list gets here without a row.
  if (index >= std::size(kMappings)) base::fatal("menu entry of an unknown predefined kind");
  return kMappings[index].mapping;
}

std::string accelerator_from_key_equivalent(const std::optional<KeyEquivalent>& key_equivalent) {
  if (!key_equivalent) return {};
  const Modifiers& m = key_equivalent->modifiers;
  std::string out;
  if (m.shift) out += "<Shift>";
  if (m.control || m.has_command()) out += "<Control>";
  if (m.option) out += "<Alt>";
  out += key_equivalent->key;
  return out;
}

std::string linux_accelerator(PredefinedKind kind) {
  if (kind == PredefinedKind::Fullscreen) return "F11";
  // Hide and Minimize keep their entries but take no keys: Ctrl+H and Ctrl+M are keys the page's
  // text fields and editors use, and a window manager has its own keys for these.
  if (kind == PredefinedKind::Hide || kind == PredefinedKind::Minimize) return {};
  return accelerator_from_key_equivalent(predefined_info(kind).key_equivalent);
}

std::string escape_mnemonic(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (char c : title) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

namespace {

// Entries that are disabled point at this action, which is never enabled: GTK shows them greyed.
constexpr const char* kDisabledAction = "disabled";

std::string app_action(std::string_view name) {
  return "app." + std::string(name);
}

class MenuBuilder {
 public:
  explicit MenuBuilder(std::string_view app_name) : app_name_(app_name) {}

  BuiltMenu build(const Menu& menu) {
    BuiltMenu built;
    built.model = g_menu_new();
    // The bar holds the top-level entries directly; separators there have nothing to divide.
    for (const MenuEntry& entry : menu.entries) append(built.model, entry, true, built);
    return built;
  }

 private:
  // Appends a menu's entries, a GMenu section for each run between separators; GTK draws the
  // separators between non-empty sections.
  void append_sectioned(GMenu* menu, const std::vector<MenuEntry>& entries, bool enabled,
                        BuiltMenu& built) {
    Ref<GMenu> section = Ref<GMenu>::adopt(g_menu_new());
    auto flush = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0) {
        g_menu_append_section(menu, nullptr, G_MENU_MODEL(section.get()));
        section = Ref<GMenu>::adopt(g_menu_new());
      }
    };
    for (const MenuEntry& entry : entries) {
      const auto* predefined = std::get_if<Predefined>(&entry);
      if (predefined && linux_menu_mapping(predefined->kind).form == LinuxForm::SectionBreak) {
        flush();
        continue;
      }
      append(section.get(), entry, enabled, built);
    }
    flush();
  }

  void append(GMenu* menu, const MenuEntry& entry, bool enabled, BuiltMenu& built) {
    if (const auto* submenu = std::get_if<Submenu>(&entry)) {
      g_autoptr(GMenu) child = g_menu_new();
      // A disabled submenu cannot be given a state of its own in a GMenu: its entries are all
      // disabled instead, so nothing in it can be chosen.
      append_sectioned(child, submenu->entries, enabled && submenu->enabled, built);
      // A menu left with nothing to show here (Help, which the system fills on macOS) would open
      // as an empty popover: it is left out.
      if (g_menu_model_get_n_items(G_MENU_MODEL(child)) > 0)
        g_menu_append_submenu(menu, escape_mnemonic(displayed_title(*submenu)).c_str(),
                              G_MENU_MODEL(child));
      return;
    }
    const auto& predefined = std::get<Predefined>(entry);
    const LinuxMenuMapping& mapping = linux_menu_mapping(predefined.kind);
    switch (mapping.form) {
      case LinuxForm::SectionBreak:
      case LinuxForm::Omitted:
        return;
      case LinuxForm::Item:
        break;
    }
    auto title = displayed_title(predefined, app_name_);
    g_autoptr(GMenuItem) item =
        g_menu_item_new(escape_mnemonic(title.value_or("")).c_str(), nullptr);
    const bool item_enabled = enabled && predefined.enabled;
    if (!item_enabled) {
      g_menu_item_set_detailed_action(item, app_action(kDisabledAction).c_str());
    } else if (mapping.action == LinuxAction::AboutDialog) {
      // One action serves every About entry; the target names the entry and so its metadata.
      g_menu_item_set_action_and_target_value(item, app_action(mapping.action_name).c_str(),
                                              g_variant_new_string(predefined.id.c_str()));
      built.about[predefined.id] = predefined.about;
    } else {
      g_menu_item_set_detailed_action(item, app_action(mapping.action_name).c_str());
      if (std::string accelerator = linux_accelerator(predefined.kind); !accelerator.empty()) {
        switch (mapping.key_route) {
          case KeyRoute::Application:
            built.accelerators[app_action(mapping.action_name)] = accelerator;
            break;
          case KeyRoute::Webview:
            // Shown on the entry; the window takes the key only after the page
            // (attach_webview_keys).
            g_menu_item_set_attribute(item, "accel", "s", accelerator.c_str());
            built.webview_keys[app_action(mapping.action_name)] = accelerator;
            break;
        }
      }
    }
    g_menu_append_item(menu, item);
  }

  std::string_view app_name_;
};

// What the menu's actions need while the application lives; owned by the application object.
struct MenuRuntime {
  std::map<std::string, std::optional<AboutMetadata>> about;
  std::map<std::string, std::string> webview_keys;
  GtkWidget* about_dialog = nullptr;  // weak: cleared when the dialog is gone

  ~MenuRuntime() {
    if (about_dialog)
      g_object_remove_weak_pointer(G_OBJECT(about_dialog),
                                   reinterpret_cast<gpointer*>(&about_dialog));
  }
};

constexpr const char* kRuntimeKey = "shell-menu-runtime";

void delete_runtime(gpointer runtime) {
  delete static_cast<MenuRuntime*>(runtime);
}

MenuRuntime& runtime_of(BackendState& state) {
  GObject* app = G_OBJECT(state.app);
  auto* runtime = static_cast<MenuRuntime*>(g_object_get_data(app, kRuntimeKey));
  if (!runtime) {
    runtime = new MenuRuntime{};
    g_object_set_data_full(app, kRuntimeKey, runtime, delete_runtime);
  }
  return *runtime;
}

// The shell's window that the application last had focused, as the window of a menu action.
WindowState* active_window(BackendState& state) {
  GtkWindow* active = gtk_application_get_active_window(state.app);
  if (!active) return nullptr;
  for (auto& [id, window] : state.windows)
    if (window->window == active && !window->destroying) return window.get();
  return nullptr;
}

void run_editing_command(WindowState* window, const char* command) {
  if (!window || !window->webview) return;
  // A menu chosen with the keyboard keeps the focus in the menu bar when it closes; the page's
  // focused element is where editing goes on, as after a key of the page's own.
  gtk_widget_grab_focus(GTK_WIDGET(window->webview));
  webkit_web_view_execute_editing_command(window->webview, command);
}

void perform(BackendState& state, LinuxAction action, GVariant* parameter) {
  WindowState* window = active_window(state);
  switch (action) {
    case LinuxAction::None:
      return;
    case LinuxAction::EditCopy:
      return run_editing_command(window, WEBKIT_EDITING_COMMAND_COPY);
    case LinuxAction::EditCut:
      return run_editing_command(window, WEBKIT_EDITING_COMMAND_CUT);
    case LinuxAction::EditPaste:
      return run_editing_command(window, WEBKIT_EDITING_COMMAND_PASTE);
    case LinuxAction::EditSelectAll:
      return run_editing_command(window, WEBKIT_EDITING_COMMAND_SELECT_ALL);
    case LinuxAction::EditUndo:
      return run_editing_command(window, WEBKIT_EDITING_COMMAND_UNDO);
    case LinuxAction::EditRedo:
      return run_editing_command(window, WEBKIT_EDITING_COMMAND_REDO);
    case LinuxAction::Minimize:
      if (window) gtk_window_minimize(window->window);
      return;
    case LinuxAction::Hide:
      // Every window goes, as the application hides; launching the shell again brings them back
      // (on a desktop without a task bar, the one way back).
      state.hidden = true;
      for (auto& [id, shown] : state.windows)
        if (!shown->destroying) gtk_window_minimize(shown->window);
      return;
    case LinuxAction::ToggleMaximized:
      if (!window) return;
      if (gtk_window_is_maximized(window->window))
        gtk_window_unmaximize(window->window);
      else
        gtk_window_maximize(window->window);
      return;
    case LinuxAction::ToggleFullscreen:
      if (!window) return;
      if (gtk_window_is_fullscreen(window->window))
        gtk_window_unfullscreen(window->window);
      else
        gtk_window_fullscreen(window->window);
      return;
    case LinuxAction::CloseWindow:
      // The same request as the close button's; the window's handler hands it to the core.
      if (window) gtk_window_close(window->window);
      return;
    case LinuxAction::Quit:
      // The loop ends; the application's shutdown then tells the core, which takes its exit path.
      g_application_quit(G_APPLICATION(state.app));
      return;
    case LinuxAction::AboutDialog: {
      if (!parameter) return;
      MenuRuntime& runtime = runtime_of(state);
      auto it = runtime.about.find(g_variant_get_string(parameter, nullptr));
      if (it != runtime.about.end()) show_about_dialog(state, it->second);
      return;
    }
  }
}

struct ActionContext {
  BackendState* state;
  LinuxAction action;
};

void on_action_activate(GSimpleAction*, GVariant* parameter, gpointer context) {
  auto* action = static_cast<ActionContext*>(context);
  perform(*action->state, action->action, parameter);
}

void delete_action_context(gpointer context, GClosure*) {
  delete static_cast<ActionContext*>(context);
}

void add_action(BackendState& state, const LinuxMenuMapping& mapping) {
  const std::string name(mapping.action_name);
  GActionMap* actions = G_ACTION_MAP(state.app);
  if (g_action_map_lookup_action(actions, name.c_str())) return;
  const GVariantType* parameter =
      mapping.action == LinuxAction::AboutDialog ? G_VARIANT_TYPE_STRING : nullptr;
  g_autoptr(GSimpleAction) action = g_simple_action_new(name.c_str(), parameter);
  g_signal_connect_data(action, "activate", G_CALLBACK(on_action_activate),
                        new ActionContext{&state, mapping.action}, delete_action_context,
                        G_CONNECT_DEFAULT);
  g_action_map_add_action(actions, G_ACTION(action));
}

GdkTexture* texture_of(const Icon& icon) {
  const std::size_t stride = static_cast<std::size_t>(icon.width) * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != stride * icon.height)
    return nullptr;
  g_autoptr(GBytes) bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  return gdk_memory_texture_new(static_cast<int>(icon.width), static_cast<int>(icon.height),
                                GDK_MEMORY_R8G8B8A8, bytes, stride);
}

}  // namespace

BuiltMenu build_menu_model(const Menu& menu, std::string_view app_name) {
  return MenuBuilder(app_name).build(menu);
}

std::string application_name() {
  const char* name = g_get_application_name();
  return name ? name : "";
}

void install_menu_bar(BackendState& state) {
  if (!state.menu || !state.app) return;
  MenuRuntime& runtime = runtime_of(state);

  for (PredefinedKind kind : kPredefinedKinds) {
    const LinuxMenuMapping& mapping = linux_menu_mapping(kind);
    if (mapping.form == LinuxForm::Item) add_action(state, mapping);
  }
  GActionMap* actions = G_ACTION_MAP(state.app);
  if (!g_action_map_lookup_action(actions, kDisabledAction)) {
    g_autoptr(GSimpleAction) disabled = g_simple_action_new(kDisabledAction, nullptr);
    g_simple_action_set_enabled(disabled, FALSE);
    g_action_map_add_action(actions, G_ACTION(disabled));
  }

  BuiltMenu built = build_menu_model(*state.menu, application_name());
  runtime.about = std::move(built.about);
  runtime.webview_keys = std::move(built.webview_keys);
  for (const auto& [action, accelerator] : built.accelerators) {
    const char* accels[] = {accelerator.c_str(), nullptr};
    gtk_application_set_accels_for_action(state.app, action.c_str(), accels);
  }
  const Ref<GMenu> model = Ref<GMenu>::adopt(built.model);
  gtk_application_set_menubar(state.app, G_MENU_MODEL(model.get()));
}

void attach_webview_keys(BackendState& state, GtkWidget* window) {
  if (!state.app) return;
  const MenuRuntime& runtime = runtime_of(state);
  if (runtime.webview_keys.empty()) return;
  // The bubble phase: the key reaches the window only on its way back from the focused webview,
  // which hands on what the page and the engine left unhandled.
  GtkEventController* controller = gtk_shortcut_controller_new();
  gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_BUBBLE);
  for (const auto& [action, key] : runtime.webview_keys) {
    GtkShortcutTrigger* trigger = gtk_shortcut_trigger_parse_string(key.c_str());
    if (!trigger) continue;
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(controller),
        gtk_shortcut_new(trigger, gtk_named_action_new(action.c_str())));
  }
  gtk_widget_add_controller(window, controller);
}

void show_about_dialog(BackendState& state, const std::optional<AboutMetadata>& metadata) {
  MenuRuntime& runtime = runtime_of(state);
  if (runtime.about_dialog) {
    gtk_window_present(GTK_WINDOW(runtime.about_dialog));
    return;
  }
  auto* about = GTK_ABOUT_DIALOG(gtk_about_dialog_new());
  // The About options decide what is shown; the rest is GTK's own default.
  if (metadata) {
    std::string version;
    std::string short_version;
    for (const AboutPanelEntry& entry : about_panel_options(*metadata)) {
      const std::string* text = std::get_if<std::string>(&entry.value);
      switch (entry.option) {
        case AboutPanelOption::ApplicationName:
          gtk_about_dialog_set_program_name(about, text->c_str());
          break;
        case AboutPanelOption::ApplicationVersion:
          version = *text;
          break;
        case AboutPanelOption::Version:
          short_version = *text;
          break;
        case AboutPanelOption::Copyright:
          gtk_about_dialog_set_copyright(about, text->c_str());
          break;
        case AboutPanelOption::ApplicationIcon:
          if (g_autoptr(GdkTexture) texture = texture_of(std::get<Icon>(entry.value)))
            gtk_about_dialog_set_logo(about, GDK_PAINTABLE(texture));
          break;
        case AboutPanelOption::Credits:
          // Plain text under the version: the dialog's own credits list is for names of people.
          gtk_about_dialog_set_comments(about, text->c_str());
          break;
      }
    }
    // As the application version is shown with the short version after it in parentheses.
    if (!short_version.empty())
      version = version.empty() ? short_version : version + " (" + short_version + ")";
    if (!version.empty()) gtk_about_dialog_set_version(about, version.c_str());
  }
  if (WindowState* window = active_window(state))
    gtk_window_set_transient_for(GTK_WINDOW(about), window->window);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(about), TRUE);
  runtime.about_dialog = GTK_WIDGET(about);
  g_object_add_weak_pointer(G_OBJECT(about), reinterpret_cast<gpointer*>(&runtime.about_dialog));
  gtk_window_present(GTK_WINDOW(about));
}

}  // namespace native::gtk
