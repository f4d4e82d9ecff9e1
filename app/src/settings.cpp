/*
 * Turns window settings given as JSON, and the constants of the build, into the checked settings
 * the shell starts with, and works out the address a window loads. WindowSettings::from_json
 * begins with the defaults and passes one Reader over the keys; the Reader keeps the first error
 * and skips later reads, so the error is tested once at the end. The free parsers answer a bad
 * value with an empty optional, which the Reader turns into a message naming the key. Start-up
 * does not pass through JSON: build_settings validates the configured frontend and version and
 * adds the main window. page_url depends on none of this state, just on a window's address and an
 * optional frontend.
 */
#include "app/settings.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "base/fatal.h"
#include "base/text.h"
#include "build_config.h"
#include "permissions/permissions.h"

namespace app {
namespace {

using base::Json;

// Reads one window-settings object. A key may be given under any of its names; values of the
// wrong type are errors naming the key.
class Reader {
 public:
  // Holds a reference, so the JSON must outlive the Reader. It must also be an object, which
  // from_json checks before constructing one.
  explicit Reader(const Json& json) : json_(json) {}

  // The names are tried in the order listed, not in the order of the input: with both minWidth and
  // min-width present, the first listed wins and the other is never looked at. The pointer
  // returned leads into the caller's JSON.
  const Json* find(std::initializer_list<std::string_view> names) const {
    for (auto name : names) {
      auto it = json_.find(std::string(name));
      if (it != json_.end()) return &*it;
    }
    return nullptr;
  }

  // An absent key leaves the default in place, and so does a value that fails to convert. JSON
  // null gets no special treatment here: it goes to the converter, so a null width is an error
  // while a null minWidth, read through optional, is accepted.
  template <class T, class Convert>
  void read(std::initializer_list<std::string_view> names, T& out, Convert convert) {
    // Without this test a later bad key would replace the message about the first one.
    if (!error_.empty()) return;
    const Json* v = find(names);
    if (!v) return;
    auto converted = convert(*v);
    if (!converted) {
      // The first listed spelling is reported whichever one the input used: "title-bar-style": 5
      // is reported as titleBarStyle with the value 5.
      error_ =
          "invalid value for window setting `" + std::string(*names.begin()) + "`: " + v->dump();
      return;
    }
    out = std::move(*converted);
  }

  void boolean(std::initializer_list<std::string_view> names, bool& out) {
    read(names, out, [](const Json& v) -> std::optional<bool> {
      if (!v.is_boolean()) return std::nullopt;
      return v.get<bool>();
    });
  }
  void text(std::initializer_list<std::string_view> names, std::string& out) {
    read(names, out, [](const Json& v) -> std::optional<std::string> {
      if (!v.is_string()) return std::nullopt;
      return v.get<std::string>();
    });
  }
  // Integers and fractions both pass, so 1280 and 1280.5 are read as doubles, but the string
  // "1280" is refused.
  void number(std::initializer_list<std::string_view> names, double& out) {
    read(names, out, [](const Json& v) -> std::optional<double> {
      if (!v.is_number()) return std::nullopt;
      return v.get<double>();
    });
  }
  // Optional values: JSON null means "none".
  template <class T, class Convert>
  void optional(std::initializer_list<std::string_view> names, std::optional<T>& out,
                Convert convert) {
    if (!error_.empty()) return;
    const Json* v = find(names);
    if (!v) return;
    // Null has to be handled before the converter, which would refuse it. An explicit null clears
    // the value, whereas a missing key leaves the default.
    if (v->is_null()) {
      out.reset();
      return;
    }
    auto converted = convert(*v);
    if (!converted) {
      error_ =
          "invalid value for window setting `" + std::string(*names.begin()) + "`: " + v->dump();
      return;
    }
    out = std::move(converted);
  }
  void opt_text(std::initializer_list<std::string_view> names, std::optional<std::string>& out) {
    optional(names, out, [](const Json& v) -> std::optional<std::string> {
      if (!v.is_string()) return std::nullopt;
      return v.get<std::string>();
    });
  }
  void opt_number(std::initializer_list<std::string_view> names, std::optional<double>& out) {
    optional(names, out, [](const Json& v) -> std::optional<double> {
      if (!v.is_number()) return std::nullopt;
      return v.get<double>();
    });
  }
  void opt_bool(std::initializer_list<std::string_view> names, std::optional<bool>& out) {
    optional(names, out, [](const Json& v) -> std::optional<bool> {
      if (!v.is_boolean()) return std::nullopt;
      return v.get<bool>();
    });
  }

