// The post-message transport, used when the page cannot reach the `ipc` scheme: the page posts one
// JSON text, and answers go back as scripts evaluated in the page.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/json.h"
#include "base/result.h"
#include "bridge/invoke.h"

namespace bridge {

// One decoded posted message. The body is always JSON.
struct DecodedMessage {
  std::string command;
  CallbackId callback = 0;
  CallbackId error = 0;
  InvokeBody payload;
  // Only from decode_posted_message_head: the payload was checked but not built; build it with
  // decode_deferred_payload once the message is to be handled.
  bool payload_deferred = false;
  base::http::HeaderMap headers;             // options.headers, each pair a valid HTTP header
  bool custom_protocol_ipc_blocked = false;  // options.customProtocolIpcBlocked, informational
  std::string invoke_key;
};

// Decodes a posted message: an object with the members `cmd`, `callback`, `error`, `payload`,
// `options` (optional: object or null) and `__SHELL_INVOKE_KEY__`, or an array of the same six
// values in that order. The error names the fault and where it was found, e.g.
// "missing field `cmd` at line 1 column 57".
base::Result<DecodedMessage, std::string> decode_posted_message(std::string_view text);

// The same checks and errors, but a payload that would have to be built as a value is only read for
// its syntax (`payload_deferred`): a caller that does not hold the key must not make the shell
// build what it posted.
base::Result<DecodedMessage, std::string> decode_posted_message_head(std::string_view text);

// The invoke key of a posted message, found by a scan that decodes nothing else (see
// detail::find_root_string): the root object's member `__SHELL_INVOKE_KEY__` or the root array's
// sixth value, if it is a string.
struct PostedKey {
  std::optional<std::string> key;
  // For a root object that certainly has no key member: the decoder's message for it, found
  // without decoding anything ("missing field `__SHELL_INVOKE_KEY__` at line 1 column 40").
  std::optional<std::string> missing;
};
PostedKey find_posted_invoke_key(std::string_view text);

// The payload of a text whose head decoded with `payload_deferred`.
InvokeBody decode_deferred_payload(std::string_view text);

// "console.error(<message as a JSON string literal>)": how a message that does not decode is
// reported to the page that posted it.
std::string console_error_script(std::string_view message);

// A responder that answers by evaluating the callback script through `evaluate`. The responder may
// be called on any thread, and calls `evaluate` on that thread: `evaluate` must itself get the
// script to the webview's thread (the backend's "evaluate in that webview on the main thread").
Responder make_post_message_responder(CallbackId callback, CallbackId error,
                                      std::function<void(std::string script)> evaluate);

}  // namespace bridge
