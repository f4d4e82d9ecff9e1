#include "bridge/invoke.h"

#include <algorithm>
#include <charconv>

#include "bridge/json_builder.h"

namespace bridge {

// Parses kept text on the first call and stores the result over it, so later calls return the same
// value without parsing. A body holding raw bytes makes std::get throw, so is_raw() has to be
// checked first.
base::Json& InvokeBody::built() const {
  if (auto* text = std::get_if<JsonText>(&value_)) {
    const std::string_view view(reinterpret_cast<const char*>(text->text.data()),
                                text->text.size());
    auto parsed = detail::parse_json(view);
    // Only checked text is kept, and the check accepts nothing the parser refuses, so this is
    // always a value; null stands in should that ever not hold.
    value_ = parsed ? std::move(parsed).value() : base::Json();
  }
  return std::get<base::Json>(value_);
}

std::optional<base::Url> parse_caller_origin(std::string_view text) {
  thread_local std::string last_text;
  thread_local std::optional<base::Url> last_url;
  // One entry per thread spares reparsing while the same origin repeats. Failed parses are not
  // remembered and leave the previous entry in place.
  if (last_url && text == last_text) return last_url;
  auto url = base::Url::parse(text);
  if (url) {
    last_text.assign(text);
    last_url = url;
  }
  return url;
}

std::string to_json_text(const base::Json& value) {
  // Most answers are a refusal's text: printable ASCII with nothing to escape is its own JSON
  // between quotes, without building the library's writer for it.
  if (const auto* text = value.get_ptr<const std::string*>()) {
    const bool plain = std::all_of(text->begin(), text->end(), [](char c) {
      return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\';
    });
    if (plain) {
      std::string out;
      out.reserve(text->size() + 2);
      out.append(1, '"').append(*text).append(1, '"');
      return out;
    }
  }
  return value.dump(-1, ' ', false, base::Json::error_handler_t::replace);
}

std::string callback_script(CallbackId id, std::string_view json_text) {
  constexpr std::string_view kPrefix = "window.__SHELL_INTERNALS__.runCallback(";
  char digits[16];
  auto end = std::to_chars(digits, digits + sizeof digits, id).ptr;
  std::string script;
  script.reserve(kPrefix.size() + static_cast<size_t>(end - digits) + 2 + json_text.size() + 1);
  script.append(kPrefix).append(digits, end).append(", ").append(json_text).append(")");
  return script;
}

CallbackCall callback_for(InvokeResponse response, CallbackId callback, CallbackId error) {
  return std::visit(
      [&](auto& value) -> CallbackCall {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, InvokeResponse::OkJson>) {
          return {callback, std::move(value.text)};
        } else if constexpr (std::is_same_v<T, InvokeResponse::OkRaw>) {
          // A script can only carry text: bytes travel as an array of their values.
          std::string text = "[";
          // A byte needs at most three digits and a comma, so the text never outgrows this: bytes
          // 7 and 255 give "[7,255]", seven characters of the ten reserved.
          text.reserve(value.bytes.size() * 4 + 2);
          char digits[4];
          for (size_t i = 0; i < value.bytes.size(); ++i) {
            if (i) text.push_back(',');
            auto end = std::to_chars(digits, digits + sizeof digits, value.bytes[i]).ptr;
            text.append(digits, end);
          }
          text.push_back(']');
          return {callback, std::move(text)};
        } else {
          static_assert(std::is_same_v<T, InvokeResponse::Err>);
          return {error, to_json_text(value.value)};
        }
      },
      response.value());
}

}  // namespace bridge
