// The Linux frame in-process: the table of Linux realisations, the menu bar as GTK holds and
// renders it, the About dialog, and the main window's size and close path. Needs an X display
// (the test command provides one); without one they fail.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtk_menu.h"
#include "gtk_state.h"
#include "gtk_window.h"

// Last: Xlib's macros (None, Above, Below, ...) would clash with the names above.
#include <gdk/x11/gdkx.h>
#undef None
#undef Above
#undef Below

// What the system's font and script libraries allocate once and keep for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-6.0.so\n";
}

namespace native::gtk {
namespace {

using K = PredefinedKind;

// ---- The table --------------------------------------------------------------------------------

TEST(LinuxMenuMapping, KeysFollowTheModelWithCommandAsCtrlExceptFullScreen) {
  std::map<std::string, std::string> action_of_key;
  for (K kind : kPredefinedKinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    const LinuxMenuMapping& mapping = linux_menu_mapping(kind);
    const std::string accelerator = linux_accelerator(kind);
    if (mapping.form != LinuxForm::Item) {
      EXPECT_TRUE(mapping.action_name.empty());
      continue;
    }
    EXPECT_FALSE(mapping.action_name.empty());
    const std::string derived =
        accelerator_from_key_equivalent(predefined_info(kind).key_equivalent);
    if (kind == K::Fullscreen) {
      // Control+Command+F would be Ctrl+F, the page's find key; Linux users expect F11.
      EXPECT_EQ(derived, "<Control>f");
      EXPECT_EQ(accelerator, "F11");
    } else if (kind == K::Hide || kind == K::Minimize) {
      // Ctrl+H and Ctrl+M stay with the page's text fields.
      EXPECT_FALSE(derived.empty());
      EXPECT_EQ(accelerator, "");
    } else {
      EXPECT_EQ(accelerator, derived);
    }
    if (accelerator.empty()) continue;
    guint key = 0;
    GdkModifierType mods{};
    EXPECT_TRUE(gtk_accelerator_parse(accelerator.c_str(), &key, &mods)) << accelerator;
    // One key, one action: two actions on one key would leave one of them unreachable.
    auto [it, inserted] = action_of_key.emplace(accelerator, mapping.action_name);
    EXPECT_TRUE(inserted || it->second == mapping.action_name)
        << accelerator << " is taken by " << it->second;
  }
}

TEST(LinuxMenuMapping, FormsAndRoutes) {
  std::set<K> omitted;
  std::set<K> webview_routed;
  for (K kind : kPredefinedKinds) {
    const LinuxMenuMapping& mapping = linux_menu_mapping(kind);
    if (mapping.form == LinuxForm::Omitted) omitted.insert(kind);
    if (mapping.form == LinuxForm::Item && mapping.key_route == KeyRoute::Webview)
      webview_routed.insert(kind);
  }
  EXPECT_EQ(omitted, (std::set<K>{K::HideOthers, K::Services}));
  EXPECT_EQ(linux_menu_mapping(K::Separator).form, LinuxForm::SectionBreak);
  EXPECT_EQ(webview_routed,
            (std::set<K>{K::Copy, K::Cut, K::Paste, K::SelectAll, K::Undo, K::Redo}));
  EXPECT_EQ(linux_menu_mapping(K::Hide).action, LinuxAction::Hide);
}

TEST(LinuxMenuMapping, AcceleratorFromKeyEquivalent) {
  struct Row {
    std::optional<KeyEquivalent> key;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {std::nullopt, ""},
      {KeyEquivalent{"c", {.command = true}}, "<Control>c"},
      {KeyEquivalent{"c", {.meta = true}}, "<Control>c"},  // Meta is a spelling of Command
      {KeyEquivalent{"z", {.shift = true, .command = true}}, "<Shift><Control>z"},
      {KeyEquivalent{"h", {.option = true, .command = true}}, "<Control><Alt>h"},
      {KeyEquivalent{"f", {.control = true, .command = true}}, "<Control>f"},
      {KeyEquivalent{"k", {}}, "k"},
  };
  for (const Row& row : rows) EXPECT_EQ(accelerator_from_key_equivalent(row.key), row.expected);
}

TEST(LinuxMenuMapping, EscapeMnemonic) {
  EXPECT_EQ(escape_mnemonic("File"), "File");
  EXPECT_EQ(escape_mnemonic("Save_As"), "Save__As");
  EXPECT_EQ(escape_mnemonic("__"), "____");
  EXPECT_EQ(escape_mnemonic(""), "");
}

// ---- GTK objects ------------------------------------------------------------------------------

struct Recorded {
  WindowId id;
  WindowEventKind kind;
};

class RecordingEvents final : public BackendEvents {
 public:
  void on_ready() override {}
  void on_window_event(WindowId id, const WindowEvent& event) override {
    events.push_back({id, event.kind});
    if (on_event) on_event(event);
  }
  void on_app_event(AppEventKind) override {}
  bool on_reopen(bool has_visible_windows) override { return has_visible_windows; }
  void on_open_urls(const std::vector<std::string>&) override {}
  void on_network_changed(bool) override {}
  bool saw(WindowEventKind kind) const {
    for (const Recorded& r : events)
      if (r.kind == kind) return true;
    return false;
  }
  std::vector<Recorded> events;
  std::function<void(const WindowEvent&)> on_event;
};

bool spin_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A registered application with the given menu installed at its startup, as the backend does.
class GtkFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    // These tests lay windows out and read them; none draws with OpenGL. GTK would otherwise load
    // the system's GL driver when the display opens, and the driver keeps allocations the leak
    // check reports (from a module it has unloaded by then, so no suppression can name it), and
    // differently on a machine whose shader cache is still empty. Left to whoever sets it.
    g_setenv("GDK_DEBUG", "gl-disable", FALSE);
    // Asked once: after a failed attempt GTK would report itself initialised.
    static const bool display = gtk_init_check();
    if (!display) FAIL() << "no display: run under scripts/with-display.sh";
    // As the backend names the application when the core hands it the application plan.
    g_set_application_name("Osterlin");
  }

