// What the webview does with the requests a page can make of it: navigations, new windows,
// responses, downloads, capture and pointer-lock requests, file pickers, the back and forward
// mouse buttons, and a page asking to close. Backends ask; these answer, with models that a
// backend only shows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/http.h"
#include "base/url.h"

namespace native {

// ---- Navigations, new windows, responses, downloads -------------------------------------------

enum class PolicyKind {
  Navigation,  // a frame is about to load a URL
  NewWindow,   // a page asks for a new window (`window.open`, a link or form with a new target)
  Response,    // a response arrived for a frame's load
  Download,    // the engine is about to save a load as a file
};

struct PolicyRequest {
  PolicyKind kind = PolicyKind::Navigation;
  std::string url;
  bool main_frame = true;
  // Navigation: the engine marked the navigation as a download (a link with a `download`
  // attribute, where the engine says so).
  bool marked_download = false;
  std::string mime_type;    // Response
  bool displayable = true;  // Response: the engine can show this type
};

// Allow lets the engine go on with its own handling: a navigation happens, a response is shown
// when its type can be shown. Cancel stops it: no window opens, no file is saved.
enum class PolicyDecision { Allow, Cancel };

// One party with a say over navigations: true lets the navigation go on.
using UrlDecider = std::function<bool(const base::Url&)>;

// New windows are never made (there is no new-window handler: `window.open` returns null and the
// page stays as it is) and downloads never happen (there is no download handler), so both are
// cancelled, as is a navigation marked as a download. A response is left to the engine: a type it
// cannot show would only become a download, which is cancelled in turn. A navigation to a URL that
// does not parse is allowed; otherwise every decider is asked in order, and the first that declines
// cancels it.
PolicyDecision decide_policy(const PolicyRequest& request, std::span<const UrlDecider> deciders);

// ---- Camera, microphone and screen capture ----------------------------------------------------

struct CaptureRequest {
  bool audio = false;
  bool video = false;
  bool display = false;  // the screen or a window of it
  // The origin of the frame that asks, where the engine says (nullopt where it does not: the
  // backend then lets only frames of the top-level document's origin ask at all).
  std::optional<std::string> requesting_origin;
  std::string top_origin;  // the top-level document's origin
};

enum class PromptAnswer { Allow, Deny };

struct PromptButton {
  PromptAnswer answer;
  std::string label;
};

// A question the backend shows as a modal dialog over the window, with its buttons in order.
struct CapturePrompt {
  std::string title;     // "Camera and Microphone" or "Screen Sharing"
  std::string question;  // e.g. "Allow this page to use your camera?"
  std::string detail;    // the origin that asks
  std::vector<PromptButton> buttons;
  PromptAnswer default_answer = PromptAnswer::Deny;  // what Return chooses
};

struct CaptureDecision {
  enum class Action {
    Deny,    // refused without asking
    Prompt,  // the user is asked: with `prompt` where the backend draws the question itself,
             // with the engine's own prompt where it has one
  };
  Action action = Action::Deny;
  CapturePrompt prompt;
};

// The user is asked before a page gets capture access. A frame of another origin than the
// top-level document's is refused without asking: the question would name an origin that is not
// the one asking.
CaptureDecision decide_capture(const CaptureRequest& request);

// Only an explicit Allow grants access; closing the prompt (nullopt) or Deny refuses it.
bool capture_granted(std::optional<PromptAnswer> answer);

// ---- Pointer lock -----------------------------------------------------------------------------

// A page may not lock the pointer: the hub has no use for it, and a locked pointer that a page can
// take after any click, with no notice, would keep the user from the window's own controls.
bool pointer_lock_allowed();

// ---- File pickers -----------------------------------------------------------------------------

struct FilePickerRequest {
  bool multiple = false;     // the input takes several files
  bool directories = false;  // the input asks for a folder (where the engine says so)
};

// The system's modal open panel as the page's request asks for it.
struct FilePicker {
  std::string title;
  std::string accept_label;
  std::string cancel_label;
  bool multiple = false;
  bool directories = false;
};

FilePicker plan_file_picker(const FilePickerRequest& request);

// ---- Page dialogs ------------------------------------------------------------------------------

// What a page's script asks the user: `alert`, `confirm`, `prompt`, and whether to leave the page
// (the engine's question when a page's beforeunload handler asks for it).
enum class PageDialogKind { Alert, Confirm, Prompt, LeavePage };

struct PageDialogRequest {
  PageDialogKind kind = PageDialogKind::Alert;
  std::string message;       // the page's text (the engine's own text for LeavePage)
  std::string default_text;  // Prompt: the text the field starts with
  // The origin of the frame that asks, where the engine says (nullopt where it does not: the
  // top-level document's origin is shown then).
  std::optional<std::string> requesting_origin;
  std::string top_origin;  // the top-level document's origin
};

// Accept: OK, or Leave for LeavePage. Cancel: Cancel, Stay, or the dialog closed without a button.
enum class PageDialogAnswer { Accept, Cancel };

struct PageDialogButton {
  PageDialogAnswer answer;
  std::string label;
};

// A modal question over the page's window (a sheet on macOS), with its buttons in order.
struct PageDialog {
  PageDialogKind kind = PageDialogKind::Alert;
  std::string title;         // who asks: "127.0.0.1:8443 says", or "Leave this page?"
  std::string message;       // the page's text, shown as it is (never as markup)
  bool text_field = false;   // Prompt only
  std::string default_text;  // the field's text to begin with
  std::vector<PageDialogButton> buttons;
  PageDialogAnswer default_answer = PageDialogAnswer::Accept;  // what Return chooses
};

// The dialog the user is shown. The title names the asking origin (host and port, as a person
// reads it), "An embedded page at ..." for a frame of another origin than the top-level
// document's, "This page says" for an opaque origin; the page cannot put its own text there.
// Leaving the page asks "Leave this page?" with Stay as the default, so that Return or a hasty
// key press keeps the user's unsaved work.
PageDialog plan_page_dialog(const PageDialogRequest& request);

// What the page's call returns, from the user's answer (nullopt: closed without one, which is
// Cancel). `text` is the field's text when the answer is Accept; the result's text is set only for
// an accepted prompt (a cancelled prompt returns null to the page).
struct PageDialogResult {
  bool accepted = false;  // confirm: true/false; LeavePage: leave; Alert: ignored
  std::optional<std::string> text;
};
PageDialogResult page_dialog_result(const PageDialog& dialog,
                                    std::optional<PageDialogAnswer> answer,
                                    const std::string& text);

// ---- HTTP authentication -----------------------------------------------------------------------

// A server (or a proxy) asks for a user name and password (Basic, Digest, NTLM, Negotiate), or the
// engine meets another kind of challenge (certificates), which `password` says it is not.
struct AuthChallenge {
  bool password = true;
  std::string host;
  std::optional<std::uint16_t> port;  // nullopt: the scheme's default
  std::string realm;                  // the server's own words: shown as its text, never trusted
  bool proxy = false;
  bool retry = false;  // an earlier answer was refused
};

// The question the user is shown: who asks in the title, the realm as the server's words, the
// fields and the buttons, Cancel first and Sign In the default.
struct AuthPrompt {
  std::string title;    // "Sign in to 127.0.0.1:8443", or "Sign in to the proxy proxy.example:3128"
  std::string message;  // what the server says, and whether the last answer was refused
  std::string user_label = "User name";
  std::string password_label = "Password";
  std::string accept_label = "Sign In";
  std::string cancel_label = "Cancel";
};

struct AuthDecision {
  enum class Action {
    Default,  // not a password challenge: the engine's own handling (certificates stay as they are)
    Prompt,   // ask the user with `prompt`; Sign In answers with the credential, Cancel cancels
  };
  Action action = Action::Default;
  AuthPrompt prompt;
};

// Every password challenge is asked of the user, the asking server named in the title, the same on
// both platforms; the credential is kept for the session only, never saved.
AuthDecision decide_authentication(const AuthChallenge& challenge);

// ---- A page asking to close --------------------------------------------------------------------

// Whether a webview's request to close (`window.close()`, or an automation client ending its
// session) closes its window. Only under automation: there the client's session ends by closing
// the view, while a page of the hub must not be able to end the application for its user.
bool webview_close_closes_window(bool automation);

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

// A press or release of the back or forward button, as the backend saw it.
struct MouseButtonReport {
  MouseButtonPhase phase = MouseButtonPhase::Press;
  int button = kBackButton;   // native number, kBackButton or kForwardButton
  std::uint32_t time_ms = 0;  // the event's time, for counting clicks
  double x = 0, y = 0;        // the pointer's position in the view, in CSS pixels
  // Bit n set: native button n (0 to 2) is held, as the toolkit tells with the event.
  std::uint32_t held_other_buttons = 0;
  MouseModifiers modifiers;
  // Where the platform counts clicks and knows every held button itself (macOS), its values.
  std::optional<int> click_count;
  std::optional<std::uint32_t> pressed_buttons;
  // The desktop's double-click limits, for counting clicks where the platform does not.
  std::uint32_t double_click_time_ms = 400;
  double double_click_distance = 5;
};

struct ExtraMouseButtonEvent {
  MouseButtonPhase phase = MouseButtonPhase::Press;
  int button = kBackButton;      // native number, kBackButton or kForwardButton
  uint32_t pressed_buttons = 0;  // bit n set: native button n is held after this press/release
  int click_count = 1;
  double x = 0, y = 0;  // the pointer's position in the view, in CSS pixels
  MouseModifiers modifiers;
};

// Counts clicks and keeps which extra buttons are held, for one view. A press counts one more than
// the last press when it is the same button within the double-click time and distance; a release
// carries the count of its press.
class ExtraButtonTracker {
 public:
  ExtraMouseButtonEvent track(const MouseButtonReport& report);

 private:
  std::uint32_t held_ = 0;  // bit n: extra button n is down
  int last_button_ = -1;
  std::uint32_t last_time_ = 0;
  double last_x_ = 0, last_y_ = 0;
  int count_ = 0;
};

// The script evaluated in the page for a press or release of an extra button: it dispatches a
// synthetic "mousedown" or "mouseup" to the element under the pointer and, after a release the
// page did not cancel, goes back (button 3) or forward (button 4) in the page's history.
std::string extra_mouse_button_script(const ExtraMouseButtonEvent& event);

// A number as a script literal: the shortest text that reads back as the same double, in the
// form std::to_chars gives it without a format. A value that is not finite has no literal ("inf"
// or "nan" would name page globals), so it becomes 0; so does -0.
std::string js_number(double value);

// ---- Automation and the application scheme ----------------------------------------------------

// The automation switch, read when a webview is created.
inline constexpr const char* kAutomationVariable = "SHELL_WEBVIEW_AUTOMATION";
bool automation_requested();

// The answer of the application-file scheme: this program embeds no files.
base::http::Response application_file_not_found();

}  // namespace native
