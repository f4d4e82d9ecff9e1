/*
 * Checks the menu and window models by comparing the plain values they return with literal
 * expectations. Menu tests build entries through the make functions, which draw identifiers from
 * one shared counter, so a test first reads the counter and then expects offsets from that
 * reading, which makes the order of the builds part of the test. Window tests alter a WindowConfig
 * and compare the plan derived from it, while the size tests pass plain frame and content sizes
 * and compare the limits that come back. The close test replays requests and destroyed reports
 * against one registry, where each step depends on the ones before it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "native/menu.h"
#include "native/window.h"

namespace native {

// Readable failure messages for the value types compared below.
void PrintTo(const Size& s, std::ostream* os) {
  *os << s.width << "x" << s.height;
}
// GoogleTest finds these printers by argument-dependent lookup, so they have to stay directly in
// the namespace of the types they print. Moved into the unnamed namespace below, they would be
// skipped by that lookup and failures would fall back to the generic output.
void PrintTo(const Rect& r, std::ostream* os) {
  *os << "(" << r.x << ", " << r.y << ") " << r.width << "x" << r.height;
}
// The flags are printed in the order of the positional braces in the WindowStyle table, so a
// mismatch can be read against its row from left to right.
void PrintTo(const StyleFlags& f, std::ostream* os) {
  *os << "titled=" << f.titled << " closable=" << f.closable << " mini=" << f.miniaturizable
      << " resizable=" << f.resizable << " full_size_content=" << f.full_size_content;
}

namespace {

using K = PredefinedKind;

// ---- Predefined kinds ------------------------------------------------------------------------

struct KindRow {
  K kind;
  // No value means that nothing is displayed, which is how a separator differs from an entry with
  // an empty title.
  std::optional<std::string> title;  // displayed, with the application name "Osterlin"
  // No value means the entry has no shortcut, as for Maximize, About and Services.
  std::optional<KeyEquivalent> key;
  PredefinedRole role;
};

// The modifiers not named here keep their defaults; rows that need Shift, Option or Control as
// well spell out their own set.
constexpr Modifiers kCmd{.command = true};

TEST(PredefinedKinds, TitlesKeysAndRoles) {
  // The rows must stand in the order of kPredefinedKinds, because the loop below pairs them with
  // that list by index.
  const std::vector<KindRow> rows = {
      {K::Separator, std::nullopt, std::nullopt, PredefinedRole::SeparatorLine},
      {K::Copy, "Copy", KeyEquivalent{"c", kCmd}, PredefinedRole::Action},
      {K::Cut, "Cut", KeyEquivalent{"x", kCmd}, PredefinedRole::Action},
      {K::Paste, "Paste", KeyEquivalent{"v", kCmd}, PredefinedRole::Action},
      {K::SelectAll, "Select All", KeyEquivalent{"a", kCmd}, PredefinedRole::Action},
      {K::Undo, "Undo", KeyEquivalent{"z", kCmd}, PredefinedRole::Action},
      {K::Redo, "Redo", KeyEquivalent{"z", {.shift = true, .command = true}},
       PredefinedRole::Action},
      {K::Minimize, "Minimize", KeyEquivalent{"m", kCmd}, PredefinedRole::Action},
      {K::Maximize, "Zoom", std::nullopt, PredefinedRole::Action},
      {K::Fullscreen, "Toggle Full Screen", KeyEquivalent{"f", {.control = true, .command = true}},
       PredefinedRole::Action},
      {K::Hide, "Hide Osterlin", KeyEquivalent{"h", kCmd}, PredefinedRole::Action},
      {K::HideOthers, "Hide Others", KeyEquivalent{"h", {.option = true, .command = true}},
       PredefinedRole::Action},
      {K::CloseWindow, "Close Window", KeyEquivalent{"w", kCmd}, PredefinedRole::Action},
      {K::Quit, "Quit Osterlin", KeyEquivalent{"q", kCmd}, PredefinedRole::Action},
      {K::About, "About Osterlin", std::nullopt, PredefinedRole::AboutPanel},
      {K::Services, "Services", std::nullopt, PredefinedRole::ServicesMenu},
  };
  // One row for every kind, so a kind added to the list without its expected values fails here.
  ASSERT_EQ(rows.size(), kPredefinedKindCount);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const KindRow& row = rows[i];
    // Names the row in a failure by the kind's underlying number, since the checks below don't
    // mention the kind themselves.
    SCOPED_TRACE(static_cast<int>(row.kind));
    // Together with the size check this ties each row to its place in the list, so a reordered
    // kind fails even when its title, key and role are right.
    EXPECT_EQ(row.kind, kPredefinedKinds[i]);
    const PredefinedInfo& info = predefined_info(row.kind);
    Predefined entry = make_predefined(row.kind);
    // The entry has no title override, so this runs the stored default through both steps: the
    // application name is filled in and the access-key marks are removed. For Hide that gives
    // "Hide Osterlin".
    EXPECT_EQ(displayed_title(entry, "Osterlin"), row.title);
    EXPECT_EQ(info.key_equivalent, row.key);
    EXPECT_EQ(info.role, row.role);
    EXPECT_TRUE(entry.enabled);
  }
  // The stored titles keep their access-key marks; only the displayed ones lose them.
  EXPECT_EQ(predefined_info(K::CloseWindow).default_title, "C&lose Window");
  EXPECT_EQ(predefined_info(K::Cut).default_title, "Cu&t");
}

TEST(PredefinedKinds, MetaCountsAsCommand) {
  // Meta is enough without Command, and the next line shows that having both is fine too. Shift,
  // Control and Option don't count, even all together.
  EXPECT_TRUE((Modifiers{.shift = true, .meta = true}).has_command());
  EXPECT_TRUE((Modifiers{.command = true, .meta = true}).has_command());
  EXPECT_FALSE((Modifiers{.shift = true, .control = true, .option = true}).has_command());
}

// ---- Titles ----------------------------------------------------------------------------------

TEST(TitleRule, Table) {
  // Reading from the left, a doubled ampersand becomes one literal ampersand and a single one is
  // dropped, also at the end of the text. In "&&&" the first two give "&" and the third
  // disappears. In "Fish &&& &Chips" the pair gives "&", the third mark goes, the space stays and
  // the mark before "Chips" goes, leaving "Fish & Chips".
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"&Copy", "Copy"},
      {"C&lose Window", "Close Window"},
      {"Select &All", "Select All"},
      {"Tom && Jerry", "Tom & Jerry"},
      {"&&&", "&"},
      {"&&&&", "&&"},
      {"a&", "a"},
      {"&", ""},
      {"", ""},
      {"Plain", "Plain"},
      {"Fish &&& &Chips", "Fish & Chips"},
  };
  // The input is printed because the result doesn't identify the row: both "&" and the empty
  // string give an empty title.
  for (const auto& [in, out] : rows) EXPECT_EQ(apply_title_rule(in), out) << in;
}

TEST(TitleRule, PlaceholderAndOverride) {
  // With no name reported by the system the placeholder is empty and the trailing space stays.
  EXPECT_EQ(displayed_title(make_predefined(K::Quit), ""), "Quit ");
  EXPECT_EQ(displayed_title(make_predefined(K::About), ""), "About ");
  // An override replaces the default title and goes through the title rule itself.
  EXPECT_EQ(displayed_title(make_predefined(K::Copy, "Copy && &Paste"), "Osterlin"),
            "Copy & Paste");
  // A separator has no displayed title at all, so even an explicit override is not shown.
  EXPECT_EQ(displayed_title(make_predefined(K::Separator, "ignored"), "Osterlin"), std::nullopt);
  EXPECT_EQ(displayed_title(make_submenu("&Edit && More", {})), "Edit & More");
}

// ---- Identifiers -----------------------------------------------------------------------------

TEST(MenuIds, CounterIsSharedAndThreadSafe) {
  // Reading the counter uses up a value, so the next generated identifier is first + 1. If this
  // returns 41, the Copy entry gets 42, the submenu 43 and the menu 44; the submenu with the fixed
  // identifier takes none, so the last reading is 45. Adding or moving a build between these lines
  // shifts the expected numbers after it.
  std::uint64_t first = std::stoull(next_menu_id());
  EXPECT_EQ(make_predefined(K::Copy).id, std::to_string(first + 1));
  EXPECT_EQ(make_submenu("S", {}).id, std::to_string(first + 2));
  EXPECT_EQ(make_menu({}).id, std::to_string(first + 3));
  // An explicit identifier takes no counter value.
  EXPECT_EQ(make_submenu("W", {}, std::string(kWindowMenuId)).id, kWindowMenuId);
  EXPECT_EQ(next_menu_id(), std::to_string(first + 4));

  constexpr int kThreads = 4, kPerThread = 2000;
  // Each thread appends to its own vector, so the identifier counter is the only thing they
  // contend for and the test needs no lock. The outer vector gets its full size here and never
  // grows, which keeps the references held by the threads valid.
  std::vector<std::vector<std::string>> taken(kThreads);
  std::vector<std::thread> threads;
  for (auto& ids : taken) {
    threads.emplace_back([&ids] {
      for (int i = 0; i < kPerThread; ++i) ids.push_back(next_menu_id());
    });
  }
  // The vectors may be read only after every thread has finished writing to them.
  for (auto& t : threads) t.join();
  std::set<std::string> unique;
  for (const auto& ids : taken) unique.insert(ids.begin(), ids.end());
  // A set drops repeats, so one identifier handed out twice would leave fewer than the 4 * 2000 =
  // 8000 expected here.
  EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kPerThread));
}

// ---- Default menu ----------------------------------------------------------------------------

struct ExpectedEntry {
  K kind;
  int id_offset;  // relative to the counter value read just before building
  // Left empty for separators, whose absent title is turned into an empty string before the
  // comparison.
  std::string title;
};

struct ExpectedSubmenu {
  std::string title;
  std::string id;  // fixed id, or empty for a generated one
  // Read only when id is empty. Submenus with a fixed identifier take no counter value and carry a
  // 0 here that is not checked.
  int id_offset;
  std::vector<ExpectedEntry> entries;
};

TEST(DefaultMenu, TreeIdsAndDesignations) {
  // Nothing that draws an identifier may come between this reading and the build, or all the
  // offsets below would be off.
  const std::uint64_t before = std::stoull(next_menu_id());
  Menu menu = build_default_menu({"Osterlin", "1.0.0"});
  // Offset 0 is the value just used up, so a reading of 100 puts Minimize, the first entry
  // created, at 101 and the menu itself at 126.
  auto id = [&](int offset) { return std::to_string(before + offset); };

  // The offsets follow the creation order: the Window entries first, then the application menu's
  // entries and submenu, File, Edit, View, and the menu last.
  const std::vector<ExpectedSubmenu> expected = {
      {"Osterlin",
       "",
       13,
       {{K::About, 5, "About Osterlin"},
        {K::Separator, 6, ""},
        {K::Services, 7, "Services"},
        {K::Separator, 8, ""},
        {K::Hide, 9, "Hide Osterlin"},
        {K::HideOthers, 10, "Hide Others"},
        {K::Separator, 11, ""},
        {K::Quit, 12, "Quit Osterlin"}}},
      {"File", "", 15, {{K::CloseWindow, 14, "Close Window"}}},
      {"Edit",
       "",
       23,
       {{K::Undo, 16, "Undo"},
        {K::Redo, 17, "Redo"},
        {K::Separator, 18, ""},
        {K::Cut, 19, "Cut"},
        {K::Copy, 20, "Copy"},
        {K::Paste, 21, "Paste"},
        {K::SelectAll, 22, "Select All"}}},
      {"View", "", 25, {{K::Fullscreen, 24, "Toggle Full Screen"}}},
      {"Window",
       std::string(kWindowMenuId),
       0,
       {{K::Minimize, 1, "Minimize"},
        {K::Maximize, 2, "Zoom"},
        {K::Separator, 3, ""},
        {K::CloseWindow, 4, "Close Window"}}},
      {"Help", std::string(kHelpMenuId), 0, {}},
  };

  // The menu follows 17 entries before it in the Window, application, File and Edit groups'
  // numbering and the View pair at 24 and 25, so it takes 26; Window and Help add nothing for
  // themselves.
  EXPECT_EQ(menu.id, id(26));
  // The size checks are assertions because the loops index both lists in step and must not run
  // past the shorter one.
  ASSERT_EQ(menu.entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const ExpectedSubmenu& want = expected[i];
    SCOPED_TRACE(want.title);
    // get_if gives null when the entry holds another alternative, so the assertion after it has to
    // come before any use of the pointer.
    const auto* submenu = std::get_if<Submenu>(&menu.entries[i]);
    ASSERT_NE(submenu, nullptr);
    EXPECT_EQ(displayed_title(*submenu), want.title);
    EXPECT_EQ(submenu->id, want.id.empty() ? id(want.id_offset) : want.id);
    EXPECT_TRUE(submenu->enabled);
    ASSERT_EQ(submenu->entries.size(), want.entries.size());
    for (size_t j = 0; j < want.entries.size(); ++j) {
      const auto* entry = std::get_if<Predefined>(&submenu->entries[j]);
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->kind, want.entries[j].kind) << j;
      EXPECT_EQ(entry->id, id(want.entries[j].id_offset)) << j;
      EXPECT_EQ(displayed_title(*entry, "Osterlin").value_or(""), want.entries[j].title) << j;
      EXPECT_TRUE(entry->enabled);
      // No override is stored, so the titles compared above come from the defaults of each kind.
      EXPECT_FALSE(entry->title.has_value());
      // Holds in both directions: the About entry must carry metadata and no other entry may.
      EXPECT_EQ(entry->about.has_value(), entry->kind == K::About);
    }
  }
  // The next identifier shows that the build took exactly the values checked above.
  EXPECT_EQ(next_menu_id(), id(27));

  // The lookups return pointers to submenus and give null when there is no match, so both are
  // asserted before their titles are read.
  const Submenu* window = window_menu(menu);
  const Submenu* help = help_menu(menu);
  ASSERT_NE(window, nullptr);
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(window->title, "Window");
  EXPECT_EQ(help->title, "Help");

  // The About entry carries the name and the version, and nothing else; the empty Version keeps
  // the panel from adding the bundle's build version ("1.0.0 (1.0.0)").
  const auto& about = std::get<Predefined>(std::get<Submenu>(menu.entries[0]).entries[0]);
  ASSERT_TRUE(about.about.has_value());
  std::vector<AboutPanelEntry> options = about_panel_options(*about.about);
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(options[0].option, AboutPanelOption::ApplicationName);
  EXPECT_EQ(std::get<std::string>(options[0].value), "Osterlin");
  EXPECT_EQ(options[1].option, AboutPanelOption::ApplicationVersion);
  EXPECT_EQ(std::get<std::string>(options[1].value), "1.0.0");
  EXPECT_EQ(options[2].option, AboutPanelOption::Version);
  EXPECT_EQ(std::get<std::string>(options[2].value), "");
}

TEST(DefaultMenu, ApplicationNameIsTheDisplayedNotTheStoredName) {
  // The application menu's title comes from the package; the About, Hide and Quit titles from
  // the name the system reports, which may differ.
  Menu menu = build_default_menu({"Osterlin", "1.0.0"});
  const auto& app = std::get<Submenu>(menu.entries[0]);
  EXPECT_EQ(displayed_title(app), "Osterlin");
  // The last entry is Quit. Its name is filled in when the title is displayed, so the name passed
  // here wins over the one the menu was built with.
  EXPECT_EQ(displayed_title(std::get<Predefined>(app.entries.back()), "Osterlin Beta"),
            "Quit Osterlin Beta");
}

// ---- Designations ----------------------------------------------------------------------------

TEST(Designation, FirstTopLevelSubmenuOnly) {
  const std::string w(kWindowMenuId);
  // Gives an ordinary Copy entry a chosen identifier by overwriting the generated one, so a
  // non-submenu can hold the reserved Window identifier.
  auto predefined_with_id = [&](std::string custom_id) {
    Predefined p = make_predefined(K::Copy);
    p.id = std::move(custom_id);
    return p;
  };

  // The matching submenu sits one level down, and the lookup does not descend into submenus.
  Menu nested = make_menu({make_submenu("Outer", {make_submenu("Window", {}, w)})});
  EXPECT_EQ(window_menu(nested), nullptr);

  // The first entry with the id decides; a submenu after it with the same id is not looked at.
  Menu wrong_kind_first = make_menu({predefined_with_id(w), make_submenu("Window", {}, w)});
  EXPECT_EQ(window_menu(wrong_kind_first), nullptr);

  Menu missing = make_menu({make_submenu("File", {})});
  EXPECT_EQ(window_menu(missing), nullptr);
  EXPECT_EQ(help_menu(missing), nullptr);

  // With two matches at the top level the earlier one is designated, and the unrelated File entry
  // before them doesn't stop the search.
  Menu two = make_menu(
      {make_submenu("File", {}), make_submenu("First", {}, w), make_submenu("Second", {}, w)});
  ASSERT_NE(window_menu(two), nullptr);
  EXPECT_EQ(window_menu(two)->title, "First");
  EXPECT_EQ(help_menu(two), nullptr);
}

// ---- About -----------------------------------------------------------------------------------

TEST(AboutOptions, FullMetadataInPanelOrder) {
  Icon icon{{1, 2, 3, 4}, 1, 1};
  AboutMetadata full{.name = "N",
                     .version = "V",
                     .shortVersion = "S",
                     .authors = std::vector<std::string>{"A"},
                     .comments = "C",
                     .copyright = "(c)",
                     .license = "L",
                     .website = "https://w.example/",
                     .websiteLabel = "W",
                     .credits = "Cr",
                     .icon = icon};
  std::vector<AboutPanelEntry> options = about_panel_options(full);
  // Eleven fields are set above but six options come out: authors, comments, license, website and
  // website label have no option in this panel.
  ASSERT_EQ(options.size(), 6u);
  const std::vector<AboutPanelOption> order = {
      AboutPanelOption::ApplicationName, AboutPanelOption::ApplicationVersion,
      AboutPanelOption::Version,         AboutPanelOption::Copyright,
      AboutPanelOption::ApplicationIcon, AboutPanelOption::Credits,
  };
  // The result has a fixed order that differs from the order of the fields: the icon comes before
  // the credits although it is declared after them.
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(options[i].option, order[i]) << i;
  EXPECT_EQ(std::get<std::string>(options[0].value), "N");
  // The names cross over here: version fills ApplicationVersion, while shortVersion fills Version.
  EXPECT_EQ(std::get<std::string>(options[1].value), "V");
  EXPECT_EQ(std::get<std::string>(options[2].value), "S");
  EXPECT_EQ(std::get<std::string>(options[3].value), "(c)");
  EXPECT_EQ(std::get<Icon>(options[4].value), icon);
  EXPECT_EQ(std::get<std::string>(options[5].value), "Cr");
}

TEST(AboutOptions, PartialAndEmpty) {
  // A short version alone yields just its own option. The reverse case below is different, since a
  // version alone also brings an empty Version.
  AboutMetadata partial{.shortVersion = "2", .credits = "thanks"};
  std::vector<AboutPanelEntry> options = about_panel_options(partial);
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0].option, AboutPanelOption::Version);
  EXPECT_EQ(options[1].option, AboutPanelOption::Credits);

  // A version alone: an empty Version beside it, so that no build version is added.
  options = about_panel_options(AboutMetadata{.version = "1.0.0"});
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0].option, AboutPanelOption::ApplicationVersion);
  EXPECT_EQ(options[1].option, AboutPanelOption::Version);
  EXPECT_EQ(std::get<std::string>(options[1].value), "");

  EXPECT_TRUE(about_panel_options(AboutMetadata{}).empty());
  // Fields this panel does not show add nothing, even when they are all there.
  AboutMetadata unshown{.authors = std::vector<std::string>{"A"},
                        .comments = "C",
                        .license = "L",
                        .website = "W",
                        .websiteLabel = "WL"};
  EXPECT_TRUE(about_panel_options(unshown).empty());
}

// ---- Window style and plan -------------------------------------------------------------------

WindowConfig main_window() {
  // Returns a new config on each call, so a change made by one test or table row can't reach
  // another. Fields not set here keep their defaults.
  WindowConfig c;
  c.title = "Osterlin · Quillmere";
  c.width = 1280;
  c.height = 860;
  c.min_width = 360;
  c.min_height = 640;
  return c;
}

TEST(WindowStyle, Table) {
  struct Row {
    std::string name;
    // Applied to a fresh main window config, so each row states only how it departs from that
    // window.
    std::function<void(WindowConfig&)> change;
    StyleFlags want;
  };
  // In order: titled, closable, miniaturizable, resizable, full-size content.
  const StyleFlags standard{true, true, true, true, false};
  const std::vector<Row> rows = {
      {"main window", [](WindowConfig&) {}, standard},
      {"no decorations",
       [](WindowConfig& c) { c.decorations = false; },
       {false, false, true, true, false}},
      {"no decorations but full screen",
       [](WindowConfig& c) {
         // Full screen brings back the title bar and close flags that missing decorations would
         // remove. A hidden title bar is stronger: two rows further down the same full screen
         // setting leaves both flags off.
         c.decorations = false;
         c.fullscreen = true;
       },
       standard},
      {"title bar hidden",
       [](WindowConfig& c) { c.title_bar_hidden = true; },
       {false, false, true, true, false}},
      {"title bar hidden in full screen",
       [](WindowConfig& c) {
         c.title_bar_hidden = true;
         c.fullscreen = true;
       },
       {false, false, true, true, false}},
      {"not resizable",
       [](WindowConfig& c) { c.resizable = false; },
       {true, true, true, false, false}},
      {"not minimizable",
       [](WindowConfig& c) { c.minimizable = false; },
       {true, true, false, true, false}},
      {"not closable",
       [](WindowConfig& c) { c.closable = false; },
       {true, false, true, true, false}},
      {"not maximizable keeps the style", [](WindowConfig& c) { c.maximizable = false; }, standard},
      {"hidden title keeps the title bar", [](WindowConfig& c) { c.hidden_title = true; },
       standard},
      {"transparent title bar",
       [](WindowConfig& c) { c.title_bar_style = TitleBarStyle::Transparent; },
       {true, true, true, true, true}},
      {"overlay title bar, fixed size",
       [](WindowConfig& c) {
         c.title_bar_style = TitleBarStyle::Overlay;
         c.resizable = false;
       },
       {true, true, true, false, true}},
      {"nothing left",
       [](WindowConfig& c) {
         // Closable is left on in the config, yet the flag still ends up false, because a window
         // without decorations loses it along with the title bar.
         c.decorations = false;
         c.resizable = false;
         c.minimizable = false;
       },
       {false, false, false, false, false}},
  };
  for (const Row& row : rows) {
    WindowConfig config = main_window();
    row.change(config);
    EXPECT_EQ(derive_style(config), row.want) << row.name;
    // The plan must carry the same style as the direct derivation, so the two can't drift apart.
    EXPECT_EQ(plan_window(config).style, row.want) << row.name;
  }
}

TEST(WindowPlanning, MainWindow) {
  WindowPlan plan = plan_window(main_window());
  EXPECT_EQ(plan.title, "Osterlin · Quillmere");
  EXPECT_EQ(plan.content_size, (Size{1280, 860}));
  EXPECT_EQ(plan.min_content_size, (Size{360, 640}));
  EXPECT_EQ(plan.max_content_size, std::nullopt);
  EXPECT_EQ(plan.position, std::nullopt);  // centred by the system
  EXPECT_EQ(plan.level, WindowLevel::Normal);
  EXPECT_TRUE(plan.zoom_button_enabled);
  EXPECT_TRUE(plan.shadow);
  EXPECT_FALSE(plan.transparent);
  EXPECT_FALSE(plan.title_bar_transparent);
  EXPECT_FALSE(plan.content_protected);
  EXPECT_FALSE(plan.visible_on_all_workspaces);
  EXPECT_EQ(plan.tabbing_identifier, std::nullopt);
  EXPECT_TRUE(plan.visible && plan.focus && plan.focusable);
  EXPECT_FALSE(plan.maximized || plan.fullscreen);
  EXPECT_EQ(plan.theme, std::nullopt);
}

TEST(WindowPlanning, PositionLimitsAndLevel) {
  WindowConfig c = main_window();
  // One config is changed step by step from here on, so each expectation also depends on the
  // settings left by the steps before it.
  c.x = 10;
  c.y = 20;
  EXPECT_EQ(plan_window(c).position, (Point{10, 20}));
  c.center = true;  // centring wins over a position
  EXPECT_EQ(plan_window(c).position, std::nullopt);
  c.center = false;
  c.y.reset();  // half a position is none
  EXPECT_EQ(plan_window(c).position, std::nullopt);

  c.min_height.reset();
  // A missing minimum becomes 0 as long as the other one is set; when both are missing there is no
  // minimum size at all.
  EXPECT_EQ(plan_window(c).min_content_size, (Size{360, 0}));
  c.min_width.reset();
  EXPECT_EQ(plan_window(c).min_content_size, std::nullopt);
  c.max_height = 900;
  auto max = plan_window(c).max_content_size;
  ASSERT_TRUE(max.has_value());
  // A missing maximum becomes infinity rather than 0, so that side stays unlimited while the
  // height is held to 900.
  EXPECT_TRUE(std::isinf(max->width));
  EXPECT_EQ(max->height, 900);

  c.maximizable = false;
  c.always_on_bottom = true;
  WindowPlan plan = plan_window(c);
  EXPECT_FALSE(plan.zoom_button_enabled);
  EXPECT_EQ(plan.level, WindowLevel::Below);
  // always_on_bottom is still set from above, so this shows that staying on top wins when both are
  // requested.
  c.always_on_top = true;
  EXPECT_EQ(plan_window(c).level, WindowLevel::Above);
}

// ---- Size limits -----------------------------------------------------------------------------

TEST(SizeLimits, MinimumAddsTheFrameAndGrowsOnlyWhatIsShort) {
  // The arguments are the content minimum, the current frame and the current content. The
  // difference between the last two is the frame's extra size: 1282 - 1280 = 2 and 888 - 860 = 28,
  // giving a frame limit of 362 by 668. The second part of the result is a new frame size, absent
  // when the current frame is already large enough.
  const Size min{360, 640};
  // A 28-point title bar and 1-point borders left and right.
  FrameLimit big = min_frame_limit(min, {1282, 888}, {1280, 860});
  EXPECT_EQ(big, (FrameLimit{{362, 668}, std::nullopt}));

  // The extra size is again 2 by 28, but now both sides are short, so the frame must grow to the
  // limit itself.
  FrameLimit small = min_frame_limit(min, {302, 528}, {300, 500});
  EXPECT_EQ(small, (FrameLimit{{362, 668}, Size{362, 668}}));

  // Only the width is short: it grows to 362, while the height of 900 is above 668 and stays.
  FrameLimit narrow = min_frame_limit(min, {302, 900}, {300, 872});
  EXPECT_EQ(narrow.new_frame_size, (Size{362, 900}));

  // A frame exactly at the limit counts as large enough and asks for no resize.
  FrameLimit exact = min_frame_limit(min, {362, 668}, {360, 640});
  EXPECT_EQ(exact.new_frame_size, std::nullopt);
}

TEST(SizeLimits, MaximumShrinksOnlyWhatIsLarge) {
  // This frame adds no width and 528 - 500 = 28 to the height, so the limit is 800 by 628. The
  // width shrinks from 1000 to 800, and the height of 528 is within the limit and stays.
  FrameLimit wide = max_frame_limit({800, 600}, {1000, 528}, {1000, 500});
  EXPECT_EQ(wide, (FrameLimit{{800, 628}, Size{800, 528}}));
  // An infinite side never causes a shrink. In the first case the width stays at 5000 while the
  // height drops from 700 to 600 + 28 = 628; with both sides infinite no new size is given.
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(max_frame_limit({inf, 600}, {5000, 700}, {5000, 672}).new_frame_size,
            (Size{5000, 628}));
  EXPECT_EQ(max_frame_limit({inf, inf}, {5000, 600}, {5000, 572}).new_frame_size, std::nullopt);
}

TEST(SizeLimits, ResizeKeepsTheTopEdgeInEitherCoordinateSystem) {
  const Rect frame{10, 100, 302, 528};
  const Size grown{362, 668};
  // Top-left origin: the top edge is y.
  EXPECT_EQ(resize_keeping_top(frame, grown, YAxis::Down), (Rect{10, 100, 362, 668}));
  // Bottom-left origin: the top edge is y + height (628), so y moves down by the growth.
  Rect up = resize_keeping_top(frame, grown, YAxis::Up);
  // The top edge is at 100 + 528 = 628, so the new y is 628 - 668 = -40. A negative result is
  // expected and is not clamped.
  EXPECT_EQ(up, (Rect{10, -40, 362, 668}));
  EXPECT_EQ(up.y + up.height, frame.y + frame.height);
}

// ---- Close rule ------------------------------------------------------------------------------

TEST(CloseRule, CloseAlwaysProceedsAndTheLastWindowEndsTheRun) {
  WindowRegistry windows;
  windows.add(1);
  windows.add(2);
  // The request only answers with the window to close and destroy. The registry changes later,
  // when the destroyed report arrives.
  EXPECT_EQ(windows.on_close_requested(1), CloseAndDestroy{1});
  EXPECT_EQ(windows.size(), 2u);  // the close itself forgets nothing; the destroyed report does

  // Window 2 is still registered, so forgetting window 1 does not end the run.
  EXPECT_EQ(windows.on_destroyed(1), std::nullopt);
  EXPECT_FALSE(windows.contains(1));
  EXPECT_EQ(windows.on_destroyed(1), std::nullopt);  // a repeated report
  EXPECT_EQ(windows.on_destroyed(7), std::nullopt);  // never known

  // The exit request comes from the report that removes the last known window. An empty registry
  // alone is not enough, which is why repeating the report below gives nothing.
  EXPECT_EQ(windows.on_destroyed(2), ExitRequest{0});
  EXPECT_EQ(windows.size(), 0u);
  EXPECT_EQ(windows.on_destroyed(2), std::nullopt);  // no second exit
}

}  // namespace
}  // namespace native
