// The `ipc` custom scheme: an HTTP request from the page's fetch becomes an InvokeRequest (or an
// immediate plain-text answer), and an InvokeResponse becomes the HTTP answer the page script
// reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/one_shot.h"
#include "base/result.h"
#include "bridge/invoke.h"

namespace bridge {

// The command named by a request URI ("ipc://localhost/plugin%3Awindow%7Cinner_size?x=1" ->
// "plugin:window|inner_size"): the path without its leading "/", percent-decoded, with invalid
// UTF-8 replaced by U+FFFD. Query and fragment are not part of it.
std::string command_from_uri(std::string_view uri);

// How the body of a request is to be read: as raw bytes, as JSON, or not at all (a media type the
// transport does not implement; `not_implemented` is then the answer).
enum class BodyKind { kRaw, kJson };

// A request of the scheme checked up to its body: every check of the transport's fixed order that
// the headers decide. `request.body` is still empty.
struct SchemeHead {
  InvokeRequest request;
  BodyKind body_kind = BodyKind::kRaw;
  // Set when the media type is neither of the two the transport reads: the 500 answer it gets, once
  // the caller proved it holds the key.
  std::optional<base::http::Response> not_implemented;
};

// Decodes the head of one request of the scheme. The error side is not a failure of the shell but
// the answer to send at once: the `OPTIONS` preflight answer, or a 405/500 plain-text transport
// error. The request's headers are moved, not copied; its body is not looked at.
base::Result<SchemeHead, base::http::Response> decode_scheme_head(base::http::Request& request,
                                                                  bool webview_exists,
                                                                  std::string label);

// The body of a request whose head decoded: raw bytes as they are, JSON checked (an empty JSON
// body is an empty object). The error is the 500 answer with the JSON parser's message.
base::Result<InvokeBody, base::http::Response> decode_scheme_body(BodyKind kind,
                                                                  base::http::Bytes body);

// Both steps for a request whose body is at hand (the key is not compared here: that is the
// pipeline's). Every check runs in the transport's fixed order; body and headers are moved.
base::Result<InvokeRequest, base::http::Response> decode_scheme_request(base::http::Request request,
                                                                        bool webview_exists,
                                                                        std::string label);

// A response of the scheme with the access-control headers every answer carries.
base::http::Response scheme_response(uint16_t status);
// A plain-text transport error (status 405 or 500).
base::http::Response scheme_text_response(uint16_t status, std::string_view text);

// The HTTP form of a command's answer: status 200, `Shell-Response` "ok" or "error".
base::http::Response encode_scheme_response(InvokeResponse response);

// A responder that answers the scheme request through `reply` (the backend's one-shot finisher of
// the native request). May be called on any thread; dropping it leaves the request unanswered.
Responder make_scheme_responder(base::OneShot<base::http::Response> reply);

}  // namespace bridge
