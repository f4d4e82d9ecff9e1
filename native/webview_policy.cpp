#include "native/webview_policy.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace native {

NavigationDecision decide_navigation(const NavigationRequest& request,
                                     std::span<const UrlDecider> deciders) {
  if (request.is_download) return NavigationDecision::Cancel;
  auto url = base::Url::parse(request.url);
  if (!url) return NavigationDecision::Allow;
  for (const auto& decider : deciders) {
    if (decider && !decider(*url)) return NavigationDecision::Cancel;
  }
  return NavigationDecision::Allow;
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