  void start(Menu menu) {
    // Each application of the process is exported on the session bus under its own path.
    static int count = 0;
    const std::string id = "test.frame.case" + std::to_string(++count);
    state_.app = gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE);
    state_.events = &events_;
    state_.menu = std::move(menu);
    g_signal_connect(state_.app, "startup", G_CALLBACK(+[](GApplication*, gpointer s) {
                       install_menu_bar(*static_cast<BackendState*>(s));
                     }),
                     &state_);
    GError* error = nullptr;
    ASSERT_TRUE(g_application_register(G_APPLICATION(state_.app), nullptr, &error))
        << (error ? error->message : "");
  }

  void TearDown() override {
    if (!state_.app) return;
    for (GtkWidget* w : dialogs()) gtk_window_destroy(GTK_WINDOW(w));
    while (!state_.windows.empty()) gtk_window_destroy(state_.windows.begin()->second->window);
    g_object_unref(state_.app);
  }

  WindowState& open_window(const WindowPlan& plan) {
    auto window = std::make_unique<WindowState>();
    window->backend = &state_;
    window->id = next_id_++;
    window->webview = WEBKIT_WEB_VIEW(webkit_web_view_new());
    build_window(state_, *window, plan);
    WindowState& ref = *window;
    state_.windows.emplace(ref.id, std::move(window));
    show_window(ref.window, plan);
    return ref;
  }

  void activate(const char* action, GVariant* target = nullptr) {
    g_action_group_activate_action(G_ACTION_GROUP(state_.app), action, target);
  }

  static std::vector<GtkWidget*> dialogs() {
    std::vector<GtkWidget*> out;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
      auto* w = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
      if (GTK_IS_ABOUT_DIALOG(w)) out.push_back(w);
      g_object_unref(w);
    }
    return out;
  }

  BackendState state_;
  RecordingEvents events_;
  WindowId next_id_ = 1;
};

