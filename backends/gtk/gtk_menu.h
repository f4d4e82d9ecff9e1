// The application menu on Linux: the core's menu tree becomes the GtkApplication's menu bar
// (a GMenu shown by every GtkApplicationWindow), each predefined entry an application action with
// its accelerator, and the About entry a GtkAboutDialog.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "native/menu.h"

namespace native::gtk {

struct BackendState;

// How a predefined kind shows up in a Linux menu.
enum class LinuxForm {
  SectionBreak,  // a separator: the entries after it start a new section of the menu
  Item,          // an entry bound to the application action `action`
  Omitted,       // no Linux counterpart: the entry is left out
};

// What choosing an entry does on Linux.
enum class LinuxAction {
  None,
  EditCopy,  // the webview's editing commands act on the page's focused element and selection
  EditCut,
  EditPaste,
  EditSelectAll,
  EditUndo,
  EditRedo,
  Minimize,
  Hide,  // every window minimised until the next activation (a launch of the shell) restores them
  ToggleMaximized,
  ToggleFullscreen,
  CloseWindow,  // a close request, as from the close button: the core's close rule decides
  Quit,         // the application's quit; the core's exit path follows from its shutdown
  AboutDialog,
};

// Who answers an entry's key.
enum class KeyRoute {
  Application,  // an application accelerator: it fires before the focused widget sees the key
  // The focused webview: the page sees the key first and the engine's own key bindings run the
  // entry's editing command in order with the keys typed before it; a key that both leave
  // unhandled comes back to the window, which runs the entry's action. The menu shows the key.
  Webview,
};

struct LinuxMenuMapping {
  LinuxForm form;
  LinuxAction action;
  std::string_view action_name;  // the GAction's name in the "app." group; empty unless Item
  KeyRoute key_route = KeyRoute::Application;
};

// The one table of the Linux realisation of every predefined kind: its form, action and key route.
// Its key is not in the table: it comes from the kind's key equivalent (linux_accelerator).
const LinuxMenuMapping& linux_menu_mapping(PredefinedKind kind);

// The accelerator a key equivalent gets by the plain rule: Command (or Meta) and Control both
// become Ctrl, Option becomes Alt, Shift stays Shift. Empty without a key equivalent.
std::string accelerator_from_key_equivalent(const std::optional<KeyEquivalent>& key_equivalent);

// The key of an entry of `kind` on Linux: the plain rule applied to the kind's key equivalent, with
// one exception: Toggle Full Screen is F11, as everywhere on Linux (Control+Command+F would fold
// into Ctrl+F, the page's find key).
std::string linux_accelerator(PredefinedKind kind);

// A title shown literally by GTK menus, which read "_" as a mnemonic mark.
std::string escape_mnemonic(std::string_view title);

// The menu bar model of `menu`, with `app_name` in the titles that name the application.
struct BuiltMenu {
  GMenu* model = nullptr;  // owned by the caller
  // The keys of the actions that enabled entries use, by detailed action name ("app.quit"), for
  // each route.
  std::map<std::string, std::string> accelerators;  // KeyRoute::Application
  std::map<std::string, std::string> webview_keys;  // KeyRoute::Webview
  // The About entries' metadata, by entry identifier (the About action's target).
  std::map<std::string, std::optional<AboutMetadata>> about;
};
BuiltMenu build_menu_model(const Menu& menu, std::string_view app_name);

// The name under which the running application is listed (the application plan's name, set when
// the delegate was installed), filled into "About {}", "Quit {}" and "Hide {}".
std::string application_name();

// At the application's startup: the actions, their accelerators and the menu bar made from the
// installed menu (nothing without one). The actions act on the application's active window.
void install_menu_bar(BackendState& state);

// The keys routed to the webview, on `window`: they act only when neither the page nor the engine
// took the key (the engine has no key for undo and redo; a page may keep a key for itself).
void attach_webview_keys(BackendState& state, GtkWidget* window);

// Shows the About dialog of an About entry; an open one is brought to the front instead.
void show_about_dialog(BackendState& state, const std::optional<AboutMetadata>& metadata);

}  // namespace native::gtk
