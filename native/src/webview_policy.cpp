#include "native/webview_policy.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace native {

PolicyDecision decide_policy(const PolicyRequest& request, std::span<const UrlDecider> deciders) {
  switch (request.kind) {
    case PolicyKind::NewWindow:
    case PolicyKind::Download:
      return PolicyDecision::Cancel;
    case PolicyKind::Response:
      return PolicyDecision::Allow;
    case PolicyKind::Navigation:
      break;
  }
  if (request.marked_download) return PolicyDecision::Cancel;
  auto url = base::Url::parse(request.url);
  if (!url) return PolicyDecision::Allow;
  for (const auto& decider : deciders) {
    if (decider && !decider(*url)) return PolicyDecision::Cancel;
  }
  return PolicyDecision::Allow;
}

CaptureDecision decide_capture(const CaptureRequest& request) {
  CaptureDecision decision;
  if (request.requesting_origin && *request.requesting_origin != request.top_origin)
    return decision;
  decision.action = CaptureDecision::Action::Prompt;
  CapturePrompt& prompt = decision.prompt;
  if (request.display) {
    prompt.title = "Screen Sharing";
    prompt.question = "Allow this page to share your screen?";
  } else {
    prompt.title = "Camera and Microphone";
    if (request.audio && request.video)
      prompt.question = "Allow this page to use your camera and microphone?";
    else if (request.video)
      prompt.question = "Allow this page to use your camera?";
    else
      prompt.question = "Allow this page to use your microphone?";
  }
  prompt.detail = request.requesting_origin.value_or(request.top_origin);
  // Deny first and as the default: Return or a hasty click must not hand out the camera.
  prompt.buttons = {{PromptAnswer::Deny, "Deny"}, {PromptAnswer::Allow, "Allow"}};
  prompt.default_answer = PromptAnswer::Deny;
  return decision;
}

bool capture_granted(std::optional<PromptAnswer> answer) {
  return answer == PromptAnswer::Allow;
}

bool pointer_lock_allowed() {
  return false;
}

FilePicker plan_file_picker(const FilePickerRequest& request) {
  FilePicker picker;
  picker.multiple = request.multiple;
  picker.directories = request.directories;
  if (request.directories)
    picker.title = request.multiple ? "Open Folders" : "Open Folder";
  else
    picker.title = request.multiple ? "Open Files" : "Open File";
  picker.accept_label = "Open";
  picker.cancel_label = "Cancel";
  return picker;
}

namespace {

// An origin as a person reads it: its host, and its port where it is not the scheme's default
// ("learn.quillmere.com", "127.0.0.1:8443"); nullopt for an opaque or unreadable origin.
std::optional<std::string> readable_origin(const std::string& origin) {
  auto url = base::Url::parse(origin);
  if (!url || !url->has_host() || url->host().empty()) return std::nullopt;
  std::string out(url->host());
  if (url->port()) out += ":" + std::to_string(*url->port());
  return out;
}

}  // namespace

PageDialog plan_page_dialog(const PageDialogRequest& request) {
  PageDialog dialog;
  dialog.kind = request.kind;
  const std::string& asking = request.requesting_origin.value_or(request.top_origin);
  const auto shown = readable_origin(asking);
  if (!shown)
    dialog.title = "This page says";
  else if (request.requesting_origin && *request.requesting_origin != request.top_origin)
    dialog.title = "An embedded page at " + *shown + " says";
  else
    dialog.title = *shown + " says";
  dialog.message = request.message;
  switch (request.kind) {
    case PageDialogKind::Alert:
      dialog.buttons = {{PageDialogAnswer::Accept, "OK"}};
      dialog.default_answer = PageDialogAnswer::Accept;
      break;
    case PageDialogKind::Confirm:
      dialog.buttons = {{PageDialogAnswer::Cancel, "Cancel"}, {PageDialogAnswer::Accept, "OK"}};
      dialog.default_answer = PageDialogAnswer::Accept;
      break;
    case PageDialogKind::Prompt:
      dialog.text_field = true;
      dialog.default_text = request.default_text;
      dialog.buttons = {{PageDialogAnswer::Cancel, "Cancel"}, {PageDialogAnswer::Accept, "OK"}};
      dialog.default_answer = PageDialogAnswer::Accept;
      break;
    case PageDialogKind::LeavePage:
      // The engine's text, not the page's: pages cannot word this question.
      dialog.title = "Leave this page?";
      dialog.message = "Changes you made may not be saved.";
      dialog.buttons = {{PageDialogAnswer::Cancel, "Stay"}, {PageDialogAnswer::Accept, "Leave"}};
      dialog.default_answer = PageDialogAnswer::Cancel;
      break;
  }
  return dialog;
}