// One entry of a menu as GTK holds it: label, action, its key, and the section it is in.
struct HeldEntry {
  std::string label;
  std::string action;
  std::string key;
  int section = 0;
  bool operator==(const HeldEntry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const HeldEntry& e) {
  return os << "{" << e.label << ", " << e.action << ", " << e.key << ", " << e.section << "}";
}

std::string string_attribute(GMenuModel* model, int index, const char* name) {
  gchar* value = nullptr;
  if (!g_menu_model_get_item_attribute(model, index, name, "s", &value)) return "";
  std::string out = value;
  g_free(value);
  return out;
}

std::string key_of(GtkApplication* app, const std::string& action, GMenuModel* model, int index) {
  if (std::string shown = string_attribute(model, index, "accel"); !shown.empty()) return shown;
  gchar** accels = gtk_application_get_accels_for_action(app, action.c_str());
  std::string out = accels && accels[0] ? accels[0] : "";
  g_strfreev(accels);
  return out;
}

std::vector<HeldEntry> held_entries(GtkApplication* app, GMenuModel* menu) {
  std::vector<HeldEntry> out;
  for (int s = 0; s < g_menu_model_get_n_items(menu); ++s) {
    GMenuModel* section = g_menu_model_get_item_link(menu, s, G_MENU_LINK_SECTION);
    EXPECT_NE(section, nullptr) << "entries of a menu sit in sections";
    if (!section) continue;
    for (int i = 0; i < g_menu_model_get_n_items(section); ++i) {
      HeldEntry entry{string_attribute(section, i, "label"), string_attribute(section, i, "action"),
                      "", s};
      entry.key = key_of(app, entry.action, section, i);
      out.push_back(entry);
    }
    g_object_unref(section);
  }
  return out;
}

// The texts a rendered menu bar shows: each menu's title, then its entries' texts and keys.
void collect_rendered(GtkWidget* widget, std::vector<std::string>& out) {
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GTK_IS_POPOVER(child)) {  // a menu, closed until it is opened: its contents as built
      out.push_back("[");
      collect_rendered(child, out);
      out.push_back("]");
      continue;
    }
    if (!gtk_widget_get_visible(child)) continue;
    if (GTK_IS_LABEL(child)) out.push_back(gtk_label_get_text(GTK_LABEL(child)));
    collect_rendered(child, out);
  }
}

GtkWidget* find_widget(GtkWidget* root, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(root, type)) return root;
  for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget* found = find_widget(c, type)) return found;
  return nullptr;
}

