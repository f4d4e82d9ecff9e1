/*
 * Builds the application menu as plain data and answers how its entries are titled. The make
 * functions give entries their identifiers from one process-wide counter, and build_default_menu
 * puts them together into the standard menu bar. Titles are kept raw, with their "&" marks and
 * "{}" placeholders, until displayed_title works out the text to show. What a predefined kind is
 * called and which key it has comes from one table, indexed by the kind.
 */
#include "native/menu.h"

#include <atomic>
#include <utility>

#include "base/fatal.h"

namespace native {

namespace {

std::atomic<std::uint64_t> g_menu_id_counter{0};

constexpr Modifiers kCommand{.command = true};
constexpr Modifiers kShiftCommand{.shift = true, .command = true};
constexpr Modifiers kOptionCommand{.option = true, .command = true};
constexpr Modifiers kControlCommand{.control = true, .command = true};

constexpr PredefinedInfo action(std::string_view title, std::optional<KeyEquivalent> key) {
  return PredefinedInfo{PredefinedRole::Action, title, key};
}

// Replaces the first "{}" alone: "Quit {}" with "Notes" gives "Quit Notes". Text without a
// placeholder comes back unchanged.
std::string fill_placeholder(std::string_view text, std::string_view value) {
  std::string out(text);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

}  // namespace

std::string next_menu_id() {
  // Only uniqueness matters, not ordering against other memory.
  return std::to_string(g_menu_id_counter.fetch_add(1, std::memory_order_relaxed));
}

namespace {

struct InfoRow {
  PredefinedKind kind;
  PredefinedInfo info;
};

using K = PredefinedKind;
// Rows stand in the declaration order of PredefinedKind, because predefined_info uses the kind as
// an index. "&" marks and "{}" are resolved later, in displayed_title.
constexpr InfoRow kInfo[] = {
    {K::Separator, {PredefinedRole::SeparatorLine, "", std::nullopt}},
    {K::Copy, action("&Copy", KeyEquivalent{"c", kCommand})},
    {K::Cut, action("Cu&t", KeyEquivalent{"x", kCommand})},
    {K::Paste, action("&Paste", KeyEquivalent{"v", kCommand})},
    {K::SelectAll, action("Select &All", KeyEquivalent{"a", kCommand})},
    {K::Undo, action("Undo", KeyEquivalent{"z", kCommand})},
    {K::Redo, action("Redo", KeyEquivalent{"z", kShiftCommand})},
    {K::Minimize, action("&Minimize", KeyEquivalent{"m", kCommand})},
    {K::Maximize, action("Zoom", std::nullopt)},
    {K::Fullscreen, action("Toggle Full Screen", KeyEquivalent{"f", kControlCommand})},
    {K::Hide, action("Hide {}", KeyEquivalent{"h", kCommand})},
    {K::HideOthers, action("Hide Others", KeyEquivalent{"h", kOptionCommand})},
    {K::CloseWindow, action("C&lose Window", KeyEquivalent{"w", kCommand})},
    {K::Quit, action("Quit {}", KeyEquivalent{"q", kCommand})},
    {K::About, {PredefinedRole::AboutPanel, "About {}", std::nullopt}},
    {K::Services, {PredefinedRole::ServicesMenu, "Services", std::nullopt}},
};
// A missing or misplaced row would hand out another kind's title and key, so the build stops
// instead.
static_assert(
    one_row_per_kind(kInfo),
    "the menu kinds' table needs one row for every predefined kind, in declaration order");

}  // namespace

const PredefinedInfo& predefined_info(PredefinedKind kind) {
  const std::size_t index = kind_index(kind);
  // Only a value cast from outside the enum's list gets here without a row.
  if (index >= std::size(kInfo)) base::fatal("menu entry of an unknown predefined kind");
  return kInfo[index].info;
}

// "Cu&t" becomes "Cut" and "Save && Quit" becomes "Save & Quit"; a single "&" at the very end is
// dropped too.
std::string apply_title_rule(std::string_view title) {
  // A left-to-right scan: a pair "&&" becomes one "&", a lone "&" vanishes.
  std::string out;
  out.reserve(title.size());
  for (size_t i = 0; i < title.size(); ++i) {
    if (title[i] != '&') {
      out.push_back(title[i]);
    } else if (i + 1 < title.size() && title[i + 1] == '&') {
      out.push_back('&');
      ++i;
    }
  }
  return out;
}

// A field that is not set adds no option, with one exception: a version without a short version
// adds an empty Version. With neither of them set there is no Version option at all.
std::vector<AboutPanelEntry> about_panel_options(const AboutMetadata& metadata) {
  std::vector<AboutPanelEntry> options;
  auto add_text = [&](AboutPanelOption option, const std::optional<std::string>& field) {
    if (field) options.push_back({option, *field});
  };
  add_text(AboutPanelOption::ApplicationName, metadata.name);
  add_text(AboutPanelOption::ApplicationVersion, metadata.version);
  // Without a Version option the panel takes the bundle's build version and shows it in
  // parentheses after the version ("1.0.0 (1.0.0)"); an empty one leaves it out.
  if (metadata.shortVersion)
    add_text(AboutPanelOption::Version, metadata.shortVersion);
  else if (metadata.version)
    options.push_back({AboutPanelOption::Version, std::string()});
  add_text(AboutPanelOption::Copyright, metadata.copyright);
  if (metadata.icon) options.push_back({AboutPanelOption::ApplicationIcon, *metadata.icon});
  add_text(AboutPanelOption::Credits, metadata.credits);
  return options;
}

// Without a title the entry keeps nullopt, and displayed_title falls back to the table's default.
// Each call takes one counter value, separators included.
Predefined make_predefined(PredefinedKind kind, std::optional<std::string> title) {
  return Predefined{next_menu_id(), kind, std::move(title), true, std::nullopt};
}

Predefined make_about(std::optional<AboutMetadata> metadata, std::optional<std::string> title) {
  return Predefined{next_menu_id(), PredefinedKind::About, std::move(title), true,
                    std::move(metadata)};
}

Submenu make_submenu(std::string title, std::vector<MenuEntry> entries,
                     std::optional<std::string> id) {
  // An explicit identifier takes no counter value.
  std::string chosen = id ? std::move(*id) : next_menu_id();
  return Submenu{std::move(chosen), std::move(title), true, std::move(entries)};
}

Menu make_menu(std::vector<MenuEntry> entries) {
  return Menu{next_menu_id(), std::move(entries)};
}

// The lambda's return type is spelled out so that it yields a reference into the entry; plain
// deduction would return a copy, and the function a dangling reference. The result lives as long
// as the entry does.
const std::string& entry_id(const MenuEntry& entry) {
  return std::visit([](const auto& e) -> const std::string& { return e.id; }, entry);
}

// A separator has no text, even if a title was set on it. Otherwise the entry's own title wins
// over the default, and the placeholder is filled in the default alone: a custom "Quit {}" keeps
// its braces.
std::optional<std::string> displayed_title(const Predefined& entry, std::string_view app_name) {
  const PredefinedInfo& info = predefined_info(entry.kind);
  if (info.role == PredefinedRole::SeparatorLine) return std::nullopt;
  if (entry.title) return apply_title_rule(*entry.title);
  return apply_title_rule(fill_placeholder(info.default_title, app_name));
}

std::string displayed_title(const Submenu& submenu) {
  return apply_title_rule(submenu.title);
}

// Looks at the top level only, not inside submenus. The first entry with the identifier decides:
// if it is not a submenu, the result is nullptr and the search ends. The pointer points into the
// menu, so it must not outlive it or a change to its entries.
const Submenu* find_designated_submenu(const Menu& menu, std::string_view id) {
  for (const MenuEntry& entry : menu.entries) {
    if (entry_id(entry) == id) return std::get_if<Submenu>(&entry);
  }
  return nullptr;
}

Menu build_default_menu(const PackageIdentity& package) {
  auto entries = [](std::initializer_list<K> kinds) {
    std::vector<MenuEntry> out;
    for (K kind : kinds) out.emplace_back(make_predefined(kind));
    return out;
  };

  // The order of creation below fixes the generated identifiers; keep it.
  Submenu window =
      make_submenu("Window", entries({K::Minimize, K::Maximize, K::Separator, K::CloseWindow}),
                   std::string(kWindowMenuId));
  Submenu help = make_submenu("Help", {}, std::string(kHelpMenuId));

  AboutMetadata about;
  about.name = package.name;
  about.version = package.version;
  std::vector<MenuEntry> app_entries;
  // About is made apart from the other entries because it carries the package's name and version.
  app_entries.emplace_back(make_about(std::move(about)));
  for (K kind :
       {K::Separator, K::Services, K::Separator, K::Hide, K::HideOthers, K::Separator, K::Quit}) {
    app_entries.emplace_back(make_predefined(kind));
  }
  Submenu application = make_submenu(package.name, std::move(app_entries));

  Submenu file = make_submenu("File", entries({K::CloseWindow}));
  Submenu edit = make_submenu(
      "Edit", entries({K::Undo, K::Redo, K::Separator, K::Cut, K::Copy, K::Paste, K::SelectAll}));
  Submenu view = make_submenu("View", entries({K::Fullscreen}));

  std::vector<MenuEntry> top;
  // The order shown on the bar, which differs from the order of creation. The list holds pointers
  // because the elements of an initializer list are const and could only be copied, not moved out.
  for (Submenu* submenu : {&application, &file, &edit, &view, &window, &help}) {
    top.emplace_back(std::move(*submenu));
  }
  return make_menu(std::move(top));
}

}  // namespace native
