/*
 * Translates between the shell's platform-neutral values and what macOS expects or reports: menu
 * selectors, modifier and style bits, coordinates, About panel keys, origins, load errors and
 * Info.plist entries. Each function computes its result from its arguments and constants, so there
 * is no shared mutable state and no required order of calls. Input without a counterpart yields an
 * empty string, a catch-all kind or no value rather than an error.
 */
#include "cocoa_tables.h"

namespace native::cocoa {

namespace {

// The lookup goes by position and reads just the selector; the kind is there so that the order of
// the rows can be checked at compile time.
struct SelectorRow {
  PredefinedKind kind;
  std::string_view selector;
};

using K = PredefinedKind;
// Separator and Services send nothing; About targets the shell itself.
constexpr SelectorRow kSelectors[] = {
    {K::Separator, ""},
    {K::Copy, "copy:"},
    {K::Cut, "cut:"},
    {K::Paste, "paste:"},
    {K::SelectAll, "selectAll:"},
    {K::Undo, "undo:"},
    {K::Redo, "redo:"},
    {K::Minimize, "performMiniaturize:"},
    {K::Maximize, "performZoom:"},
    {K::Fullscreen, "toggleFullScreen:"},
    {K::Hide, "hide:"},
    {K::HideOthers, "hideOtherApplications:"},
    {K::CloseWindow, "performClose:"},
    {K::Quit, "terminate:"},
    {K::About, ""},
    {K::Services, ""},
};
// Without this check, a missing or swapped row would compile and give a menu item the action of
// its neighbour.
static_assert(one_row_per_kind(kSelectors),
              "the macOS menu table needs one row for every predefined kind, in declaration order");

}  // namespace

// An empty result means there is no selector to send, as for Separator, About and Services; a kind
// past the end of the table gives the same. The view points at a string literal, so it stays
// valid.
std::string_view action_selector(PredefinedKind kind) {
  const std::size_t index = kind_index(kind);
  return index < std::size(kSelectors) ? kSelectors[index].selector : std::string_view();
}

// Sets one bit for each modifier held and copies the key, so that Shift with Command gives
// kShiftMask | kCommandMask.
KeyEquivalentMask key_equivalent_mask(const std::optional<KeyEquivalent>& key_equivalent) {
  if (!key_equivalent) return {};
  const Modifiers& m = key_equivalent->modifiers;
  std::uint64_t mask = 0;
  if (m.shift) mask |= kShiftMask;
  if (m.control) mask |= kControlMask;
  if (m.option) mask |= kOptionMask;
  if (m.has_command()) mask |= kCommandMask;
  return {std::string(key_equivalent->key), mask};
}

// The reverse of the mask above, using the same constants. Each bit is tested on its own, so other
// bits in the flags are ignored.
MouseModifiers mouse_modifiers(std::uint64_t modifier_flags) {
  MouseModifiers m;
  m.control = (modifier_flags & kControlMask) != 0;
  m.command = (modifier_flags & kCommandMask) != 0;
  m.shift = (modifier_flags & kShiftMask) != 0;
  m.option = (modifier_flags & kOptionMask) != 0;
  return m;
}

// With no flag set the mask is 0, which AppKit treats as a borderless window.
std::uint64_t style_mask(const StyleFlags& style) {
  std::uint64_t mask = 0;
  if (style.titled) mask |= kStyleTitled;
  if (style.closable) mask |= kStyleClosable;
  if (style.miniaturizable) mask |= kStyleMiniaturizable;
  if (style.resizable) mask |= kStyleResizable;
  if (style.full_size_content) mask |= kStyleFullSizeContentView;
  return mask;
}

// AppKit measures y upwards from the bottom of the primary screen to a rectangle's lower edge, so
// the height is subtracted too. On a screen 900 high, y 100 and height 200 give 600; passing 600
// gives 100 again, so the same call converts both ways.
double flipped_y(double y, double height, double primary_screen_height) {
  return primary_screen_height - y - height;
}

std::string_view about_option_key(AboutPanelOption option) {
  switch (option) {
    case AboutPanelOption::ApplicationName:
      return "ApplicationName";
    case AboutPanelOption::ApplicationVersion:
      return "ApplicationVersion";
    case AboutPanelOption::Version:
      return "Version";
    case AboutPanelOption::Copyright:
      return "Copyright";
    case AboutPanelOption::ApplicationIcon:
      return "ApplicationIcon";
    case AboutPanelOption::Credits:
      return "Credits";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return {};
}

std::string serialized_origin(std::string_view protocol, std::string_view host, std::int64_t port) {
  if (protocol.empty()) return "null";
  std::string out;
  out.reserve(protocol.size() + host.size() + 10);
  out.append(protocol).append("://").append(host);
  if (port != 0) out.append(":").append(std::to_string(port));
  return out;
}

// A code has meaning only within its domain, so the domain is matched first: -999 counts as
// Interrupted under NSURLErrorDomain but as Other elsewhere.
LoadFailureKind load_failure_kind(std::string_view domain, std::int64_t code) {
  if (domain == "NSURLErrorDomain") {
    switch (code) {
      case -999:  // NSURLErrorCancelled
        return LoadFailureKind::Interrupted;
      case -1009:  // NSURLErrorNotConnectedToInternet
      case -1018:  // NSURLErrorInternationalRoamingOff
      case -1019:  // NSURLErrorCallIsActive
      case -1020:  // NSURLErrorDataNotAllowed
        return LoadFailureKind::NoNetwork;
      case -1003:  // NSURLErrorCannotFindHost
      case -1006:  // NSURLErrorDNSLookupFailed
        return LoadFailureKind::NameNotFound;
      case -1004:  // NSURLErrorCannotConnectToHost
        return LoadFailureKind::Refused;
      case -1001:  // NSURLErrorTimedOut
        return LoadFailureKind::TimedOut;
      case -1200:  // NSURLErrorSecureConnectionFailed
      case -1201:  // NSURLErrorServerCertificateHasBadDate
      case -1202:  // NSURLErrorServerCertificateUntrusted
      case -1203:  // NSURLErrorServerCertificateHasUnknownRoot
      case -1204:  // NSURLErrorServerCertificateNotYetValid
        return LoadFailureKind::CertificateNotTrusted;
      default:
        return LoadFailureKind::Other;
    }
  }
  if (domain == "WebKitErrorDomain") {
    switch (code) {
      case 100:  // cannot show the MIME type (the response policy declined it)
      case 101:  // cannot show the URL (a scheme the engine does not load)
      case 102:  // frame load interrupted by a policy change (a navigation answered Cancel)
      case 103:  // cannot use a restricted port
      case 204:  // a plug-in took the load over
        return LoadFailureKind::Interrupted;
      default:
        return LoadFailureKind::Other;
    }
  }
  return LoadFailureKind::Other;
}

// The match is exact and case-sensitive. An unknown text gives nullopt, which differs from None,
// the answer to "disabled".
std::optional<InactiveScheduling> inactive_scheduling(std::string_view setting) {
  if (setting == "disabled") return InactiveScheduling::None;
  if (setting == "suspend") return InactiveScheduling::Suspend;
  if (setting == "throttle") return InactiveScheduling::Throttle;
  return std::nullopt;
}

// Values are strings or a bool, so literals are wrapped in std::string; a bare character pointer
// could also convert to bool. macOS ends an app that reaches for the camera or microphone without
// the matching usage description.
std::vector<PlistEntry> info_plist_entries(const BundleIdentity& identity) {
  return {
      {"CFBundleDevelopmentRegion", std::string("en")},
      {"CFBundleExecutable", identity.executable},
      {"CFBundleIdentifier", identity.identifier},
      {"CFBundleInfoDictionaryVersion", std::string("6.0")},
      {"CFBundleName", identity.name},
      {"CFBundleDisplayName", identity.name},
      {"CFBundlePackageType", std::string("APPL")},
      {"CFBundleShortVersionString", identity.version},
      {"CFBundleVersion", identity.version},
      {"LSMinimumSystemVersion", std::string(kMinimumSystemVersion)},
      {"LSApplicationCategoryType", std::string("public.app-category.education")},
      {"NSPrincipalClass", std::string("NSApplication")},
      {"NSHighResolutionCapable", true},
      {"NSCameraUsageDescription",
       std::string("A page of the learning hub asks to use the camera. It gets the camera only "
                   "after you allow it.")},
      {"NSMicrophoneUsageDescription",
       std::string("A page of the learning hub asks to use the microphone. It gets the microphone "
                   "only after you allow it.")},
  };
}

}  // namespace native::cocoa