TEST_F(GtkFrame, DefaultMenuAsGtkHoldsIt) {
  start(build_default_menu({"Osterlin", "1.0.0"}));
  GMenuModel* bar = gtk_application_get_menubar(state_.app);
  ASSERT_NE(bar, nullptr);

  std::vector<std::string> titles;
  std::map<std::string, std::vector<HeldEntry>> menus;
  for (int i = 0; i < g_menu_model_get_n_items(bar); ++i) {
    std::string title = string_attribute(bar, i, "label");
    GMenuModel* submenu = g_menu_model_get_item_link(bar, i, G_MENU_LINK_SUBMENU);
    ASSERT_NE(submenu, nullptr) << title;
    menus[title] = held_entries(state_.app, submenu);
    titles.push_back(title);
    g_object_unref(submenu);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Osterlin", "File", "Edit", "View", "Window"}));
  // Services and Hide Others have no Linux counterpart; their separators leave no empty section.
  // The Help menu, with nothing in it on Linux, is not shown as an empty one.
  EXPECT_EQ(menus["Osterlin"], (std::vector<HeldEntry>{
                                   {"About Osterlin", "app.about", "", 0},
                                   {"Hide Osterlin", "app.hide", "", 1},
                                   {"Quit Osterlin", "app.quit", "<Control>q", 2},
                               }));
  EXPECT_EQ(menus["File"],
            (std::vector<HeldEntry>{{"Close Window", "app.close-window", "<Control>w", 0}}));
  EXPECT_EQ(menus["Edit"], (std::vector<HeldEntry>{
                               {"Undo", "app.undo", "<Control>z", 0},
                               {"Redo", "app.redo", "<Shift><Control>z", 0},
                               {"Cut", "app.cut", "<Control>x", 1},
                               {"Copy", "app.copy", "<Control>c", 1},
                               {"Paste", "app.paste", "<Control>v", 1},
                               {"Select All", "app.select-all", "<Control>a", 1},
                           }));
  EXPECT_EQ(menus["View"],
            (std::vector<HeldEntry>{{"Toggle Full Screen", "app.fullscreen", "F11", 0}}));
  EXPECT_EQ(menus["Window"], (std::vector<HeldEntry>{
                                 {"Minimize", "app.minimize", "", 0},
                                 {"Zoom", "app.zoom", "", 0},
                                 {"Close Window", "app.close-window", "<Control>w", 1},
                             }));

  // Nothing is ever disabled, whatever the window's state.
  for (const auto& [title, entries] : menus)
    for (const HeldEntry& entry : entries)
      EXPECT_TRUE(g_action_group_get_action_enabled(G_ACTION_GROUP(state_.app),
                                                    entry.action.substr(4).c_str()))
          << entry.label;
  // And as the window's menu bar renders it: the titles and the keys shown (GTK draws the
  // separators between the sections above).
  WindowState& window = open_window(plan_window(WindowConfig{}));
  GtkWidget* rendered_bar = find_widget(GTK_WIDGET(window.window), GTK_TYPE_POPOVER_MENU_BAR);
  ASSERT_NE(rendered_bar, nullptr) << "the window shows no menu bar";
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(rendered_bar); }));
  std::vector<std::string> rendered;
  collect_rendered(rendered_bar, rendered);
  std::string joined;
  for (const std::string& text : rendered) joined += (joined.empty() ? "" : "/") + text;
  EXPECT_EQ(joined,
            "Osterlin/[/About Osterlin/Hide Osterlin/Quit Osterlin/Ctrl+Q/]/"
            "File/[/Close Window/Ctrl+W/]/"
            "Edit/[/Undo/Ctrl+Z/Redo/Shift+Ctrl+Z/Cut/Ctrl+X/Copy/Ctrl+C/Paste/Ctrl+V/"
            "Select All/Ctrl+A/]/"
            "View/[/Toggle Full Screen/F11/]/"
            "Window/[/Minimize/Zoom/Close Window/Ctrl+W/]");

  // Keys the page sees first are no application accelerators: those would take them first.
  gchar** copy_accels = gtk_application_get_accels_for_action(state_.app, "app.copy");
  EXPECT_EQ(copy_accels[0], nullptr);
  g_strfreev(copy_accels);
}

TEST_F(GtkFrame, TitlesAreShownLiterally) {
  // GTK reads "_" as a mnemonic mark; the title rule's "&" handling comes first.
  std::vector<MenuEntry> file;
  file.emplace_back(make_predefined(K::Copy, std::string("Copy_Raw && Co&py")));
  std::vector<MenuEntry> top;
  top.emplace_back(make_submenu("Save_As", std::move(file)));
  start(make_menu(std::move(top)));

  WindowState& window = open_window(plan_window(WindowConfig{}));
  GtkWidget* bar = find_widget(GTK_WIDGET(window.window), GTK_TYPE_POPOVER_MENU_BAR);
  ASSERT_NE(bar, nullptr) << "the window shows no menu bar";
  std::vector<std::string> rendered;
  collect_rendered(bar, rendered);
  EXPECT_EQ(rendered, (std::vector<std::string>{"Save_As", "[", "Copy_Raw & Copy", "Ctrl+C", "]"}));
}

