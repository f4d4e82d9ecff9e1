#include "native/webview_policy.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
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

// A number as a JavaScript literal: the shortest text that reads back as the same double. A value
// that is not finite has no literal ("inf" or "nan" would name page globals), so it becomes 0.
std::string js_number(double value) {
  if (!std::isfinite(value)) return "0";
  if (value == 0) return "0";  // also -0, which would print as "-0"
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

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
