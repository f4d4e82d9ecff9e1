// The compiled-in settings record: identity, the hub's location, the windows to open, the bridge's
// security settings, the permission store and the package info. Built once on the start-up thread,
// read-only afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/semver.h"
#include "base/url.h"
#include "native/window.h"

namespace permissions {
class PermissionStore;
}

namespace app {

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool physical = false;  // given in physical rather than logical pixels
  bool operator==(const LogicalPosition&) const = default;
};

// `preventOverflow`: true keeps the window inside the monitor's work area; margins keep it that
// far from the edges.
struct PreventOverflow {
  bool enabled = true;
  std::optional<double> margin_width;
  std::optional<double> margin_height;
  bool operator==(const PreventOverflow&) const = default;
};

// The window model's own types: the settings feed it without translation.
using Color = native::Color;
using Theme = native::Theme;
using TitleBarStyle = native::TitleBarStyle;

struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Color> color;
  bool operator==(const WindowEffects&) const = default;
};

enum class BackgroundThrottling { Disabled, Suspend, Throttle };
enum class ScrollBarStyle { Default, FluentOverlay };

// One window's settings. Defaults are on the members; `from_json` accepts every key under each of
// its names (camel case, and the kebab-case aliases). The settings that shape the native window
// are the window model's own inputs (native::WindowConfig), so they reach it without a copy.
struct WindowSettings : native::WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  std::optional<PreventOverflow> prevent_overflow;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<LogicalPosition> traffic_light_position;
  std::optional<std::string> additional_browser_args;
  std::optional<WindowEffects> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<BackgroundThrottling> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;
  bool general_autofill_enabled = true;

  static base::Result<WindowSettings> from_json(const base::Json& json);
  bool operator==(const WindowSettings&) const = default;
};

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct PackageInfo {
  std::string name;
  base::SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

enum class BridgePattern { Brownfield };

struct SecuritySettings {
  bool freeze_prototype = false;
  BridgePattern pattern = BridgePattern::Brownfield;
  std::vector<std::string> capabilities;               // none: nothing is granted
  std::optional<std::string> content_security_policy;  // none is set
};

struct Settings {
  Identity identity;
  std::optional<base::Url> frontend;  // the hub's location
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  std::shared_ptr<const permissions::PermissionStore> permissions;
  PackageInfo package_info;
};

// The main window's compiled-in values.
WindowSettings main_window_settings();

// Builds the record from the compiled-in values. A malformed frontend location or version is a
// fatal start-up failure (it is a build mistake, not something a user can mend).
Settings build_settings();
// The same from explicit values, for tests and for the build above.
base::Result<Settings> build_settings_from(std::string_view frontend_url, std::string_view version);

// The URL a window's webview loads: an absolute URL unchanged; otherwise relative to the frontend
// location (or the shell's own origin), where "index.html" means the base itself.
std::string page_url(std::string_view window_url, const std::optional<base::Url>& frontend);

inline constexpr std::string_view kShellOrigin = "shell://localhost";

}  // namespace app
