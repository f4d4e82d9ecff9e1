// The settings record, the page URL rule, the invoke key, and the start-up sequence driven through
// a fake backend (including every fatal path, as death tests).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/application.h"
#include "app/settings.h"
#include "base/fatal.h"
#include "bridge/invoke_key.h"
#include "bridge/scripts.h"
#include "build_config.h"
#include "permissions/permissions.h"
#include "support/fake_backend.h"

namespace {

using base::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ---- Settings ----------------------------------------------------------------------------------

TEST(Settings, CompiledInRecord) {
  // The builder returns a result instead of stopping the program, so the ASSERT has to come before
  // value(): with an error there is no record to look at, and the error text is printed instead.
  auto built = app::build_settings_from("https://learn.example.test/", "1.0.0");
  ASSERT_TRUE(built.ok()) << built.error();
  const app::Settings& s = built.value();
  EXPECT_EQ(s.identity.product_name, "Osterlin");
  EXPECT_EQ(s.identity.version, "1.0.0");
  EXPECT_EQ(s.identity.identifier, "app.velquor.mobile");
  EXPECT_EQ(s.frontend->href(), "https://learn.example.test/");
  EXPECT_EQ(s.package_info.name, "Osterlin");
  EXPECT_EQ(s.package_info.version, (base::SemVer{1, 0, 0, "", ""}));
  EXPECT_EQ(s.package_info.authors, "Quillmere");
  EXPECT_EQ(s.package_info.description, "Osterlin native shell");
  EXPECT_EQ(s.package_info.package_name, "tarnwick");
  EXPECT_FALSE(s.security.freeze_prototype);
  EXPECT_EQ(s.security.pattern, app::BridgePattern::Brownfield);
  EXPECT_TRUE(s.security.capabilities.empty());
  EXPECT_FALSE(s.security.content_security_policy.has_value());
  ASSERT_TRUE(s.permissions);
  // With no capabilities the store still answers, and the two flags say different things. The
  // plugin command is not granted, while the application's own commands are not put under the need
  // for a grant.
  auto lookup =
      s.permissions->lookup("plugin:window|inner_size", "main", permissions::CallOrigin::kLocal);
  EXPECT_FALSE(lookup.granted);
  EXPECT_FALSE(lookup.app_commands_need_grant);
  // An ASSERT, because the next line indexes the list and must not run on an empty one.
  ASSERT_EQ(s.windows.size(), 1u);
  EXPECT_EQ(s.windows[0], app::main_window_settings());
}

// The other settings tests pass literals. This one passes the values compiled into the build, so a
// frontend location or version that does not parse fails here and not first in a started program.
TEST(Settings, TheBuildsOwnValuesParse) {
  auto built = app::build_settings_from(build_config::kFrontendUrl, build_config::kVersion);
  ASSERT_TRUE(built.ok()) << built.error();
  EXPECT_EQ(std::string(build_config::kPackageName), "tarnwick");
}

// Each case spoils one argument and keeps the other valid, so a failure can only come from the
// spoilt one: a text without a scheme, a version with two numbers instead of three, and a version
// number with a leading zero, which semantic versioning forbids.
TEST(Settings, MalformedValuesAreErrors) {
  EXPECT_FALSE(app::build_settings_from("not a url", "1.0.0").ok());
  EXPECT_FALSE(app::build_settings_from("https://h/", "1.0").ok());
  EXPECT_FALSE(app::build_settings_from("https://h/", "01.0.0").ok());
}

TEST(Settings, MainWindowValues) {
  // Starting from the defaults and comparing whole records pins the untouched fields too: if the
  // main window changed any field besides these five, the comparison would fail.
  app::WindowSettings expected;  // defaults
  expected.width = 1280;
  expected.height = 860;
  expected.min_width = 360;
  expected.min_height = 640;
  expected.title = "Osterlin \u00b7 Quillmere";
  EXPECT_EQ(app::main_window_settings(), expected);
}

// The values are spelled out field by field, so a changed default shows up here even when the
// parser and the struct change together. A new field needs its own check in this test, since the
// comparison at the end only proves that both sides agree.
TEST(WindowSettings, EmptyObjectGivesTheDefaults) {
  auto s = app::WindowSettings::from_json(Json::object());
  ASSERT_TRUE(s.ok()) << s.error();
  const app::WindowSettings& w = s.value();
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 800);
  EXPECT_EQ(w.height, 600);
  EXPECT_EQ(w.title, "Shell App");
  EXPECT_TRUE(w.drag_drop_enabled && w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_TRUE(w.focus && w.focusable && w.visible && w.decorations && w.shadow);
  EXPECT_TRUE(w.allow_link_preview && w.general_autofill_enabled);
  EXPECT_FALSE(w.center || w.fullscreen || w.transparent || w.maximized || w.always_on_top ||
               w.always_on_bottom || w.visible_on_all_workspaces || w.content_protected ||
               w.skip_taskbar || w.hidden_title || w.accept_first_mouse || w.incognito ||
               w.zoom_hotkeys_enabled || w.browser_extensions_enabled || w.use_https_scheme ||
               w.javascript_disabled || w.disable_input_accessory_view);
  EXPECT_EQ(w.title_bar_style, app::TitleBarStyle::Visible);
  EXPECT_EQ(w.scroll_bar_style, app::ScrollBarStyle::Default);
  // For the optional fields this asks whether a value is present, not what it is: an optional
  // holding 0 or false would count as set and fail the check.
  EXPECT_FALSE(w.user_agent || w.x || w.y || w.min_width || w.min_height || w.max_width ||
               w.max_height || w.prevent_overflow || w.window_classname || w.theme ||
               w.traffic_light_position || w.tabbing_identifier || w.additional_browser_args ||
               w.window_effects || w.parent || w.proxy_url || w.devtools || w.background_color ||
               w.background_throttling || w.data_directory || w.data_store_identifier ||
               w.activity_name || w.created_by_activity_name || w.requested_by_scene_identifier);
  // Ties the two sources of defaults together: parsing an object without keys must give the same
  // record as constructing one in C++.
  EXPECT_EQ(w, app::WindowSettings{});
}

// Every key under each of its names: the value lands in its field and nowhere else.
struct KeyCase {
  // The accepted spellings of one key, camelCase first, then the hyphenated form where there is
  // one. A single key also has an underscore form. Each spelling is parsed on its own.
  std::vector<const char*> names;
  // Given unchanged under each spelling, so the spellings must agree on how they read it.
  Json value;
  // Makes on a default record the one change the key should cause. The test then compares whole
  // records, which catches a value that also reaches a second field.
  std::function<void(app::WindowSettings&)> expect;
};

// A key may have several entries when several values matter. The theme and title bar entries show
// a lenient reading: letter case is ignored ("DaRk" gives Dark) and an unknown word falls back
// ("sepia" gives Light, "anything" gives Visible). Other enumerations reject unknown words, as the
// test of wrong types below checks. A new key needs an entry here, or its spellings go untested.
std::vector<KeyCase> key_cases() {
  using W = app::WindowSettings;
  // The entry that uses this array captures it by value, because the returned list outlives this
  // function and a reference would dangle.
  std::array<uint8_t, 16> id{};
  // One byte at the far end differs from the rest, so a copy that reversed the order or stopped
  // early would not compare equal.
  id[15] = 7;
  // In JSON the identifier is an array of sixteen numbers, not a string, so it is built element by
  // element.
  Json id_json = Json::array();
  for (auto b : id) id_json.push_back(b);
  return {
      {{"label"}, "other", [](W& w) { w.label = "other"; }},
      {{"create"}, false, [](W& w) { w.create = false; }},
      {{"url"}, "page.html", [](W& w) { w.url = "page.html"; }},
      {{"userAgent", "user-agent"}, "UA/1", [](W& w) { w.user_agent = "UA/1"; }},
      {{"dragDropEnabled", "drag-drop-enabled"}, false, [](W& w) { w.drag_drop_enabled = false; }},
      {{"center"}, true, [](W& w) { w.center = true; }},
      {{"x"}, 10, [](W& w) { w.x = 10; }},
      {{"y"}, 20.5, [](W& w) { w.y = 20.5; }},
      {{"width"}, 1024, [](W& w) { w.width = 1024; }},
      {{"height"}, 768, [](W& w) { w.height = 768; }},
      {{"minWidth", "min-width"}, 360, [](W& w) { w.min_width = 360; }},
      {{"minHeight", "min-height"}, 640, [](W& w) { w.min_height = 640; }},
      {{"maxWidth", "max-width"}, 2000, [](W& w) { w.max_width = 2000; }},
      {{"maxHeight", "max-height"}, 1500, [](W& w) { w.max_height = 1500; }},
      {{"preventOverflow", "prevent-overflow"},
       Json{{"width", 4}, {"height", 5}},
       [](W& w) {
         // The object's width 4 and height 5 land in the last two members; the leading true is not
         // in the JSON and has to come from the parser.
         w.prevent_overflow = app::PreventOverflow{true, 4, 5};
       }},
      {{"resizable"}, false, [](W& w) { w.resizable = false; }},
      {{"maximizable"}, false, [](W& w) { w.maximizable = false; }},
      {{"minimizable"}, false, [](W& w) { w.minimizable = false; }},
      {{"closable"}, false, [](W& w) { w.closable = false; }},
      {{"title"}, "T \"q\"", [](W& w) { w.title = "T \"q\""; }},
      {{"fullscreen"}, true, [](W& w) { w.fullscreen = true; }},
      {{"focus"}, false, [](W& w) { w.focus = false; }},
      {{"focusable"}, false, [](W& w) { w.focusable = false; }},
      {{"transparent"}, true, [](W& w) { w.transparent = true; }},
      {{"maximized"}, true, [](W& w) { w.maximized = true; }},
      {{"visible"}, false, [](W& w) { w.visible = false; }},
      {{"decorations"}, false, [](W& w) { w.decorations = false; }},
      {{"alwaysOnBottom", "always-on-bottom"}, true, [](W& w) { w.always_on_bottom = true; }},
      {{"alwaysOnTop", "always-on-top"}, true, [](W& w) { w.always_on_top = true; }},
      {{"visibleOnAllWorkspaces", "visible-on-all-workspaces"},
       true,
       [](W& w) { w.visible_on_all_workspaces = true; }},
      {{"contentProtected", "content-protected"}, true, [](W& w) { w.content_protected = true; }},
      {{"skipTaskbar", "skip-taskbar"}, true, [](W& w) { w.skip_taskbar = true; }},
      {{"windowClassname"}, "cls", [](W& w) { w.window_classname = "cls"; }},
      {{"theme"}, "DaRk", [](W& w) { w.theme = app::Theme::Dark; }},
      {{"theme"}, "sepia", [](W& w) { w.theme = app::Theme::Light; }},
      {{"titleBarStyle", "title-bar-style"},
       "Overlay",
       [](W& w) { w.title_bar_style = app::TitleBarStyle::Overlay; }},
      {{"titleBarStyle", "title-bar-style"},
       "TRANSPARENT",
       [](W& w) { w.title_bar_style = app::TitleBarStyle::Transparent; }},
      {{"titleBarStyle", "title-bar-style"},
       "anything",
       [](W& w) { w.title_bar_style = app::TitleBarStyle::Visible; }},
      {{"trafficLightPosition", "traffic-light-position"},
       Json{{"Physical", {{"x", 1}, {"y", 2}}}},
       [](W& w) {
         // The wrapping key is kept as a flag: "Physical" becomes the trailing true, while x and y
         // are carried over as 1 and 2 without scaling.
         w.traffic_light_position = app::LogicalPosition{1, 2, true};
       }},
      {{"hiddenTitle", "hidden-title"}, true, [](W& w) { w.hidden_title = true; }},
      {{"acceptFirstMouse", "accept-first-mouse"}, true, [](W& w) { w.accept_first_mouse = true; }},
      {{"tabbingIdentifier", "tabbing-identifier"},
       "tabs",
       [](W& w) { w.tabbing_identifier = "tabs"; }},
      {{"additionalBrowserArgs", "additional-browser-args"},
       "--x",
       [](W& w) { w.additional_browser_args = "--x"; }},
      {{"shadow"}, false, [](W& w) { w.shadow = false; }},
      {{"windowEffects", "window-effects"},
       Json{{"effects", {"blur"}}, {"radius", 3}},
       [](W& w) {
         // Only two of the four members are named in the JSON. The other two must stay empty
         // instead of getting made-up values.
         w.window_effects = app::WindowEffects{{"blur"}, std::nullopt, 3, std::nullopt};
       }},
      {{"incognito"}, true, [](W& w) { w.incognito = true; }},
      {{"parent"}, "main", [](W& w) { w.parent = "main"; }},
      {{"proxyUrl", "proxy-url"},
       "http://127.0.0.1:3128/",
       [](W& w) { w.proxy_url = "http://127.0.0.1:3128/"; }},
      {{"zoomHotkeysEnabled", "zoom-hotkeys-enabled"},
       true,
       [](W& w) { w.zoom_hotkeys_enabled = true; }},
      {{"browserExtensionsEnabled", "browser-extensions-enabled"},
       true,
       [](W& w) { w.browser_extensions_enabled = true; }},
      {{"useHttpsScheme", "use-https-scheme"}, true, [](W& w) { w.use_https_scheme = true; }},
      {{"devtools"}, false, [](W& w) { w.devtools = false; }},
      {{"backgroundColor", "background-color"},
       "#102030",
       [](W& w) {
         // Six hex digits carry no alpha, so the parser supplies 255, fully opaque; the pairs 10,
         // 20 and 30 are read as hexadecimal.
         w.background_color = app::Color{0x10, 0x20, 0x30, 255};
       }},
      {{"backgroundThrottling", "background-throttling"},
       "suspend",
       [](W& w) { w.background_throttling = app::BackgroundThrottling::Suspend; }},
      {{"javascriptDisabled", "javascript-disabled"},
       true,
       [](W& w) { w.javascript_disabled = true; }},
      {{"allowLinkPreview", "allow-link-preview"},
       false,
       [](W& w) { w.allow_link_preview = false; }},
      {{"disableInputAccessoryView", "disable-input-accessory-view",
        "disable_input_accessory_view"},
       true,
       [](W& w) { w.disable_input_accessory_view = true; }},
      {{"dataDirectory", "data-directory"}, "/tmp/d", [](W& w) { w.data_directory = "/tmp/d"; }},
      {{"dataStoreIdentifier", "data-store-identifier"},
       id_json,
       [id](W& w) { w.data_store_identifier = id; }},
      {{"scrollBarStyle", "scroll-bar-style"},
       "fluentOverlay",
       [](W& w) { w.scroll_bar_style = app::ScrollBarStyle::FluentOverlay; }},
      {{"activityName", "activity-name"}, "a", [](W& w) { w.activity_name = "a"; }},
      {{"createdByActivityName", "created-by-activity-name"},
       "b",
       [](W& w) { w.created_by_activity_name = "b"; }},
      {{"requestedBySceneIdentifier", "requested-by-scene-identifier"},
       "c",
       [](W& w) { w.requested_by_scene_identifier = "c"; }},
      {{"generalAutofillEnabled", "general-autofill-enabled"},
       false,
       [](W& w) { w.general_autofill_enabled = false; }},
  };
}

TEST(WindowSettings, EveryKeyUnderEachOfItsNames) {
  for (const auto& c : key_cases()) {
    // A fresh record for each entry, so the change made for one key cannot leak into what the next
    // one expects.
    app::WindowSettings expected;
    c.expect(expected);
    for (const char* name : c.names) {
      // The object holds a single key, so every difference from the defaults is due to that key
      // under that spelling.
      auto parsed = app::WindowSettings::from_json(Json{{name, c.value}});
      // A parse error ends the whole test, because value() could not be read, whereas a wrong
      // value is only noted and the remaining spellings are still tried.
      ASSERT_TRUE(parsed.ok()) << name << ": " << parsed.error();
      EXPECT_EQ(parsed.value(), expected) << "key " << name << " = " << c.value.dump();
    }
  }
}

TEST(WindowSettings, NullClearsOptionalsAndWrongTypesAreErrors) {
  // An explicit null is accepted for an optional field and reads as "not set", the same as leaving
  // the key out.
  auto cleared = app::WindowSettings::from_json(Json{{"minWidth", nullptr}});
  ASSERT_TRUE(cleared.ok());
  EXPECT_FALSE(cleared.value().min_width);
  // Covers the different ways to be wrong: text for a number, a number for a boolean (1 is not
  // taken as true), unknown words for two enumerations, a proxy that is no URL, an identifier of
  // two bytes instead of sixteen, and a root that is an array and not an object.
  for (const Json& bad :
       {Json{{"width", "wide"}}, Json{{"resizable", 1}},
        Json{{"backgroundThrottling", "sometimes"}}, Json{{"scroll-bar-style", "fancy"}},
        Json{{"proxyUrl", "not a url"}}, Json{{"dataStoreIdentifier", {1, 2}}}, Json::array()}) {
    auto parsed = app::WindowSettings::from_json(bad);
    EXPECT_FALSE(parsed.ok()) << bad.dump();
  }
}

// ---- Page URL rule -------------------------------------------------------------------------

TEST(PageUrl, Rule) {
  // Two bases, one at the root and one with a path, because only the second can tell a relative
  // page (kept under /app/) from one with a leading slash (which replaces the path).
  auto hub = base::Url::parse("https://learn.example.test/");
  auto deep = base::Url::parse("https://learn.example.test/app/");
  struct Case {
    const char* url;
    // Points at the optional itself and not at a URL, since that is what page_url takes; an empty
    // optional stands for a program without a frontend.
    const std::optional<base::Url>* frontend;
    const char* expected;
  } cases[] = {
      {"index.html", &hub, "https://learn.example.test/"},
      {"index.html", &deep, "https://learn.example.test/app/"},
      {"about.html", &hub, "https://learn.example.test/about.html"},
      {"a/b.html?x=1#y", &deep, "https://learn.example.test/app/a/b.html?x=1#y"},
      {"/root.html", &deep, "https://learn.example.test/root.html"},
      {"https://other.example.test/p", &hub, "https://other.example.test/p"},
      {"about:blank", &hub, "about:blank"},
  };
  // "index.html" is special: it names the base itself and is not appended, so with /app/ the
  // result ends in /app/. Other relative names resolve by the usual URL rules with query and
  // fragment kept, and a text that is already a full URL ignores the base.
  for (const auto& c : cases) EXPECT_EQ(app::page_url(c.url, *c.frontend), c.expected) << c.url;
  // Without a frontend, pages come from the shell's own scheme. The index is the bare origin with
  // no slash at the end, while any other page adds its path.
  std::optional<base::Url> none;
  EXPECT_EQ(app::page_url("index.html", none), "shell://localhost");
  EXPECT_EQ(app::page_url("page.html", none), "shell://localhost/page.html");
}

// ---- Invoke key -------------------------------------------------------------------------------

TEST(InvokeKey, Z85) {
  // Each four bytes are read as one big-endian number and written as five base-85 digits.
  // 0x864FD26F is 2253378159, whose digits are 43, 14, 21, 21, 24; in the alphabet of the next
  // test these are H, e, l, l, o. Eight bytes therefore give ten characters.
  const uint8_t hello[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(bridge::z85_encode(hello), "HelloWorld");
  // Leading zero digits must be kept: sixteen bytes are four groups of five digits, so the text is
  // twenty characters long even when the value is zero.
  const uint8_t zeros[16] = {};
  EXPECT_EQ(bridge::z85_encode(zeros), std::string(20, '0'));
  // The largest group, 4294967295, has the digits 82, 23, 54, 12, 0. It exceeds a signed 32-bit
  // integer, so signed arithmetic in the encoder would show here.
  const uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(bridge::z85_encode(ones), "%nSc0");
}

TEST(InvokeKey, FreshKeysAreTwentyZ85Characters) {
  // All 85 digits in order of value. Here only membership counts, but the same order explains the
  // expected texts of the encoding test.
  const std::string alphabet =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  // Two keys are drawn to show that the key is made anew on each call. Twenty characters stand for
  // sixteen bytes, so two equal keys by chance are not a practical concern.
  std::string a = bridge::make_invoke_key().value(), b = bridge::make_invoke_key().value();
  EXPECT_EQ(a.size(), 20u);
  EXPECT_EQ(a.find_first_not_of(alphabet), std::string::npos);
  EXPECT_NE(a, b);
}

// Only the answers are checked, not the time taken. The pairs of unequal length matter most: a
// comparison that stopped at the shorter text would accept "ab" for "abc" and an empty text for
// "a".
TEST(InvokeKey, ConstantTimeEquals) {
  EXPECT_TRUE(bridge::constant_time_equals("abc", "abc"));
  EXPECT_FALSE(bridge::constant_time_equals("abc", "abd"));
  EXPECT_FALSE(bridge::constant_time_equals("abc", "ab"));
  EXPECT_FALSE(bridge::constant_time_equals("", "a"));
  EXPECT_TRUE(bridge::constant_time_equals("", ""));
}

// ---- Start-up through a fake backend ------------------------------------------------------

using testing_support::FakeBackend;

// Keeps the default hooks and replaces just the settings, so what the tests expect does not depend
// on how this build was configured. Tests of a failing step replace one further hook on the copy
// they get.
app::StartupHooks test_hooks() {
  auto hooks = app::StartupHooks::defaults();
  hooks.build_settings = [] {
    auto s = app::build_settings_from("https://learn.example.test/", "1.0.0");
    return std::move(s).value();
  };
  return hooks;
}

// Follows one life of the program. The core sets up, then enters the loop; the fake reports ready
// and the core makes its window. The close request leads to destroy_window, the fake answers at
// once with Destroyed, and the core, left without windows, asks to exit.
TEST(Startup, OrderAndCleanExitWhenTheLastWindowCloses) {
  FakeBackend backend;
  // Runs after the ready report, so window 1 already exists when these events name it.
  backend.during_run = [](FakeBackend& b) {
    // The resize is there to be ignored by the backend: the exact list of calls below has no entry
    // between creating and destroying the window.
    b.events->on_window_event(1, {native::WindowEventKind::Resized, {400, 700}});
    b.events->on_window_event(1, {native::WindowEventKind::CloseRequested});
  };
  // The status is the fake's exit code, which starts at -1. A result of 0 thus proves that the
  // core asked to exit, and not merely that the loop returned.
  int status = app::run(backend, test_hooks());
  EXPECT_EQ(status, 0);
  // The whole list is compared, so an extra, repeated or reordered call fails as well. The window
  // comes after "run" because it is created on the ready report, not during set-up.
  EXPECT_THAT(backend.calls,
              ElementsAre("create_event_loop", "install_app_delegate", "web_engine_version",
                          "install_menu", "run", "create_window", "destroy_window 1", "exit 0"));
  ASSERT_TRUE(backend.menu);
  ASSERT_EQ(backend.windows.size(), 1u);
  const auto& [window, webview] = backend.windows[0];
  EXPECT_EQ(window.title, "Osterlin \u00b7 Quillmere");
  EXPECT_EQ(window.content_size, (native::Size{1280, 860}));
  EXPECT_EQ(webview.url, "https://learn.example.test/");
  EXPECT_THAT(webview.schemes, ElementsAre("ipc", "shell"));
  EXPECT_EQ(webview.message_handler, "ipc");
  ASSERT_TRUE(webview.delegate);
  // The webview layer's shim first, then the start-up list, every entry for the main frame only.
  ASSERT_GT(webview.scripts.size(), 1u);
  // Compares the end only, which leaves room for text ahead of the shim in the same script.
  EXPECT_TRUE(webview.scripts[0].source.ends_with(bridge::webview_ipc_shim()));
  for (const auto& script : webview.scripts) EXPECT_TRUE(script.main_frame_only);

  // What the application is to the system is the core's to say.
  ASSERT_TRUE(backend.app_plan);
  EXPECT_EQ(backend.app_plan->name, "Osterlin");
  EXPECT_EQ(backend.app_plan->version, "1.0.0");
  EXPECT_EQ(backend.app_plan->identifier, "app.velquor.mobile");
  EXPECT_EQ(backend.app_plan->package_name, "tarnwick");
  EXPECT_EQ(backend.app_plan->activation_policy, native::ActivationPolicy::Regular);
  EXPECT_TRUE(backend.app_plan->activate_at_launch);
  EXPECT_TRUE(backend.app_plan->secure_restorable_state);
  EXPECT_FALSE(backend.app_plan->automatic_window_tabbing);
}

TEST(Startup, StartupThreadIsNamedAndHasItsStack) {
  auto hooks = test_hooks();
  std::string seen_name;
  size_t seen_stack = 0;
  // The hook runs on the start-up thread and writes the two locals by reference. They can be read
  // below because the settings it produces are what the call returns, so the hook has finished by
  // then.
  hooks.build_settings = [&] {
    seen_name = std::string(base::current_thread_name());
    // Asks the running thread for its real stack instead of trusting the attributes it was created
    // with. The call is a GNU extension; it fills the attribute object, which has to be destroyed
    // afterwards.
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &seen_stack);
    pthread_attr_destroy(&attr);
    return std::move(app::build_settings_from("https://h/", "1.0.0")).value();
  };
  app::Settings s = app::build_settings_on_startup_thread(hooks);
  // At 32 characters the name is longer than the 15 that Linux keeps for a thread, so the full
  // text cannot come from the system's thread name.
  EXPECT_EQ(seen_name, "generated shell context creation");
  // At least, not exactly, because the system may round a stack up.
  EXPECT_GE(seen_stack, app::kStartupThreadStack);
  EXPECT_EQ(s.windows.size(), 1u);
}

TEST(Startup, CommandGroupsInOrderAndReplacedByName) {
  std::vector<std::string> names;
  for (const auto& g : app::builtin_command_groups()) names.push_back(g.name);
  EXPECT_THAT(names, ElementsAre("path", "event", "window", "webview", "app", "resources", "image",
                                 "menu", "__SHELL_CHANNEL__"));
  app::CommandGroupRegistry registry;
  // The groups are moved into the registry from a list obtained by a new call, not from the one
  // whose names were read above.
  for (auto& g : app::builtin_command_groups()) registry.add(std::move(g));
  // A second group of the same name takes the place of the first: the count stays at nine and
  // "window" stays at index 2, so the order of the other groups is not disturbed.
  registry.add({"window", std::nullopt, nullptr});
  ASSERT_EQ(registry.groups().size(), 9u);
  EXPECT_EQ(registry.groups()[2].name, "window");
  EXPECT_FALSE(registry.groups()[2].startup_script);
}

// Builds a message as a webview would report it, with a reply that stores the script it is given.
// The caller's vector is held by reference and must outlive the reply, which may run only when the
// posted tasks do.
native::PostedMessage posted(std::string body, std::vector<std::string>& answers,
                             std::string origin = "https://learn.example.test") {
  native::PostedMessage message;
  message.body = std::move(body);
  // Has to come before the next line, which moves the origin away.
  message.frame_url = origin + "/page";
  message.security_origin = std::move(origin);
  message.reply = base::OneShot<std::string>(
      [&answers](std::string script) { answers.push_back(std::move(script)); });
  return message;
}

// An answer to a posted message is evaluated in the page at once when it is produced on the main
// thread (a turn of the main loop per call was a measurable part of a round trip), and handed to
// the main thread otherwise.
TEST(Startup, PostedMessageAnswersReachThePageFromAnyThread) {
  for (bool main_thread : {true, false}) {
    FakeBackend backend;
    std::vector<std::string> answers;
    backend.during_run = [&](FakeBackend& b) {
      // The test stays on one real thread; the flag only makes the fake deny that it is the main
      // one while the message is handled. It is set back before the close request, which is a
      // main-thread matter.
      b.main_thread = main_thread;
      // A body that does not parse gets an answer without any command running, which keeps the
      // test to the way the answer travels.
      b.webview().on_message(posted("not json", answers));
      b.main_thread = true;
      b.events->on_window_event(1, {native::WindowEventKind::CloseRequested});
    };
    EXPECT_EQ(app::run(backend, test_hooks()), 0);
    // In the posted case the window is already closed when the fake drains its queue after
    // during_run, and the answer still has to arrive, exactly once.
    ASSERT_EQ(answers.size(), 1u) << main_thread;
    EXPECT_TRUE(answers[0].starts_with("console.error(")) << answers[0];
    // Counts tasks handed over rather than tasks waiting, since the queue is empty again by now.
    EXPECT_EQ(backend.posted, main_thread ? 0 : 1);
  }
}

// The application's questions: reopening answers with what the system said; URLs handed over by the
// system open nothing; closing twice destroys once.
TEST(Startup, ReopenOpenUrlsAndOneDestroyPath) {
  FakeBackend backend;
  backend.during_run = [](FakeBackend& b) {
    EXPECT_TRUE(b.events->on_reopen(true));
    EXPECT_FALSE(b.events->on_reopen(false));
    b.events->on_open_urls({"https://elsewhere.example/", "file:///tmp/x"});
    EXPECT_EQ(b.windows.size(), 1u);
    // The destroyed report of the fake comes at once; a second request for a window that is gone
    // destroys nothing more.
    b.events->on_window_event(1, {native::WindowEventKind::CloseRequested});
    b.events->on_window_event(1, {native::WindowEventKind::CloseRequested});
  };
  EXPECT_EQ(app::run(backend, test_hooks()), 0);
  // Counts the entries instead of looking at the last call, which is the exit.
  EXPECT_EQ(std::count(backend.calls.begin(), backend.calls.end(), "destroy_window 1"), 1);
}

// The webview's questions are answered by the core: new windows and downloads are refused, a page
// cannot close the window unless automation drives the view, and the pickers and prompts are the
// core's models.
TEST(Startup, TheWebviewsQuestionsAreTheCores) {
  for (bool automation : {false, true}) {
    // The variable belongs to the whole process, so each round sets or clears it before the core
    // starts, and the test clears it at the end to keep later tests unaffected.
    if (automation)
      setenv(native::kAutomationVariable, "true", 1);
    else
      unsetenv(native::kAutomationVariable);
    FakeBackend backend;
    backend.during_run = [&](FakeBackend& b) {
      native::WebviewDelegate& view = b.webview();
      // The kind is left at its default for the first question, which is allowed. The same URL is
      // then refused as a new window and as a download, so the kind decides and not the address.
      native::PolicyRequest request;
      request.url = "https://learn.example.test/next";
      EXPECT_EQ(view.decide_policy(request), native::PolicyDecision::Allow);
      request.kind = native::PolicyKind::NewWindow;
      EXPECT_EQ(view.decide_policy(request), native::PolicyDecision::Cancel);
      request.kind = native::PolicyKind::Download;
      EXPECT_EQ(view.decide_policy(request), native::PolicyDecision::Cancel);
      EXPECT_EQ(view.file_picker({true, false}).title, "Open Files");
      EXPECT_FALSE(view.capture_granted(std::nullopt));
      EXPECT_FALSE(view.pointer_lock_allowed());
      const std::string script = view.extra_mouse_button({});
      EXPECT_NE(script.find("mousedown"), std::string::npos);

      view.on_close_requested();
      // Under automation the page's request goes all the way: destroy, Destroyed report, exit.
      // Otherwise nothing is recorded, the last call is still the creation, and the test has to
      // close the window itself for the run to end with 0.
      EXPECT_EQ(b.calls.back(), automation ? "exit 0" : "create_window");
      if (!automation) b.events->on_window_event(1, {native::WindowEventKind::CloseRequested});
    };
    EXPECT_EQ(app::run(backend, test_hooks()), 0);
  }
  unsetenv(native::kAutomationVariable);
}

// A webview whose window is gone is no longer the shell's: whatever it still asks, it gets the safe
// answer, so no navigation goes on and no download is saved on its behalf.
TEST(Startup, AWebviewTheShellNoLongerKnowsIsRefused) {
  FakeBackend backend;
  backend.during_run = [](FakeBackend& b) {
    // A shared copy keeps the delegate alive once its window is gone; a plain reference would
    // depend on the fake's list for its lifetime.
    std::shared_ptr<native::WebviewDelegate> view = b.windows.at(0).second.delegate;
    b.events->on_window_event(1, {native::WindowEventKind::CloseRequested});
    // Makes sure the close has gone through before the questions are asked. A failed ASSERT leaves
    // only this lambda, not the whole test.
    ASSERT_EQ(b.calls.back(), "exit 0");
    native::PolicyRequest request;
    request.url = "https://learn.example.test/next";
    // Plain navigation is the telling case: the same address is allowed while the window exists.
    for (auto kind : {native::PolicyKind::Navigation, native::PolicyKind::NewWindow,
                      native::PolicyKind::Response, native::PolicyKind::Download}) {
      request.kind = kind;
      EXPECT_EQ(view->decide_policy(request), native::PolicyDecision::Cancel)
          << static_cast<int>(kind);
    }
  };
  EXPECT_EQ(app::run(backend, test_hooks()), 0);
}

// The front of the seam checks the window once for every backend: a window is known from its
// creation until the core asks to destroy it or its Destroyed report passes, and nothing is passed
// on for a window that is gone, on its way, or never was. post_to_main is for any thread.
TEST(Seam, TheFrontPassesOnOnlyWhatIsForAWindowTheBackendHas) {
  FakeBackend backend;
  backend.during_run = [](FakeBackend& b) {
    native::WebviewPlan plan;
    // The fake numbers windows by its list, so this one is 2, after the core's own window 1.
    auto second = b.create_window({}, std::move(plan));
    ASSERT_TRUE(second);
    ASSERT_EQ(second.value(), 2u);
    b.load_url(2, "https://a.example/");
    // Window 7 never existed. All three calls must vanish without an error and without reaching
    // the fake.
    b.load_url(7, "https://never.example/");
    b.evaluate_script(7, "never");
    b.destroy_window(7);
    // Destroyed by the platform itself, without the core asking: the report passes the front.
    b.events->on_window_event(2, {native::WindowEventKind::Destroyed});
    b.load_url(2, "https://b.example/");
    b.evaluate_script(2, "too late");
    b.destroy_window(2);
    // Asked to destroy: gone for the core at once, before its report.
    b.destroy_window(1);
    b.load_url(1, "https://c.example/");
    b.destroy_window(1);
    // Joining the thread before looking at the queue orders the two accesses, as the fake's queue
    // has no lock. The task is still pending because only run_posted, called once during_run
    // returns, takes it out.
    std::thread([&b] { b.post_to_main([] {}); }).join();
    EXPECT_EQ(b.pending(), 1u);
  };
  EXPECT_EQ(app::run(backend, test_hooks()), 0);
  // Both window creations, a single load and a single destroy get through; the calls for window 7
  // and the late ones for 1 and 2 left no trace.
  EXPECT_THAT(backend.calls,
              ElementsAre("create_event_loop", "install_app_delegate", "web_engine_version",
                          "install_menu", "run", "create_window", "create_window",
                          "load_url 2 https://a.example/", "destroy_window 1", "exit 0"));
  // Scripts are recorded in a list of their own, so the list of calls says nothing about them.
  EXPECT_TRUE(backend.scripts.empty());
}

// The body of what the application-file scheme answers for `url`.
std::string app_file(native::WebviewDelegate& view, FakeBackend& backend, const std::string& url) {
  // Filled through a reference by the reply. It stays empty if no answer comes.
  std::string body;
  native::SchemeTask task;
  task.scheme = "shell";
  task.request.method = "GET";
  task.request.uri = url;
  task.deliver = base::OneShot<base::http::Response>(
      [&body](base::http::Response r) { body.assign(r.body.begin(), r.body.end()); });
  view.on_scheme_request(std::move(task));
  // The answer may be posted instead of given at once. Draining the queue here means it has
  // arrived before the body is returned and the reference ends. Timers are kept apart and do not
  // run.
  backend.run_posted();
  return body;
}

// A hub that cannot be reached: the shell's own page with the reason and Retry, retries at growing
// intervals and at once when the network is back, and the hub's page once it loads.
TEST(Recovery, AnUnreachableHubGetsTheShellsPageAndRetries) {
  FakeBackend backend;
  backend.during_run = [](FakeBackend& b) {
    native::WebviewDelegate& view = b.webview();
    const std::string hub = "https://learn.example.test/";
    view.on_load_failed({native::LoadFailureKind::Interrupted, hub});
    EXPECT_EQ(b.calls.back(), "create_window");  // another load took over: nothing to do

    // A refused connection, unlike an interrupted load, is a real failure: the core loads its own
    // page and sets a timer for the next try.
    view.on_load_failed({native::LoadFailureKind::Refused, hub});
    EXPECT_EQ(b.calls.back(), "load_url 1 shell://localhost/__shell/unreachable");
    const std::string page = app_file(view, b, "shell://localhost/__shell/unreachable");
    EXPECT_NE(page.find("The hub cannot be reached"), std::string::npos);
    EXPECT_NE(page.find("The server refused the connection."), std::string::npos);
    // The link leads to the address that failed, not to the shell's page that shows it.
    EXPECT_NE(page.find("href=\"https://learn.example.test/\">Retry</a>"), std::string::npos);
    view.on_load_finished("shell://localhost/__shell/unreachable");  // the page itself: no change

    ASSERT_EQ(b.timers.size(), 1u);
    // The interval goes from two seconds to four at the second failure. The test calls the timer's
    // task by hand, so no time passes.
    EXPECT_EQ(b.timers[0].first, std::chrono::seconds(2));
    b.timers[0].second();
    EXPECT_EQ(b.calls.back(), "load_url 1 " + hub);
    // The retry fails for another reason, and the page at the same address must now give the new
    // one: its text is made from the latest failure.
    view.on_load_failed({native::LoadFailureKind::TimedOut, hub});
    ASSERT_EQ(b.timers.size(), 2u);
    EXPECT_EQ(b.timers[1].first, std::chrono::seconds(4));
    EXPECT_NE(app_file(view, b, "shell://localhost/__shell/unreachable")
                  .find("The server took too long to answer."),
              std::string::npos);

    // The network comes back: at once, and the timer set before is moot.
    b.events->on_network_changed(true);
    EXPECT_EQ(b.calls.back(), "load_url 1 " + hub);
    // Taken after the reload caused by the network. The stale timer, the finished load and the
    // second network report must all leave the count as it is.
    const size_t calls = b.calls.size();
    b.timers[1].second();
    EXPECT_EQ(b.calls.size(), calls);

    // A finished load of the hub ends the recovery, which is what makes the next network report do
    // nothing.
    view.on_load_finished(hub);
    b.events->on_network_changed(true);  // nothing to retry any more
    EXPECT_EQ(b.calls.size(), calls);
    // Other pages than files of the shell's own are not found.
    EXPECT_EQ(app_file(view, b, "shell://localhost/index.html"), "not found");
    b.events->on_window_event(1, {native::WindowEventKind::CloseRequested});
  };
  EXPECT_EQ(app::run(backend, test_hooks()), 0);
}

// A page whose process ends is loaded again with a notice; one that keeps dying gets the shell's
// page instead of a loop.
TEST(Recovery, APageThatDiesIsReloadedOnceAndThenLeftToTheUser) {
  FakeBackend backend;
  backend.during_run = [](FakeBackend& b) {
    native::WebviewDelegate& view = b.webview();
    const std::string page = "https://learn.example.test/course/7";
    // Tells the core which page is on show. The reload goes to this address, course included, and
    // not to the start of the hub.
    view.on_load_finished(page);
    view.on_process_ended(native::ProcessEndKind::Crashed);
    EXPECT_EQ(b.calls.back(), "load_url 1 " + page);
    // The notice has to wait: a script run before the reload has finished would not be in the new
    // page. It appears only after the next finished load.
    EXPECT_TRUE(b.scripts.empty());
    view.on_load_finished(page);
    ASSERT_EQ(b.scripts.size(), 1u);
    EXPECT_NE(b.scripts[0].find("shell-reload-notice"), std::string::npos);
    EXPECT_NE(b.scripts[0].find("It was loaded again."), std::string::npos);

    view.on_process_ended(native::ProcessEndKind::OutOfMemory);
    EXPECT_EQ(b.calls.back(), "load_url 1 " + page);
    // This end comes with no finished load since the last one, so the page has died again while
    // being brought back. The core now stops reloading and shows its own page, whose link leaves
    // the next try to the user.
    view.on_process_ended(native::ProcessEndKind::Crashed);
    EXPECT_EQ(b.calls.back(), "load_url 1 shell://localhost/__shell/stopped");
    const std::string stopped = app_file(view, b, "shell://localhost/__shell/stopped");
    EXPECT_NE(stopped.find("The page stopped working"), std::string::npos);
    EXPECT_NE(stopped.find("href=\"" + page + "\">Reload</a>"), std::string::npos);
    b.events->on_window_event(1, {native::WindowEventKind::CloseRequested});
  };
  EXPECT_EQ(app::run(backend, test_hooks()), 0);
}

using StartupDeathTest = ::testing::Test;

TEST(StartupDeathTest, EntropyFailure) {
  auto hooks = test_hooks();
  // Leaves the buffer alone and reports EIO, which is 5 on Linux; the number and its text both
  // have to appear in the message.
  hooks.entropy = [](std::span<uint8_t>) { return base::Result<void, int>(base::Err<int>{EIO}); };
  FakeBackend backend;
  // The statement runs in a child process and the pattern is matched against its standard error,
  // so the backend here is left untouched.
  EXPECT_DEATH(app::run(backend, hooks),
               "thread '.*' panicked at .*app.cpp:[0-9]+:[0-9]+:\ncalled `Result::unwrap\\(\\)` on "
               "an `Err` value: "
               "Input/output error \\(os error 5\\)");
}

TEST(StartupDeathTest, StartupThreadCannotBeCreated) {
  auto hooks = test_hooks();
  // Follows pthread_create, which returns the error number instead of setting errno.
  hooks.create_thread = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    return EAGAIN;
  };
  FakeBackend backend;
  EXPECT_DEATH(app::run(backend, hooks),
               "unable to create thread with 8MiB stack: Resource temporarily unavailable");
}