TEST_F(GtkFrame, DisabledEntriesAndSubmenus) {
  Predefined quit = make_predefined(K::Quit);
  quit.enabled = false;
  std::vector<MenuEntry> inner;
  inner.emplace_back(make_predefined(K::Minimize));
  Submenu disabled = make_submenu("Inner", std::move(inner));
  disabled.enabled = false;
  std::vector<MenuEntry> entries;
  entries.emplace_back(std::move(quit));
  entries.emplace_back(std::move(disabled));
  entries.emplace_back(make_predefined(K::CloseWindow));
  std::vector<MenuEntry> top;
  top.emplace_back(make_submenu("App", std::move(entries)));
  start(make_menu(std::move(top)));

  BuiltMenu built = build_menu_model(*state_.menu, "Osterlin");
  GMenuModel* app = g_menu_model_get_item_link(G_MENU_MODEL(built.model), 0, G_MENU_LINK_SUBMENU);
  GMenuModel* section = g_menu_model_get_item_link(app, 0, G_MENU_LINK_SECTION);
  EXPECT_EQ(string_attribute(section, 0, "action"), "app.disabled");
  GMenuModel* inner_menu = g_menu_model_get_item_link(section, 1, G_MENU_LINK_SUBMENU);
  GMenuModel* inner_section = g_menu_model_get_item_link(inner_menu, 0, G_MENU_LINK_SECTION);
  EXPECT_EQ(string_attribute(inner_section, 0, "action"), "app.disabled");
  EXPECT_EQ(string_attribute(section, 2, "action"), "app.close-window");
  // A disabled entry's key does nothing either.
  EXPECT_EQ(built.accelerators.count("app.quit"), 0u);
  EXPECT_EQ(built.accelerators.count("app.minimize"), 0u);
  EXPECT_EQ(built.accelerators.at("app.close-window"), "<Control>w");
  EXPECT_FALSE(g_action_group_get_action_enabled(G_ACTION_GROUP(state_.app), "disabled"));
  for (GMenuModel* m : {app, section, inner_menu, inner_section}) g_object_unref(m);
  g_object_unref(built.model);
}

std::string about_target(const Menu& menu) {
  const auto& application = std::get<Submenu>(menu.entries.front());
  return std::get<Predefined>(application.entries.front()).id;
}

const char* text_or_empty(const char* s) {
  return s ? s : "";
}

TEST_F(GtkFrame, AboutShowsOnlyNameAndVersion) {
  start(build_default_menu({"Osterlin", "1.0.0"}));
  activate("about", g_variant_new_string(about_target(*state_.menu).c_str()));
  auto open = dialogs();
  ASSERT_EQ(open.size(), 1u);
  auto* about = GTK_ABOUT_DIALOG(open[0]);
  EXPECT_STREQ(gtk_about_dialog_get_program_name(about), "Osterlin");
  EXPECT_STREQ(gtk_about_dialog_get_version(about), "1.0.0");
  EXPECT_STREQ(text_or_empty(gtk_about_dialog_get_copyright(about)), "");
  EXPECT_STREQ(text_or_empty(gtk_about_dialog_get_comments(about)), "");
  EXPECT_STREQ(text_or_empty(gtk_about_dialog_get_website(about)), "");
  EXPECT_STREQ(text_or_empty(gtk_about_dialog_get_license(about)), "");
  EXPECT_EQ(gtk_about_dialog_get_authors(about), nullptr);
  EXPECT_EQ(gtk_about_dialog_get_logo(about), nullptr);

  // Choosing About again brings the open dialog forward instead of opening another.
  activate("about", g_variant_new_string(about_target(*state_.menu).c_str()));
  EXPECT_EQ(dialogs().size(), 1u);
}

TEST_F(GtkFrame, AboutOptionsBecomeDialogFields) {
  AboutMetadata metadata;
  metadata.name = "Name";
  metadata.version = "2.0.0";
  metadata.shortVersion = "2";
  metadata.copyright = "(c) Someone";
  metadata.credits = "Thanks";
  metadata.website = "https://example.invalid/";  // carried, not shown: no panel option for it
  metadata.authors = std::vector<std::string>{"A"};
  metadata.icon = Icon{std::vector<std::uint8_t>(2 * 3 * 4, 0xff), 2, 3};
  std::vector<MenuEntry> entries;
  entries.emplace_back(make_about(metadata));
  std::vector<MenuEntry> top;
  top.emplace_back(make_submenu("App", std::move(entries)));
  start(make_menu(std::move(top)));

  activate("about", g_variant_new_string(about_target(*state_.menu).c_str()));
  auto open = dialogs();
  ASSERT_EQ(open.size(), 1u);
  auto* about = GTK_ABOUT_DIALOG(open[0]);
  EXPECT_STREQ(gtk_about_dialog_get_program_name(about), "Name");
  EXPECT_STREQ(gtk_about_dialog_get_version(about), "2.0.0 (2)");
  EXPECT_STREQ(gtk_about_dialog_get_copyright(about), "(c) Someone");
  EXPECT_STREQ(gtk_about_dialog_get_comments(about), "Thanks");
  EXPECT_STREQ(text_or_empty(gtk_about_dialog_get_website(about)), "");
  EXPECT_EQ(gtk_about_dialog_get_authors(about), nullptr);
  GdkPaintable* logo = gtk_about_dialog_get_logo(about);
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(gdk_paintable_get_intrinsic_width(logo), 2);
  EXPECT_EQ(gdk_paintable_get_intrinsic_height(logo), 3);
}

