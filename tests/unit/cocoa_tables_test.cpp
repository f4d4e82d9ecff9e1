// The macOS backend's plain tables: what each menu kind sends and which keys it answers, the window
// style mask, the About panel's keys in order, the sender origin of posted messages, and the
// bundle's Info.plist (the template the build configures must say what the table says).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cocoa_tables.h"

namespace native::cocoa {

// Readable failure messages for the values compared below.
void PrintTo(const KeyEquivalentMask& k, std::ostream* os) {
  *os << '"' << k.key << "\" mask " << k.modifier_mask;
}
void PrintTo(const PlistEntry& e, std::ostream* os) {
  *os << e.key << " = ";
  if (const auto* text = std::get_if<std::string>(&e.value))
    *os << '"' << *text << '"';
  else
    *os << (std::get<bool>(e.value) ? "true" : "false");
}

namespace {

using K = PredefinedKind;

// ---- Menus -----------------------------------------------------------------------------------

struct KindRow {
  K kind;
  std::string selector;
  KeyEquivalentMask key;
};

// The AppKit action and key equivalent of every predefined kind: the responder-chain messages of
// the standard menus, and NSEventModifierFlag bits (Shift 1<<17, Control 1<<18, Option 1<<19,
// Command 1<<20).
TEST(CocoaMenuTable, EveryKindSendsItsActionWithItsKeys) {
  constexpr std::uint64_t shift = 1ull << 17, control = 1ull << 18, option = 1ull << 19,
                          command = 1ull << 20;
  const std::vector<KindRow> rows = {
      {K::Separator, "", {}},
      {K::Copy, "copy:", {"c", command}},
      {K::Cut, "cut:", {"x", command}},
      {K::Paste, "paste:", {"v", command}},
      {K::SelectAll, "selectAll:", {"a", command}},
      {K::Undo, "undo:", {"z", command}},
      {K::Redo, "redo:", {"z", shift | command}},
      {K::Minimize, "performMiniaturize:", {"m", command}},
      {K::Maximize, "performZoom:", {}},
      {K::Fullscreen, "toggleFullScreen:", {"f", control | command}},
      {K::Hide, "hide:", {"h", command}},
      {K::HideOthers, "hideOtherApplications:", {"h", option | command}},
      {K::CloseWindow, "performClose:", {"w", command}},
      {K::Quit, "terminate:", {"q", command}},
      {K::About, "", {}},
      {K::Services, "", {}},
  };
  ASSERT_EQ(rows.size(), std::size(kPredefinedKinds));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const KindRow& row = rows[i];
    SCOPED_TRACE(row.selector.empty() ? "kind without action" : row.selector);
    EXPECT_EQ(kPredefinedKinds[i], row.kind) << "kPredefinedKinds lists every kind in order";
    EXPECT_EQ(action_selector(row.kind), row.selector);
    EXPECT_EQ(key_equivalent_mask(predefined_info(row.kind).key_equivalent), row.key);
    // Exactly the kinds that send an action along the responder chain have a selector.
    EXPECT_EQ(predefined_info(row.kind).role == PredefinedRole::Action, !row.selector.empty());
  }
}

TEST(CocoaMenuTable, MetaCountsAsCommandAndEveryModifierHasItsBit) {
  auto mask = [](Modifiers m) { return key_equivalent_mask(KeyEquivalent{"k", m}).modifier_mask; };
  EXPECT_EQ(mask({.meta = true}), kCommandMask);
  EXPECT_EQ(mask({.command = true, .meta = true}), kCommandMask);
  EXPECT_EQ(mask({.shift = true, .control = true, .option = true, .meta = true}),
            kShiftMask | kControlMask | kOptionMask | kCommandMask);
  EXPECT_EQ(mask({}), 0u);
  EXPECT_EQ(key_equivalent_mask(std::nullopt), (KeyEquivalentMask{"", 0}));
}

TEST(CocoaMenuTable, MouseModifiersFromEventFlags) {
  const MouseModifiers none = mouse_modifiers(0);
  EXPECT_FALSE(none.shift || none.control || none.option || none.command);
  const MouseModifiers all =
      mouse_modifiers(kShiftMask | kControlMask | kOptionMask | kCommandMask);
  EXPECT_TRUE(all.shift && all.control && all.option && all.command);
  const MouseModifiers command = mouse_modifiers(kCommandMask | (1ull << 16));  // and Caps Lock
  EXPECT_TRUE(command.command);
  EXPECT_FALSE(command.shift || command.control || command.option);
}

// ---- About panel -----------------------------------------------------------------------------

TEST(CocoaAboutPanel, OptionKeysInPanelOrder) {
  AboutMetadata metadata;
  metadata.credits = "credits";
  metadata.icon = Icon{{0, 0, 0, 255}, 1, 1};
  metadata.copyright = "(c)";
  metadata.shortVersion = "1.0";
  metadata.version = "1.0.0";
  metadata.name = "Osterlin";
  metadata.authors = std::vector<std::string>{"not shown"};
  metadata.website = "https://example.invalid/";
  std::vector<std::string> keys;
  for (const AboutPanelEntry& entry : about_panel_options(metadata))
    keys.emplace_back(about_option_key(entry.option));
  EXPECT_THAT(keys, testing::ElementsAre("ApplicationName", "ApplicationVersion", "Version",
                                         "Copyright", "ApplicationIcon", "Credits"));
}

// ---- Windows ---------------------------------------------------------------------------------

TEST(CocoaWindowTable, StyleMaskOfTheWindowSettings) {
  // The main window: titled, closable, miniaturizable, resizable.
  EXPECT_EQ(style_mask(derive_style(WindowConfig{})), 0b1111u);
  WindowConfig under_title_bar;
  under_title_bar.title_bar_style = TitleBarStyle::Overlay;
  EXPECT_EQ(style_mask(derive_style(under_title_bar)), 0b1111u | (1u << 15));
  WindowConfig bare;
  bare.decorations = false;
  bare.resizable = false;
  bare.minimizable = false;
  EXPECT_EQ(style_mask(derive_style(bare)), 0u);  // borderless
}

TEST(CocoaWindowTable, FlippedYTurnsTopLeftIntoBottomLeftAndBack) {
  // A 860 pt tall content 100 pt below the top of a 1117 pt tall primary screen.
  EXPECT_EQ(flipped_y(100, 860, 1117), 157);
  EXPECT_EQ(flipped_y(157, 860, 1117), 100);
  EXPECT_EQ(flipped_y(0, 1117, 1117), 0);
}

// ---- Webview ---------------------------------------------------------------------------------

TEST(CocoaWebviewTable, SerializedOrigins) {
  EXPECT_EQ(serialized_origin("https", "127.0.0.1", 47801), "https://127.0.0.1:47801");
  EXPECT_EQ(serialized_origin("https", "learn.example", 0), "https://learn.example");
  EXPECT_EQ(serialized_origin("", "", 0), "null");  // opaque: sandboxed frame, data: document
  EXPECT_EQ(serialized_origin("", "host", 443), "null");
}

TEST(CocoaWebviewTable, InactiveSchedulingOfTheThrottlingSetting) {
  EXPECT_EQ(inactive_scheduling("disabled"), InactiveScheduling::None);
  EXPECT_EQ(inactive_scheduling("suspend"), InactiveScheduling::Suspend);
  EXPECT_EQ(inactive_scheduling("throttle"), InactiveScheduling::Throttle);
  EXPECT_EQ(inactive_scheduling("Throttle"), std::nullopt);
  EXPECT_EQ(inactive_scheduling(""), std::nullopt);
}

TEST(CocoaWebviewTable, LoadFailuresFromEngineErrors) {
  struct Row {
    std::string_view domain;
    std::int64_t code;
    LoadFailureKind kind;
  };
  const std::vector<Row> rows = {
      {"NSURLErrorDomain", -1009, LoadFailureKind::NoNetwork},              // not connected
      {"NSURLErrorDomain", -1020, LoadFailureKind::NoNetwork},              // data not allowed
      {"NSURLErrorDomain", -1003, LoadFailureKind::NameNotFound},           // cannot find host
      {"NSURLErrorDomain", -1006, LoadFailureKind::NameNotFound},           // DNS lookup failed
      {"NSURLErrorDomain", -1004, LoadFailureKind::Refused},                // cannot connect
      {"NSURLErrorDomain", -1001, LoadFailureKind::TimedOut},               // timed out
      {"NSURLErrorDomain", -1202, LoadFailureKind::CertificateNotTrusted},  // untrusted
      {"NSURLErrorDomain", -1203, LoadFailureKind::CertificateNotTrusted},  // unknown root
      {"NSURLErrorDomain", -999, LoadFailureKind::Interrupted},             // cancelled
      {"NSURLErrorDomain", -1005, LoadFailureKind::Other},                  // connection lost
      {"NSURLErrorDomain", -1205, LoadFailureKind::Other},                  // client certificate
      {"WebKitErrorDomain", 102, LoadFailureKind::Interrupted},  // a Cancel policy answer
      {"WebKitErrorDomain", 101, LoadFailureKind::Interrupted},  // a URL it cannot show
      {"WebKitErrorDomain", 300, LoadFailureKind::Other},
      {"WKErrorDomain", 2, LoadFailureKind::Other},           // the process ended meanwhile
      {"NSPOSIXErrorDomain", -1009, LoadFailureKind::Other},  // a code of another domain
  };
  for (const Row& row : rows) {
    EXPECT_EQ(load_failure_kind(row.domain, row.code), row.kind) << row.domain << " " << row.code;
  }
}

// ---- Info.plist ------------------------------------------------------------------------------

const BundleIdentity kIdentity{"Osterlin", "app.velquor.mobile", "1.0.0", "tarnwick"};

std::map<std::string, std::variant<std::string, bool>> by_key(const std::vector<PlistEntry>& e) {
  std::map<std::string, std::variant<std::string, bool>> out;
  for (const PlistEntry& entry : e) out.emplace(entry.key, entry.value);
  return out;
}

TEST(CocoaInfoPlist, IdentityAndRequiredKeys) {
  const auto plist = by_key(info_plist_entries(kIdentity));
  auto text = [&](const std::string& key) {
    auto it = plist.find(key);
    return it == plist.end() ? std::string("<absent>") : std::get<std::string>(it->second);
  };
  EXPECT_EQ(text("CFBundleIdentifier"), "app.velquor.mobile");
  EXPECT_EQ(text("CFBundleName"), "Osterlin");
  EXPECT_EQ(text("CFBundleExecutable"), "tarnwick");
  EXPECT_EQ(text("CFBundleShortVersionString"), "1.0.0");
  EXPECT_EQ(text("CFBundleVersion"), "1.0.0");
  EXPECT_EQ(text("CFBundlePackageType"), "APPL");
  EXPECT_EQ(text("LSMinimumSystemVersion"), kMinimumSystemVersion);
  EXPECT_NE(text("NSCameraUsageDescription"), "<absent>");
  EXPECT_NE(text("NSMicrophoneUsageDescription"), "<absent>");
  EXPECT_EQ(plist.at("NSHighResolutionCapable"), (std::variant<std::string, bool>(true)));
  // The About panel shows a copyright key as a line of its own; the shell has none.
  EXPECT_EQ(plist.count("NSHumanReadableCopyright"), 0u);
}

// The <key>/<value> pairs of a property list's top-level dictionary of strings and booleans.
std::vector<PlistEntry> parse_plist(const std::string& xml) {
  std::vector<PlistEntry> out;
  static const std::regex pair(
      R"(<key>([^<]*)</key>\s*(?:<string>([^<]*)</string>|<(true|false)/>))");
  for (std::sregex_iterator it(xml.begin(), xml.end(), pair), end; it != end; ++it) {
    const std::smatch& m = *it;
    if (m[3].matched)
      out.push_back({m[1].str(), m[3].str() == "true"});
    else
      out.push_back({m[1].str(), m[2].str()});
  }
  return out;
}

TEST(CocoaInfoPlist, TemplateSaysWhatTheTableSays) {
  std::ifstream in(std::string(SHELL_SOURCE_DIR) + "/backends/cocoa/Info.plist.in");
  ASSERT_TRUE(in) << "backends/cocoa/Info.plist.in";
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string xml = buffer.str();
  // What CMake fills in when it configures the bundle's Info.plist.
  const std::vector<std::pair<std::string, std::string>> variables = {
      {"@SHELL_PRODUCT_NAME@", kIdentity.name},
      {"@SHELL_IDENTIFIER@", kIdentity.identifier},
      {"@SHELL_VERSION@", kIdentity.version},
      {"@SHELL_PACKAGE_NAME@", kIdentity.executable},
  };
  for (const auto& [variable, value] : variables) {
    for (auto at = xml.find(variable); at != std::string::npos; at = xml.find(variable))
      xml.replace(at, variable.size(), value);
  }
  EXPECT_EQ(xml.find('@'), std::string::npos) << "a variable CMake does not fill in";
  EXPECT_EQ(parse_plist(xml), info_plist_entries(kIdentity));
}

}  // namespace
}  // namespace native::cocoa
