#include "native/document_rule.h"

#include <charconv>
#include <system_error>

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

std::optional<CallbackAnswer> callback_answer(std::string_view script) {
  if (!script.starts_with(kCallbackPrefix) || !script.ends_with(")")) return std::nullopt;
  std::string_view rest = script.substr(kCallbackPrefix.size());
  rest.remove_suffix(1);
  const size_t comma = rest.find(", ");
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view digits = rest.substr(0, comma);
  std::uint32_t id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  // The value is the JSON text the core wrote.
  return CallbackAnswer{id, rest.substr(comma + 2)};
}

std::optional<std::string> answer_event_detail(std::string_view script) {
  if (auto call = callback_answer(script)) {
    return "{\"kind\":\"callback\",\"id\":" + std::to_string(call->id) +
           ",\"value\":" + std::string(call->value) + "}";
  }
  if (script.starts_with(kErrorPrefix) && script.ends_with(")")) {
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