TEST_F(GtkFrame, WindowGivesTheWebviewItsContentSize) {
  start(build_default_menu({"Osterlin", "1.0.0"}));
  // The main window's settings.
  WindowConfig config;
  config.title = "Osterlin \u00b7 Quillmere";
  config.width = 1280;
  config.height = 860;
  config.min_width = 360;
  config.min_height = 640;
  WindowState& window = open_window(plan_window(config));
  GtkWidget* view = GTK_WIDGET(window.webview);
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_width(view) > 0; }));
  EXPECT_EQ(gtk_widget_get_width(view), 1280);
  EXPECT_EQ(gtk_widget_get_height(view), 860);
  int min_width = 0;
  int min_height = 0;
  gtk_widget_get_size_request(view, &min_width, &min_height);
  EXPECT_EQ(min_width, 360);
  EXPECT_EQ(min_height, 640);
  EXPECT_STREQ(gtk_window_get_title(window.window), "Osterlin \u00b7 Quillmere");
  EXPECT_TRUE(gtk_window_get_resizable(window.window));
}

TEST_F(GtkFrame, ResizeAndFocusAreReported) {
  start(build_default_menu({"Osterlin", "1.0.0"}));
  WindowConfig config;
  config.width = 800;
  config.height = 600;
  WindowState& window = open_window(plan_window(config));
  GtkWidget* view = GTK_WIDGET(window.webview);
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_width(view) == 800; }));
  const int chrome = gtk_widget_get_height(GTK_WIDGET(window.window)) - 600;
  ASSERT_GT(chrome, 0) << "no menu bar above the content";

  // As a window manager would resize it: the X window gets a new size. Only once the window is on
  // screen and GTK has nothing left to do: GTK replaces the size of an X window it has yet to map
  // or configure with its own, and then nothing changed to report.
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window.window));
  ASSERT_TRUE(GDK_IS_X11_SURFACE(surface));
  ASSERT_TRUE(spin_until([&] { return gdk_surface_get_mapped(surface); }));
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  std::optional<WindowEvent> resized;
  events_.on_event = [&](const WindowEvent& e) {
    if (e.kind == WindowEventKind::Resized && e.size.width == 500) resized = e;
  };
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  XResizeWindow(display, gdk_x11_surface_get_xid(surface), 500, 700);
  XFlush(display);
  ASSERT_TRUE(spin_until([&] { return resized.has_value(); })) << "no resize reported";
  EXPECT_EQ(resized->size.width, 500);
  EXPECT_EQ(resized->size.height, 700 - chrome);
  // Shown with the focus: that is reported too.
  EXPECT_TRUE(spin_until([&] { return events_.saw(WindowEventKind::Focused); }));
}

TEST_F(GtkFrame, CloseWindowEntryAsksTheCoreAndTheWindowStays) {
  start(build_default_menu({"Osterlin", "1.0.0"}));
  WindowState& window = open_window(plan_window(WindowConfig{}));
  const WindowId id = window.id;
  ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window.window)); }));

  activate("close-window");
  ASSERT_TRUE(events_.saw(WindowEventKind::CloseRequested));
  EXPECT_EQ(events_.events.back().id, id);
  EXPECT_TRUE(state_.windows.contains(id)) << "the window closed itself";
  EXPECT_FALSE(events_.saw(WindowEventKind::Destroyed));

  // The core's answer: destroy it. The destruction is reported and the window forgotten.
  gtk_window_destroy(window.window);
  EXPECT_TRUE(events_.saw(WindowEventKind::Destroyed));
  EXPECT_FALSE(state_.windows.contains(id));
}

}  // namespace
}  // namespace native::gtk