  // Empty means that no read so far has failed.
  const std::string& error() const { return error_; }

 private:
  const Json& json_;
  // Doubles as the stop flag: once it is not empty, read and optional return at once.
  std::string error_;
};

// Accepts an array, a # string or an object with named channels. [255,0,0], "#f00" and
// {"red":255,"green":0,"blue":0} give the same colour; alpha may be left out of each form and then
// keeps Color's default.
std::optional<Color> parse_color(const Json& v) {
  auto byte = [](const Json& n) -> std::optional<uint8_t> {
    // A number written as 12.0 is stored as floating point and is refused here, even though its
    // value is whole.
    if (!n.is_number_integer() && !n.is_number_unsigned()) return std::nullopt;
    auto i = n.get<int64_t>();
    // The range is tested before narrowing; a bare cast would turn 256 into 0.
    if (i < 0 || i > 255) return std::nullopt;
    return static_cast<uint8_t>(i);
  };
  if (v.is_array() && (v.size() == 3 || v.size() == 4)) {
    Color c;
    // Maps position to channel. With three elements the loop ends before the alpha entry.
    uint8_t* parts[] = {&c.r, &c.g, &c.b, &c.a};
    for (size_t i = 0; i < v.size(); ++i) {
      auto b = byte(v[i]);
      if (!b) return std::nullopt;
      *parts[i] = *b;
    }
    return c;
  }
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    if (s.empty() || s[0] != '#') return std::nullopt;
    s.erase(0, 1);
    if (s.size() == 3 || s.size() == 4) {  // short form: each digit doubled
      // "#0f8" becomes "00ff88", which the loop below reads as 0, 255 and 136. Four digits become
      // eight, the last pair being alpha.
      std::string wide;
      for (char ch : s) wide += {ch, ch};
      s = wide;
    }
    // Other lengths end here: five digits, for example, are neither a short nor a full form.
    if (s.size() != 6 && s.size() != 8) return std::nullopt;
    Color c;
    uint8_t* parts[] = {&c.r, &c.g, &c.b, &c.a};
    for (size_t i = 0; i < s.size() / 2; ++i) {
      unsigned value = 0;
      for (size_t k = 0; k < 2; ++k) {
        // The cast keeps bytes above 127 from reaching the lookup as negative numbers. A negative
        // answer means the character is no hex digit.
        const int d = base::hex_digit_value(static_cast<unsigned char>(s[i * 2 + k]));
        if (d < 0) return std::nullopt;
        // The high digit comes first: "c8" gives 12, then 12 * 16 + 8 = 200.
        value = value * 16 + static_cast<unsigned>(d);
      }
      *parts[i] = static_cast<uint8_t>(value);
    }
    return c;
  }
  if (v.is_object()) {
    Color c;
    std::pair<const char*, uint8_t*> parts[] = {
        {"red", &c.r}, {"green", &c.g}, {"blue", &c.b}, {"alpha", &c.a}};
    for (auto& [name, out] : parts) {
      auto it = v.find(name);
      if (it == v.end()) {
        // Alpha alone may be missing; an object without blue is refused as a whole.
        if (std::string_view(name) == "alpha") continue;
        return std::nullopt;
      }
      auto b = byte(*it);
      if (!b) return std::nullopt;
      *out = *b;
    }
    return c;
  }
  return std::nullopt;
}

// The numbers are stored as given and the flag records which unit they are in; nothing is
// converted here.
std::optional<LogicalPosition> parse_position(const Json& v) {
  // Either {"x":..,"y":..} (logical) or {"Logical":{..}} / {"Physical":{..}}.
  auto xy = [](const Json& o, bool physical) -> std::optional<LogicalPosition> {
    if (!o.is_object()) return std::nullopt;
    auto x = o.find("x"), y = o.find("y");
    if (x == o.end() || y == o.end() || !x->is_number() || !y->is_number()) return std::nullopt;
    return LogicalPosition{x->get<double>(), y->get<double>(), physical};
  };
  if (!v.is_object()) return std::nullopt;
  // A tag settles the form: if Logical is present but malformed, the result is a failure, with no
  // second try at Physical or at a bare x and y.
  if (auto it = v.find("Logical"); it != v.end()) return xy(*it, false);
  if (auto it = v.find("Physical"); it != v.end()) return xy(*it, true);
  return xy(v, false);
}

// A boolean sets the switch without margins. An object must give both width and height as numbers,
// so {"width":10} is refused, and the switch then keeps the default of PreventOverflow.
std::optional<PreventOverflow> parse_prevent_overflow(const Json& v) {
  if (v.is_boolean()) return PreventOverflow{v.get<bool>(), std::nullopt, std::nullopt};
  if (!v.is_object()) return std::nullopt;
  PreventOverflow p;
  for (auto [name, out] : {std::pair{"width", &p.margin_width}, {"height", &p.margin_height}}) {
    auto it = v.find(name);
    if (it == v.end()) return std::nullopt;
    if (!it->is_number()) return std::nullopt;
    *out = it->get<double>();
  }
  return p;
}

// The effects list is required but may be empty, and its names are taken as they come, without a
// check against known effects. A null state, radius or color counts as absent.
std::optional<WindowEffects> parse_window_effects(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  WindowEffects e;
  auto effects = v.find("effects");
  if (effects == v.end() || !effects->is_array()) return std::nullopt;
  for (const auto& item : *effects) {
    if (!item.is_string()) return std::nullopt;
    e.effects.push_back(item.get<std::string>());
  }
  if (auto it = v.find("state"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    e.state = it->get<std::string>();
  }
  if (auto it = v.find("radius"); it != v.end() && !it->is_null()) {
    if (!it->is_number()) return std::nullopt;
    e.radius = it->get<double>();
  }
  if (auto it = v.find("color"); it != v.end() && !it->is_null()) {
    // Failure has to be passed on, or a malformed colour would look the same as one that was not
    // given.
    e.color = parse_color(*it);
    if (!e.color) return std::nullopt;
  }
  return e;
}

}  // namespace

// Keys that no read below asks for are ignored without an error. Each value is checked on its own;
// sizes are not compared with their minimum or maximum.
base::Result<WindowSettings> WindowSettings::from_json(const Json& json) {
  if (!json.is_object()) return base::make_err("window settings must be a JSON object");
  WindowSettings s;
  Reader r(json);
  // The order of the reads decides which error is reported when several values are bad.
  r.text({"label"}, s.label);
  r.boolean({"create"}, s.create);
  r.text({"url"}, s.url);
  r.opt_text({"userAgent", "user-agent"}, s.user_agent);
  r.boolean({"dragDropEnabled", "drag-drop-enabled"}, s.drag_drop_enabled);
  r.boolean({"center"}, s.center);
  r.opt_number({"x"}, s.x);
  r.opt_number({"y"}, s.y);
  r.number({"width"}, s.width);
  r.number({"height"}, s.height);
  r.opt_number({"minWidth", "min-width"}, s.min_width);
  r.opt_number({"minHeight", "min-height"}, s.min_height);
  r.opt_number({"maxWidth", "max-width"}, s.max_width);
  r.opt_number({"maxHeight", "max-height"}, s.max_height);
  r.optional({"preventOverflow", "prevent-overflow"}, s.prevent_overflow, parse_prevent_overflow);
  r.boolean({"resizable"}, s.resizable);
  r.boolean({"maximizable"}, s.maximizable);
  r.boolean({"minimizable"}, s.minimizable);
  r.boolean({"closable"}, s.closable);
  r.text({"title"}, s.title);
  r.boolean({"fullscreen"}, s.fullscreen);
  r.boolean({"focus"}, s.focus);
  r.boolean({"focusable"}, s.focusable);
  r.boolean({"transparent"}, s.transparent);
  r.boolean({"maximized"}, s.maximized);
  r.boolean({"visible"}, s.visible);
  r.boolean({"decorations"}, s.decorations);
  r.boolean({"alwaysOnBottom", "always-on-bottom"}, s.always_on_bottom);
  r.boolean({"alwaysOnTop", "always-on-top"}, s.always_on_top);
  r.boolean({"visibleOnAllWorkspaces", "visible-on-all-workspaces"}, s.visible_on_all_workspaces);
  r.boolean({"contentProtected", "content-protected"}, s.content_protected);
  r.boolean({"skipTaskbar", "skip-taskbar"}, s.skip_taskbar);
  r.opt_text({"windowClassname"}, s.window_classname);
  r.optional({"theme"}, s.theme, [](const Json& v) -> std::optional<Theme> {
    if (!v.is_string()) return std::nullopt;
    // Case is ignored and any other string means Light: "DARK" gives Dark, "blue" gives Light. An
    // error needs a value that is neither a string nor null.
    return base::ascii_lowercase(v.get<std::string>()) == "dark" ? Theme::Dark : Theme::Light;
  });
  r.read({"titleBarStyle", "title-bar-style"}, s.title_bar_style,
         [](const Json& v) -> std::optional<TitleBarStyle> {
           if (!v.is_string()) return std::nullopt;
           std::string t = base::ascii_lowercase(v.get<std::string>());
           if (t == "transparent") return TitleBarStyle::Transparent;
           if (t == "overlay") return TitleBarStyle::Overlay;
           // Unknown names fall back to Visible instead of failing, as with the theme.
           return TitleBarStyle::Visible;
         });
  r.optional({"trafficLightPosition", "traffic-light-position"}, s.traffic_light_position,
             parse_position);
  r.boolean({"hiddenTitle", "hidden-title"}, s.hidden_title);
  r.boolean({"acceptFirstMouse", "accept-first-mouse"}, s.accept_first_mouse);
  r.opt_text({"tabbingIdentifier", "tabbing-identifier"}, s.tabbing_identifier);
  r.opt_text({"additionalBrowserArgs", "additional-browser-args"}, s.additional_browser_args);
  r.boolean({"shadow"}, s.shadow);
  r.optional({"windowEffects", "window-effects"}, s.window_effects, parse_window_effects);
  r.boolean({"incognito"}, s.incognito);
  r.opt_text({"parent"}, s.parent);
  r.optional({"proxyUrl", "proxy-url"}, s.proxy_url,
             [](const Json& v) -> std::optional<std::string> {
               if (!v.is_string()) return std::nullopt;
               std::string text = v.get<std::string>();
               // Parsed just to validate it; the text is kept as written, not in the parser's
               // normalised form.
               if (!base::Url::parse(text)) return std::nullopt;
               return text;
             });
  r.boolean({"zoomHotkeysEnabled", "zoom-hotkeys-enabled"}, s.zoom_hotkeys_enabled);
  r.boolean({"browserExtensionsEnabled", "browser-extensions-enabled"},
            s.browser_extensions_enabled);
  r.boolean({"useHttpsScheme", "use-https-scheme"}, s.use_https_scheme);
  r.opt_bool({"devtools"}, s.devtools);
  r.optional({"backgroundColor", "background-color"}, s.background_color, parse_color);
  r.optional({"backgroundThrottling", "background-throttling"}, s.background_throttling,
             [](const Json& v) -> std::optional<BackgroundThrottling> {
               if (!v.is_string()) return std::nullopt;
               // Matched exactly, unlike the theme: "Suspend" with a capital is an error.
               std::string t = v.get<std::string>();
               if (t == "disabled") return BackgroundThrottling::Disabled;
               if (t == "suspend") return BackgroundThrottling::Suspend;
               if (t == "throttle") return BackgroundThrottling::Throttle;
               return std::nullopt;
             });
  r.boolean({"javascriptDisabled", "javascript-disabled"}, s.javascript_disabled);
  r.boolean({"allowLinkPreview", "allow-link-preview"}, s.allow_link_preview);
  r.boolean(
      {"disableInputAccessoryView", "disable-input-accessory-view", "disable_input_accessory_view"},
      s.disable_input_accessory_view);
  r.opt_text({"dataDirectory", "data-directory"}, s.data_directory);
  r.optional({"dataStoreIdentifier", "data-store-identifier"}, s.data_store_identifier,
             [](const Json& v) -> std::optional<std::array<uint8_t, 16>> {
               // The identifier is exactly 16 byte values; a shorter or longer array is refused,
               // not padded or cut.
               if (!v.is_array() || v.size() != 16) return std::nullopt;
               std::array<uint8_t, 16> id{};
               for (size_t i = 0; i < 16; ++i) {
                 if (!v[i].is_number_unsigned() && !v[i].is_number_integer()) return std::nullopt;
                 auto n = v[i].get<int64_t>();
                 if (n < 0 || n > 255) return std::nullopt;
                 id[i] = static_cast<uint8_t>(n);
               }
               return id;
             });
  r.read({"scrollBarStyle", "scroll-bar-style"}, s.scroll_bar_style,
         [](const Json& v) -> std::optional<ScrollBarStyle> {
           if (!v.is_string()) return std::nullopt;
           std::string t = v.get<std::string>();
           if (t == "default") return ScrollBarStyle::Default;
           if (t == "fluentOverlay") return ScrollBarStyle::FluentOverlay;
           return std::nullopt;
         });
  r.opt_text({"activityName", "activity-name"}, s.activity_name);
  r.opt_text({"createdByActivityName", "created-by-activity-name"}, s.created_by_activity_name);
  r.opt_text({"requestedBySceneIdentifier", "requested-by-scene-identifier"},
             s.requested_by_scene_identifier);
  r.boolean({"generalAutofillEnabled", "general-autofill-enabled"}, s.general_autofill_enabled);
  // The single check for all reads above. A new read has to go before it, or its error would be
  // lost.
  if (!r.error().empty()) return base::make_err(r.error());
  return s;
}

// Fields not set here keep the defaults of WindowSettings. The address index.html is the one
// page_url maps to the frontend itself.
WindowSettings main_window_settings() {
  WindowSettings w;
  w.label = "main";
  w.url = "index.html";
  w.width = 1280;
  w.height = 860;
  w.min_width = 360;
  w.min_height = 640;
  w.title = "Osterlin \u00b7 Quillmere";
  return w;
}

// Reports bad input as an error value and leaves the reaction to the caller. The frontend is
// checked first, so if both arguments are bad the message is about the frontend.
base::Result<Settings> build_settings_from(std::string_view frontend_url,
                                           std::string_view version) {
  Settings s;
  s.identity = {build_config::kProductName, std::string(version), build_config::kIdentifier};
  // No base is passed, so a relative location fails to parse.
  auto frontend = base::Url::parse(frontend_url);
  if (!frontend)
    return base::make_err("the frontend location `" + std::string(frontend_url) +
                          "` is not an absolute URL");
  s.frontend = std::move(*frontend);
  auto semver = base::SemVer::parse(version);
  if (!semver)
    return base::make_err("the version `" + std::string(version) + "` is not a semantic version");
  s.windows.push_back(main_window_settings());
  // Shared and const: copies of the settings refer to one store that cannot be changed through
  // them.
  s.permissions = std::make_shared<const permissions::PermissionStore>();
  s.package_info = {build_config::kProductName, std::move(*semver), build_config::kAuthors,
                    build_config::kDescription, build_config::kPackageName};
  return s;
}

// A bad build constant ends the program here. The next step takes the value without another test,
// so base::fatal must not return.
Settings build_settings() {
  auto built = build_settings_from(build_config::kFrontendUrl, build_config::kVersion);
  if (!built) base::fatal(built.error());
  return std::move(built).value();
}

// An absolute window address wins over the frontend; other addresses are resolved against the
// frontend or, without one, against the shell's own origin.
std::string page_url(std::string_view window_url, const std::optional<base::Url>& frontend) {
  if (auto absolute = base::Url::parse(window_url)) return absolute->href();
  // Declared outside the branch because base_url may point into it until the function returns.
  std::optional<base::Url> own;
  const base::Url* base_url = frontend ? &*frontend : nullptr;
  if (!base_url) {
    own = base::Url::parse(kShellOrigin);
    base_url = &*own;
  }
  // Gives the base address unchanged, with no index.html added, so a frontend that serves its page
  // at its root is asked for exactly that.
  if (window_url == "index.html") return base_url->href();
  // Standard relative resolution, so a trailing slash matters: settings.html against a base path
  // of /app/ gives /app/settings.html, but against /app it gives /settings.html.
  auto resolved = base::Url::parse(window_url, base_url);
  // A relative path always resolves against a hierarchical base; fall back to the base itself
  // rather than loading nothing should a path ever fail to.
  return resolved ? resolved->href() : base_url->href();
}

}  // namespace app