PageDialogResult page_dialog_result(const PageDialog& dialog,
                                    std::optional<PageDialogAnswer> answer,
                                    const std::string& text) {
  PageDialogResult result;
  result.accepted = answer == PageDialogAnswer::Accept;
  if (dialog.kind == PageDialogKind::Prompt && result.accepted) result.text = text;
  return result;
}

AuthDecision decide_authentication(const AuthChallenge& challenge) {
  AuthDecision decision;
  if (!challenge.password) return decision;
  decision.action = AuthDecision::Action::Prompt;
  std::string server = challenge.host;
  if (challenge.port) server += ":" + std::to_string(*challenge.port);
  AuthPrompt& prompt = decision.prompt;
  prompt.title = (challenge.proxy ? "Sign in to the proxy " : "Sign in to ") + server;
  prompt.message = challenge.realm.empty() ? "The server asks for a user name and password."
                                           : "The server says: " + challenge.realm;
  if (challenge.retry) prompt.message += "\nThe user name or password was not accepted.";
  return decision;
}

bool webview_close_closes_window(bool automation) {
  return automation;
}

ExtraMouseButtonEvent ExtraButtonTracker::track(const MouseButtonReport& report) {
  const bool press = report.phase == MouseButtonPhase::Press;
  const std::uint32_t bit = 1u << report.button;
  if (press) {
    held_ |= bit;
    const bool again = count_ > 0 && last_button_ == report.button &&
                       report.time_ms - last_time_ <= report.double_click_time_ms &&
                       std::abs(report.x - last_x_) <= report.double_click_distance &&
                       std::abs(report.y - last_y_) <= report.double_click_distance;
    count_ = again ? count_ + 1 : 1;
    last_button_ = report.button;
    last_time_ = report.time_ms;
    last_x_ = report.x;
    last_y_ = report.y;
  } else {
    held_ &= ~bit;
  }
  int count = count_;
  if (!press && (last_button_ != report.button || count < 1)) count = 1;

  ExtraMouseButtonEvent event;
  event.phase = report.phase;
  event.button = report.button;
  event.pressed_buttons = report.pressed_buttons.value_or(report.held_other_buttons | held_);
  event.click_count = report.click_count.value_or(count);
  event.x = report.x;
  event.y = report.y;
  event.modifiers = report.modifiers;
  return event;
}

namespace {

// A decimal with `digits` significant digits, value = digits x 10^exponent (the exponent of the
// last digit).
struct Decimal {
  std::string digits;
  int exponent = 0;
};

// The magnitude of `value` correctly rounded to `precision` significant digits, read back from
// printf's %e form. Whatever the locale's radix character is, only the digits are kept.
Decimal rounded(double magnitude, int precision) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*e", precision - 1, magnitude);
  Decimal d;
  const char* p = buffer;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9') d.digits += *p;
  if (*p == 'e') d.exponent = std::atoi(p + 1);
  d.exponent -= static_cast<int>(d.digits.size()) - 1;
  return d;
}

// Whether the decimal reads back as `magnitude`. It is written with no radix character
// ("15e-1"), so strtod reads it the same way in every locale.
bool reads_back(const Decimal& d, double magnitude) {
  const std::string text = d.digits + "e" + std::to_string(d.exponent);
  return std::strtod(text.c_str(), nullptr) == magnitude;
}

// The neighbour of `d` one unit up or down in its last digit, with the same number of digits,
// or nothing where there is none (9...9 up, 10...0 down).
std::optional<Decimal> step(Decimal d, int direction) {
  for (auto i = d.digits.size(); i-- > 0;) {
    char& c = d.digits[i];
    if (direction > 0 ? c != '9' : c != '0') {
      c = static_cast<char>(c + direction);
      if (d.digits[0] == '0') return std::nullopt;
      return d;
    }
    c = direction > 0 ? '0' : '9';
  }
  return std::nullopt;
}

// The fewest significant digits that read back as `magnitude` (finite, above zero); of several
// such decimals, the nearest to it. The nearest decimal of a length can miss where a neighbour
// reads back: just above a power of two the doubles below lie twice as close as those above.
Decimal shortest(double magnitude) {
  for (int precision = 1; precision < 17; ++precision) {
    Decimal d = rounded(magnitude, precision);
    if (reads_back(d, magnitude)) return d;
    for (int direction : {1, -1}) {
      auto neighbour = step(d, direction);
      if (neighbour && reads_back(*neighbour, magnitude)) return *neighbour;
    }
  }
  return rounded(magnitude, 17);  // 17 significant digits always read back
}

}  // namespace

