// The application menu as plain data. The core builds the tree and decides every title, key
// equivalent and action; a backend only translates the tree into native menus (keeping nothing but
// weak references to what it creates). Nothing here knows a toolkit.
//
// Every menu a backend realises has the system's automatic enabling of entries switched off: an
// entry is enabled or disabled by its own `enabled` flag only, never because nothing can currently
// perform its action.
//
// Menus and entries belong to the main thread: backends build and install them there only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace native {

// ---- Identifiers ---------------------------------------------------------------------------

// The next value of the one counter shared by every menu, submenu and entry of the process, as
// decimal text. Thread-safe; each call returns a new value.
std::string next_menu_id();

// The two identifiers given explicitly; the Window and Help designations look for exactly these.
inline constexpr std::string_view kWindowMenuId = "__shell_window_menu__";
inline constexpr std::string_view kHelpMenuId = "__shell_help_menu__";

// ---- Predefined entry kinds ----------------------------------------------------------------

// Every predefined kind, listed once: the enum and kPredefinedKinds are both made from this list,
// so a kind added here is a kind every table keyed by kind must then have a row for.
#define NATIVE_PREDEFINED_KINDS(X) \
  X(Separator)                     \
  X(Copy)                          \
  X(Cut)                           \
  X(Paste)                         \
  X(SelectAll)                     \
  X(Undo)                          \
  X(Redo)                          \
  X(Minimize)                      \
  X(Maximize)                      \
  X(Fullscreen)                    \
  X(Hide)                          \
  X(HideOthers)                    \
  X(CloseWindow)                   \
  X(Quit)                          \
  X(About)                         \
  X(Services)

#define NATIVE_PREDEFINED_KIND_ENUMERATOR(name) name,
enum class PredefinedKind { NATIVE_PREDEFINED_KINDS(NATIVE_PREDEFINED_KIND_ENUMERATOR) };
#undef NATIVE_PREDEFINED_KIND_ENUMERATOR

// Every predefined kind, in declaration order: walk this, never a list of one's own.
#define NATIVE_PREDEFINED_KIND_ELEMENT(name) PredefinedKind::name,
inline constexpr PredefinedKind kPredefinedKinds[] = {
    NATIVE_PREDEFINED_KINDS(NATIVE_PREDEFINED_KIND_ELEMENT)};
#undef NATIVE_PREDEFINED_KIND_ELEMENT

inline constexpr std::size_t kPredefinedKindCount = std::size(kPredefinedKinds);

// A kind's place in declaration order: its row in a table keyed by kind.
constexpr std::size_t kind_index(PredefinedKind kind) {
  return static_cast<std::size_t>(kind);
}

// Whether `rows` (each with a `kind` member) has exactly one row for every predefined kind, in
// declaration order, so that rows[kind_index(kind)] is the row of `kind`. Every table keyed by kind
// checks it with a static_assert, so a kind without a row does not compile.
template <typename Row, std::size_t N>
constexpr bool one_row_per_kind(const Row (&rows)[N]) {
  if (N != kPredefinedKindCount) return false;
  for (std::size_t i = 0; i < N; ++i) {
    if (rows[i].kind != kPredefinedKinds[i]) return false;
  }
  return true;
}

// A modifier set. `meta` is accepted as a spelling of Command: read `has_command()`, never
// `command` alone.
struct Modifiers {
  bool shift = false;
  bool control = false;
  bool option = false;
  bool command = false;
  bool meta = false;

  constexpr bool has_command() const { return command || meta; }
  bool operator==(const Modifiers&) const = default;
};

struct KeyEquivalent {
  std::string_view key;  // one lower-case character: the native key-equivalent text
  Modifiers modifiers;
  bool operator==(const KeyEquivalent&) const = default;
};

// What choosing an entry of a kind does.
enum class PredefinedRole {
  SeparatorLine,  // a separator: no title, no action
  Action,         // sends its native action along the responder chain; no target of its own
  AboutPanel,     // the entry is its own target and shows the About panel (about_panel_options)
  ServicesMenu,   // carries a new, empty submenu handed to the system as its Services menu
};

