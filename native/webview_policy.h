// Webview policy decisions: what the webview does with navigations and the other requests a page
// can make of it. Backends ask; these answer.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/http.h"
#include "base/url.h"

namespace native {

// A navigation the webview is about to perform.
struct NavigationRequest {
  std::string url;
  bool is_download = false;  // the engine marked it as a download
  bool main_frame = true;
};
enum class NavigationDecision { Allow, Cancel };

// One party with a say over navigations: true lets the navigation go on.
using UrlDecider = std::function<bool(const base::Url&)>;

// Downloads are cancelled (the webview has no download handler); a URL that does not parse is
// allowed; otherwise every decider is asked in order, and the first that declines cancels.
NavigationDecision decide_navigation(const NavigationRequest& request,
                                     std::span<const UrlDecider> deciders);

// ---- Extra mouse buttons ----------------------------------------------------------------------

// Native button numbers: 0 primary, 1 secondary, 2 middle, 3 back, 4 forward. The back and
// forward buttons are the shell's own: the webview never sees them; the shell dispatches the page
// events and takes the history step itself.
inline constexpr int kBackButton = 3;
inline constexpr int kForwardButton = 4;
constexpr bool is_history_button(int native_button) {
  return native_button == kBackButton || native_button == kForwardButton;
}

enum class MouseButtonPhase { Press, Release };

struct MouseModifiers {
  bool control = false;
  bool command = false;  // the platform's command key (Super or Meta on Linux)
  bool shift = false;
  bool option = false;  // Alt on Linux
};

struct ExtraMouseButtonEvent {
  MouseButtonPhase phase = MouseButtonPhase::Press;
  int button = kBackButton;      // native number, kBackButton or kForwardButton
  uint32_t pressed_buttons = 0;  // bit n set: native button n is held after this press/release
  int click_count = 1;
  double x = 0, y = 0;  // the pointer's position in the view, in CSS pixels
  MouseModifiers modifiers;
};

// The script evaluated in the page for a press or release of an extra button: it dispatches a
// synthetic "mousedown" or "mouseup" to the element under the pointer and, after a release the
// page did not cancel, goes back (button 3) or forward (button 4) in the page's history.
std::string extra_mouse_button_script(const ExtraMouseButtonEvent& event);

// The automation switch, read when a webview is created.
inline constexpr const char* kAutomationVariable = "SHELL_WEBVIEW_AUTOMATION";
bool automation_requested();

// The answer of the application-file scheme: this program embeds no files.
base::http::Response application_file_not_found();

}  // namespace native
