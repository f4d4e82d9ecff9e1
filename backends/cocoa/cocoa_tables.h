// The macOS vocabulary of the neutral models, as plain C++ so that it is tested on every platform:
// the responder-chain action of each predefined menu kind, the modifier masks of key equivalents
// and of mouse events, the window style mask, the About panel's option keys, the serialised form
// of an engine's security origin, the flip between top-left and bottom-left screen coordinates,
// the inactive-page scheduling names, and the values of the application bundle's Info.plist. The
// Objective-C++ files of this folder translate through these tables and nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "native/menu.h"
#include "native/recovery.h"
#include "native/webview_policy.h"
#include "native/window.h"

namespace native::cocoa {

// ---- Menus -----------------------------------------------------------------------------------

// The selector name an entry of `kind` sends along the responder chain ("copy:"); empty for the
// kinds that send nothing (Separator, Services) and for About, which targets the shell itself.
std::string_view action_selector(PredefinedKind kind);

// NSEventModifierFlag* values.
inline constexpr std::uint64_t kShiftMask = 1ull << 17;
inline constexpr std::uint64_t kControlMask = 1ull << 18;
inline constexpr std::uint64_t kOptionMask = 1ull << 19;
inline constexpr std::uint64_t kCommandMask = 1ull << 20;

// An entry's key-equivalent text and modifier mask; empty text and mask 0 without one. Meta counts
// as Command.
struct KeyEquivalentMask {
  std::string key;
  std::uint64_t modifier_mask = 0;
  bool operator==(const KeyEquivalentMask&) const = default;
};
KeyEquivalentMask key_equivalent_mask(const std::optional<KeyEquivalent>& key_equivalent);

// The modifier keys of a mouse event's modifier flags.
MouseModifiers mouse_modifiers(std::uint64_t modifier_flags);

// ---- Windows ---------------------------------------------------------------------------------

// NSWindowStyleMask* values.
inline constexpr std::uint64_t kStyleTitled = 1ull << 0;
inline constexpr std::uint64_t kStyleClosable = 1ull << 1;
inline constexpr std::uint64_t kStyleMiniaturizable = 1ull << 2;
inline constexpr std::uint64_t kStyleResizable = 1ull << 3;
inline constexpr std::uint64_t kStyleFullSizeContentView = 1ull << 15;
std::uint64_t style_mask(const StyleFlags& style);

// Screen coordinates grow upwards from the bottom-left corner of the primary screen; the models'
// positions grow downwards from its top-left corner. The y of a rectangle's edge in the one system
// from its y and height in the other (the same formula both ways).
double flipped_y(double y, double height, double primary_screen_height);

// ---- About panel -----------------------------------------------------------------------------

// The standard About panel's option key of each option ("ApplicationName", ...).
std::string_view about_option_key(AboutPanelOption option);

// ---- Webview ---------------------------------------------------------------------------------

// The serialised origin of an engine security origin given as its parts: "scheme://host", with
// ":port" unless the port is 0 (the scheme's default); "null" when the protocol is empty, which is
// how the engine shows an opaque origin.
std::string serialized_origin(std::string_view protocol, std::string_view host, std::int64_t port);

// Why a page's load failed, from the engine's error: its domain ("NSURLErrorDomain",
// "WebKitErrorDomain", ...) and code. A load that a policy answer, another load or the user stopped
// is Interrupted; an error the table does not know is Other.
LoadFailureKind load_failure_kind(std::string_view domain, std::int64_t code);

// How the engine schedules a page whose window is hidden or in the background
// (WKInactiveSchedulingPolicy).
enum class InactiveScheduling { Suspend, Throttle, None };
// The policy of a background-throttling setting ("disabled", "suspend", "throttle"); nullopt for
// any other text, which leaves the engine's own default.
std::optional<InactiveScheduling> inactive_scheduling(std::string_view setting);

// ---- Application bundle ----------------------------------------------------------------------

// The lowest system the bundle runs on: the capture prompt, the trust chain and the secure
// restorable-state question of the application delegate need macOS 12. The build's deployment
// target must be the same.
inline constexpr std::string_view kMinimumSystemVersion = "12.0";

struct BundleIdentity {
  std::string name;        // the product name, shown in the menu bar and the About panel
  std::string identifier;  // names the webview's data store: must never change
  std::string version;
  std::string executable;  // the file name of the program inside the bundle
};

struct PlistEntry {
  std::string key;
  std::variant<std::string, bool> value;
  bool operator==(const PlistEntry&) const = default;
};

// The keys and values of the bundle's Info.plist, in the template's order. There is no copyright
// key: the About panel would show it as a line of its own.
std::vector<PlistEntry> info_plist_entries(const BundleIdentity& identity);

}  // namespace native::cocoa
