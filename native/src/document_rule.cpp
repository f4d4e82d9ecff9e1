/*
 * Recognises two kinds of script, a callback run and a console error, and rewrites each as a small
 * JSON object; other scripts give nullopt. Such a detail can then be wrapped, with a token, in the
 * call that delivers it.
 */
#include "native/document_rule.h"

#include "base/json.h"

namespace native::document_rule {
namespace {

constexpr std::string_view kCallbackPrefix = "window.__SHELL_INTERNALS__.runCallback(";
constexpr std::string_view kErrorPrefix = "console.error(";

std::string json_string(std::string_view text) {
  return base::Json(std::string(text))
      .dump(-1, ' ', /*ensure_ascii=*/false, base::Json::error_handler_t::replace);
}

}  // namespace

std::optional<std::string> answer_event_detail(std::string_view script) {
  if (!script.ends_with(")")) return std::nullopt;
  if (script.starts_with(kCallbackPrefix)) {
    std::string_view rest = script.substr(kCallbackPrefix.size());
    // The prefix ends in "(" and the script in ")", so rest holds at least the bracket removed
    // here.
    rest.remove_suffix(1);
    const size_t comma = rest.find(", ");
    // The rest `7, {"a":1}` gives id 7 and value {"a":1}; without ", ", or with an id that is
    // empty or not all digits, the script is no answer.
    if (comma == 0 || comma == std::string_view::npos) return std::nullopt;
    const std::string_view id = rest.substr(0, comma);
    if (id.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // The value is the JSON text the core wrote: it goes into the detail as it is.
    return "{\"kind\":\"callback\",\"id\":" + std::string(id) +
           ",\"value\":" + std::string(rest.substr(comma + 2)) + "}";
  }
  if (script.starts_with(kErrorPrefix)) {
    std::string_view message = script.substr(kErrorPrefix.size());
    message.remove_suffix(1);
    return "{\"kind\":\"error\",\"message\":" + std::string(message) + "}";
  }
  return std::nullopt;
}

std::string deliver_answer_script(std::string_view token, std::string_view detail) {
  return "deliverAnswer(" + json_string(token) + ", " + json_string(detail) + ")";
}

}  // namespace native::document_rule
