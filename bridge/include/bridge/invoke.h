// One page invocation as the pipeline sees it, whichever transport brought it, and the answer a
// command gives back. Backends only translate native requests into these types and back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/http.h"
#include "base/json.h"
#include "base/one_shot.h"
#include "base/url.h"

namespace bridge {

// A page-side callback, chosen at random by the page; it travels in decimal.
using CallbackId = uint32_t;

// The arguments of an invocation: one JSON value, or raw bytes (custom-scheme octet-stream bodies).
// Bodies can be large (a file's bytes), so they are moved, never copied. JSON that a decoder has
// already checked may be kept as its text and built on first use: most calls are refused without
// ever reading their arguments, and building a large value costs far more than checking it.
// The first read builds it, so a body, like the request it belongs to, has one reader at a time.
class InvokeBody {
 public:
  InvokeBody() : value_(base::Json::object()) {}
  explicit InvokeBody(base::Json json) : value_(std::move(json)) {}
  explicit InvokeBody(base::http::Bytes raw) : value_(std::move(raw)) {}
  // `text` must be one JSON value that the JSON library accepts (see
  // detail::certainly_valid_json); the body then reads as that value.
  static InvokeBody checked_json_text(base::http::Bytes text) {
    InvokeBody body;
    body.value_ = JsonText{std::move(text)};
    return body;
  }
  InvokeBody(InvokeBody&&) noexcept = default;
  InvokeBody& operator=(InvokeBody&&) noexcept = default;
  InvokeBody(const InvokeBody&) = delete;
  InvokeBody& operator=(const InvokeBody&) = delete;

  bool is_json() const { return !is_raw(); }
  bool is_raw() const { return std::holds_alternative<base::http::Bytes>(value_); }
  const base::Json& json() const { return built(); }
  const base::http::Bytes& raw() const { return std::get<base::http::Bytes>(value_); }
  base::Json& json() { return built(); }
  base::http::Bytes& raw() { return std::get<base::http::Bytes>(value_); }

 private:
  struct JsonText {
    base::http::Bytes text;
  };
  base::Json& built() const;

  // Building the value from its text is invisible from outside, hence mutable.
  mutable std::variant<base::Json, base::http::Bytes, JsonText> value_;
};

struct InvokeRequest {
  std::string command;      // exactly as the page named it, e.g. "plugin:window|inner_size"
  CallbackId callback = 0;  // receives a success
  CallbackId error = 0;     // receives an error
  // The caller's security origin: the Origin header, or the origin of the document that posted the
  // message. nullopt when it is opaque (a sandboxed frame, a data: document): such a caller is
  // remote, whatever its URL.
  std::optional<base::Url> origin;
  InvokeBody body;                // the arguments
  base::http::HeaderMap headers;  // request headers, or the posted message's options.headers
  std::string invoke_key;         // the key the page presented
  std::string target;             // label of the webview whose handler received it
};

// The URL of a caller's origin as either transport received it (not "null": that one is opaque).
// A page sends the same origin with every call, so the last one parsed on this thread is kept and
// a call costs a copy of it rather than a parse.
std::optional<base::Url> parse_caller_origin(std::string_view text);

// What a command answers. Ok carries JSON text that is already serialised, or raw bytes; Err
// carries one JSON value (usually a string holding a message).
class InvokeResponse {
 public:
  struct OkJson {
    std::string text;
  };
  struct OkRaw {
    base::http::Bytes bytes;
  };
  struct Err {
    base::Json value;
  };
  using Value = std::variant<OkJson, OkRaw, Err>;

  static InvokeResponse ok_json(std::string text) {
    return InvokeResponse(std::in_place_type<OkJson>, std::move(text));
  }
  static InvokeResponse ok_raw(base::http::Bytes bytes) {
    return InvokeResponse(std::in_place_type<OkRaw>, std::move(bytes));
  }
  static InvokeResponse err(base::Json value) {
    return InvokeResponse(std::in_place_type<Err>, std::move(value));
  }
  static InvokeResponse err_message(std::string message) {
    return InvokeResponse(std::in_place_type<Err>, base::Json(std::move(message)));
  }

  const Value& value() const { return value_; }
  Value& value() { return value_; }
  bool is_ok() const { return !std::holds_alternative<Err>(value_); }

 private:
  template <class T, class Arg>
  InvokeResponse(std::in_place_type_t<T> kind, Arg&& arg)
      : value_(kind, T{std::forward<Arg>(arg)}) {}
  Value value_;
};

// Answers one invocation, at most once, possibly later and from any thread. Dropping it without a
// call leaves the invocation unanswered and releases whatever the transport captured.
using Responder = base::OneShot<InvokeResponse>;

// JSON text of a value for the page. Never throws: text that is not UTF-8 (it cannot come from the
// decoders, which only yield valid UTF-8) is written with replacement characters.
std::string to_json_text(const base::Json& value);

// "window.__SHELL_INTERNALS__.runCallback(<id>, <json text>)", evaluated in the page.
std::string callback_script(CallbackId id, std::string_view json_text);

// Converts a response into what the page's callback receives on the script transport: which
// callback runs, and the JSON text it gets (raw bytes become an array of their values).
struct CallbackCall {
  CallbackId id = 0;
  std::string json_text;
};
CallbackCall callback_for(InvokeResponse response, CallbackId callback, CallbackId error);

}  // namespace bridge
