// Fuzzes the post-message decoder and the pipeline behind it with page-controlled message texts.
// A message that decodes has only valid headers and a payload that builds as the JSON library
// reads it; one that does not is answered with exactly one console.error script whose argument is
// a JSON string, unless it carries a wrong key, which ends it unanswered; the pipeline answers at
// most once. The fast JSON check is never certain of a text the library refuses, and the key found
// before decoding is the decoder's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/json_builder.h"
#include "bridge/json_scan.h"
#include "bridge/pipeline.h"
#include "bridge/post_message.h"
#include "support/pipeline_fixture.h"

namespace {

using testing_support::kKey;

bridge::Pipeline& pipeline() {
  static bridge::Pipeline instance(testing_support::pipeline_config(/*quiet=*/true));
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (bridge::detail::certainly_valid_json(text) &&
      (text.find('\0') != std::string::npos || !bridge::detail::parse_json(text).ok()))
    std::abort();

  auto decoded = bridge::decode_posted_message(text);
  if (decoded) {
    // A payload kept as text builds to what the library makes of the message.
    const base::Json whole = base::Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (whole.is_object() && whole.contains("payload") &&
        decoded.value().payload.json() != whole["payload"])
      std::abort();
    for (const auto& [name, value] : decoded.value().headers)
      if (!base::http::is_valid_header_name(name) || !base::http::is_valid_header_value(value))
        std::abort();
  } else if (decoded.error().empty()) {
    std::abort();
  }
  // The head decodes exactly when the whole does, with the same fault; a payload it defers builds
  // to the one the whole decode makes.
  auto head = bridge::decode_posted_message_head(text);
  if (head.ok() != decoded.ok()) std::abort();
  if (!head && head.error() != decoded.error()) std::abort();
  if (head && head.value().payload_deferred &&
      bridge::decode_deferred_payload(text).json() != decoded.value().payload.json())
    std::abort();

  // The key found before anything is decoded is the one the decoder finds, and a message it finds
  // without a key does not decode.
  const bridge::PostedKey found = bridge::find_posted_invoke_key(text);
  if (found.key && found.missing) std::abort();
  if (decoded && found.key && *found.key != decoded.value().invoke_key) std::abort();
  if (decoded && found.missing) std::abort();
  const bool wrong_key = found.key && *found.key != kKey;

  int scripts = 0;
  std::string script;
  bridge::handle_posted_message(pipeline(), testing_support::incoming(text), true, "main",
                                [&](std::string s) {
                                  ++scripts;
                                  script = std::move(s);
                                });
  if (scripts > 1) std::abort();
  if (wrong_key) {
    // Dropped whatever else the text holds.
    if (scripts != 0) std::abort();
  } else if (!decoded) {
    constexpr std::string_view kPrefix = "console.error(";
    if (scripts != 1 || !script.starts_with(kPrefix) || !script.ends_with(")")) std::abort();
    auto message =
        base::Json::parse(script.substr(kPrefix.size(), script.size() - kPrefix.size() - 1),
                          nullptr, /*allow_exceptions=*/false);
    if (!message.is_string()) std::abort();
  } else if (decoded.value().invoke_key == kKey && scripts != 1) {
    std::abort();
  }
  return 0;
}
