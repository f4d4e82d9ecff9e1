// The `ipc` custom scheme: an HTTP request from the page's fetch becomes an InvokeRequest (or an
// immediate plain-text answer), and an InvokeResponse becomes the HTTP answer the page script
// reads.
#pragma once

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

// Decodes one request of the scheme. The error side is not a failure of the shell but the answer
// to send at once: the `OPTIONS` preflight answer, or a 405/500 plain-text transport error. Every
// check runs in the transport's fixed order; the request's body and headers are moved, not copied.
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