TEST(StartupDeathTest, SettingsFailureIsReportedByTheStartupThread) {
  auto hooks = test_hooks();
  hooks.build_settings = []() -> app::Settings {
    auto s = app::build_settings_from("::", "1.0.0");
    // Called inside the hook and therefore on the start-up thread, which is how that thread's name
    // gets into the message.
    if (!s) base::fatal(s.error());
    return std::move(s).value();
  };
  FakeBackend backend;
  EXPECT_DEATH(app::run(backend, hooks),
               "thread 'generated shell context creation' panicked at .*\nthe frontend location");
}

TEST(StartupDeathTest, BuildFailure) {
  for (const char* step : {"create_event_loop", "install_menu"}) {
    FakeBackend backend;
    // The fake fails the named step with "the ... failed". Both steps come before the loop runs
    // and must end in the same message, with the backend's own reason after the prefix.
    backend.fail_at = step;
    EXPECT_DEATH(app::run(backend, test_hooks()),
                 std::string("failed to run Quillmere native shell: the ") + step + " failed")
        << step;
  }
}

TEST(StartupDeathTest, TheLoopOnlyOnTheMainThread) {
  FakeBackend backend;
  // The fake now denies being on the main thread. The expected reason is not the text the fake
  // gives for a failed step, so the refusal comes from ahead of it.
  backend.main_thread = false;
  EXPECT_DEATH(app::run(backend, test_hooks()),
               "failed to run Quillmere native shell: the event loop must be created on the main "
               "thread");
}