// What a kind is, as every platform sees it. The native action an Action entry sends (for example
// the responder-chain message that copies) is the backend's translation of the kind.
struct PredefinedInfo {
  PredefinedRole role;
  std::string_view default_title;  // as stored, before the title rule; empty for Separator
  std::optional<KeyEquivalent> key_equivalent;
};

const PredefinedInfo& predefined_info(PredefinedKind kind);

// ---- Titles ---------------------------------------------------------------------------------

// "&&" shows as "&"; any other "&" (an access-key mark on other platforms) is dropped.
std::string apply_title_rule(std::string_view title);

// ---- About ----------------------------------------------------------------------------------

// A picture as straight (non-premultiplied) 8-bit RGBA rows, top row first.
struct Icon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Icon&) const = default;
};

// The data of an About entry. Every field is optional; only some reach the panel
// (about_panel_options), the rest are carried for platforms that show them.
struct AboutMetadata {
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::optional<std::string> shortVersion;
  std::optional<std::vector<std::string>> authors;
  std::optional<std::string> comments;
  std::optional<std::string> copyright;
  std::optional<std::string> license;
  std::optional<std::string> website;
  std::optional<std::string> websiteLabel;
  std::optional<std::string> credits;
  std::optional<Icon> icon;
};

enum class AboutPanelOption {
  ApplicationName,
  ApplicationVersion,
  Version,
  Copyright,
  ApplicationIcon,
  Credits,  // handed to the panel as an attributed string made from the plain text
};

struct AboutPanelEntry {
  AboutPanelOption option;
  std::variant<std::string, Icon> value;  // Icon for ApplicationIcon only
};

// The panel options from the present fields, in panel order: name, version, shortVersion,
// copyright, icon, credits. Empty for metadata with none of those fields. A version without a
// shortVersion also gives an empty Version option: the panel would otherwise show the bundle's
// build version beside the version.
std::vector<AboutPanelEntry> about_panel_options(const AboutMetadata& metadata);

// ---- The tree -------------------------------------------------------------------------------

struct Submenu;
struct Predefined;
using MenuEntry = std::variant<Submenu, Predefined>;

struct Predefined {
  std::string id;
  PredefinedKind kind = PredefinedKind::Separator;
  std::optional<std::string> title;  // replaces the default title when given
  bool enabled = true;
  std::optional<AboutMetadata> about;  // About only
};

struct Submenu {
  std::string id;
  std::string title;  // as stored, before the title rule
  bool enabled = true;
  std::vector<MenuEntry> entries;
};

struct Menu {
  std::string id;
  std::vector<MenuEntry> entries;
};

// Constructors that take the next counter value for every identifier not given explicitly.
Predefined make_predefined(PredefinedKind kind, std::optional<std::string> title = std::nullopt);
Predefined make_about(std::optional<AboutMetadata> metadata,
                      std::optional<std::string> title = std::nullopt);
Submenu make_submenu(std::string title, std::vector<MenuEntry> entries,
                     std::optional<std::string> id = std::nullopt);
Menu make_menu(std::vector<MenuEntry> entries);

const std::string& entry_id(const MenuEntry& entry);

// The title handed to the system: the title override or the default title with "{}" filled with
// `app_name` (the name under which the system lists the running application; may be empty), then
// the title rule. nullopt for a separator.
std::optional<std::string> displayed_title(const Predefined& entry, std::string_view app_name);
std::string displayed_title(const Submenu& submenu);

// The Window and Help designations: the first top-level entry with the identifier, if that entry
// is a submenu; nullptr otherwise. Nested submenus are not searched.
const Submenu* find_designated_submenu(const Menu& menu, std::string_view id);
inline const Submenu* window_menu(const Menu& menu) {
  return find_designated_submenu(menu, kWindowMenuId);
}
inline const Submenu* help_menu(const Menu& menu) {
  return find_designated_submenu(menu, kHelpMenuId);
}

// ---- The default menu -----------------------------------------------------------------------

struct PackageIdentity {
  std::string name;     // the application menu's title and the About name
  std::string version;  // the version as text, e.g. "1.0.0"
};

// The application, File, Edit, View, Window and Help menus. Entries are created in a fixed order,
// which fixes the generated identifiers; call it on the main thread, where menus live.
Menu build_default_menu(const PackageIdentity& package);

}  // namespace native