// The shortest digits, written in plain or in exponent form, whichever is shorter (plain on a
// tie): 100000 is "1e+05", 0.001 is "0.001", 0.0001 is "1e-04". This is the form std::to_chars
// gives, which the system library of the oldest macOS the program runs on does not have for
// floating point.
std::string js_number(double value) {
  if (!std::isfinite(value)) return "0";
  if (value == 0) return "0";  // also -0, which would print as "-0"
  const Decimal d = shortest(std::fabs(value));
  const int count = static_cast<int>(d.digits.size());

  std::string fixed;
  if (d.exponent > 0) {
    // An integer: written in full, as printf writes it, not as the shortest digits padded with
    // zeros (2^60 is "1152921504606846976", not "1152921504606847000"). Both read back the same.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.0f", std::fabs(value));
    fixed = buffer;
  } else if (d.exponent == 0) {
    fixed = d.digits;
  } else if (-d.exponent < count) {
    fixed = d.digits.substr(0, static_cast<size_t>(count + d.exponent)) + "." +
            d.digits.substr(static_cast<size_t>(count + d.exponent));
  } else {
    fixed = "0." + std::string(static_cast<size_t>(-d.exponent - count), '0') + d.digits;
  }

  const int power = d.exponent + count - 1;  // of the first digit
  std::string scientific = d.digits.substr(0, 1);
  if (count > 1) scientific += "." + d.digits.substr(1);
  // A double's power of ten has three digits at most; the room is for any int, which the compiler
  // cannot rule out.
  char exponent[16];
  std::snprintf(exponent, sizeof exponent, "e%c%02d", power < 0 ? '-' : '+', std::abs(power));
  scientific += exponent;

  std::string out = value < 0 ? "-" : "";
  out += fixed.size() <= scientific.size() ? fixed : scientific;
  return out;
}

namespace {

const char* js_bool(bool value) {
  return value ? "true" : "false";
}

}  // namespace

std::string extra_mouse_button_script(const ExtraMouseButtonEvent& event) {
  const bool release = event.phase == MouseButtonPhase::Release;
  std::string s;
  s.reserve(768);
  s += "(function () {\n";
  s += "  var x = " + js_number(event.x) + ", y = " + js_number(event.y) + ";\n";
  // Nothing under the pointer (an empty document): the document itself still gets the event.
  s += "  var target = document.elementFromPoint(x, y) || document;\n";
  s += "  var event = new MouseEvent(\"";
  s += release ? "mouseup" : "mousedown";
  s += "\", {\n";
  s += "    bubbles: true, cancelable: true, composed: true, view: window,\n";
  s += "    detail: " + std::to_string(event.click_count) +
       ", button: " + std::to_string(event.button) +
       ", buttons: " + std::to_string(event.pressed_buttons) + ",\n";
  s += "    screenX: window.screenX + x, screenY: window.screenY + y,\n";
  s += "    clientX: x, clientY: y, x: x, y: y, layerX: x, layerY: y, pageX: x, pageY: y,\n";
  s += std::string("    ctrlKey: ") + js_bool(event.modifiers.control) +
       ", metaKey: " + js_bool(event.modifiers.command) +
       ", shiftKey: " + js_bool(event.modifiers.shift) +
       ", altKey: " + js_bool(event.modifiers.option) + "\n";
  s += "  });\n";
  s += "  target.dispatchEvent(event);\n";
  if (release && is_history_button(event.button)) {
    s += "  if (!event.defaultPrevented) history.";
    s += event.button == kBackButton ? "back" : "forward";
    s += "();\n";
  }
  s += "})();\n";
  return s;
}

bool automation_requested() {
  const char* value = std::getenv(kAutomationVariable);
  return value && std::string_view(value) == "true";
}

base::http::Response application_file_not_found() {
  base::http::Response response;
  response.status = 404;
  response.headers.set("Content-Type", "text/plain");
  // Readable by the page that asked, like every answer of the shell's own schemes.
  response.headers.set("Access-Control-Allow-Origin", "*");
  const std::string_view text = "not found";
  response.body.assign(text.begin(), text.end());
  return response;
}

}  // namespace native