TEST(StartupDeathTest, WindowCreationFailure) {
  FakeBackend backend;
  // This step fails later than the two above, inside the loop on the ready report, and so it
  // carries a different prefix.
  backend.fail_at = "create_window";
  EXPECT_DEATH(app::run(backend, test_hooks()), "Failed to setup app: no window for you");
}

// The seam's calls belong to the main thread; in the builds that check it, a call from another
// thread stops the program where it is made.
TEST(SeamDeathTest, AMainThreadCallFromAnotherThreadIsFatal) {
  if (!native::Backend::kChecksThread)
    GTEST_SKIP() << "this build does not check the thread (SHELL_DEBUG_CHECKS is off)";
  FakeBackend backend;
  // No window 1 exists here, and a call for an unknown window is otherwise dropped in silence.
  // That the program stops shows the thread is checked before the window.
  EXPECT_DEATH(std::thread([&backend] { backend.load_url(1, "https://a.example/"); }).join(),
               "panicked at .*\nBackend::load_url was called off the main thread");
}

TEST(Startup, QuitTakesTheExitPath) {
  FakeBackend backend;
  backend.during_run = [](FakeBackend& b) {
    // The system ends the application while its window is still open. No close request is needed
    // for the exit call, and the status is again 0.
    b.events->on_app_event(native::AppEventKind::WillTerminate);
  };
  EXPECT_EQ(app::run(backend, test_hooks()), 0);
  EXPECT_EQ(backend.calls.back(), "exit 0");
}

}  // namespace
