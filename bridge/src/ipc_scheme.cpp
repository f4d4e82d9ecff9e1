/*
 * Converts between HTTP messages of the scheme and the bridge's own request and response types.
 * Decoding runs in two stages: the head stage checks method and headers and fills everything but
 * the body, then the body stage reads the bytes as the kind the head chose. Either stage can end
 * early with a finished HTTP answer on the error side, which the caller sends as it is. In the
 * other direction, the responder encodes a command's result and passes it to the native reply.
 * Both directions build on the same base response, so refusals and results share their
 * access-control headers.
 */
#include "bridge/ipc_scheme.h"

#include "base/text.h"
#include "bridge/json_builder.h"
#include "bridge/json_scan.h"
#include "bridge/texts.h"

namespace bridge {
namespace {

namespace http = base::http;

// Also the type assumed for a request that names none.
constexpr std::string_view kOctetStream = "application/octet-stream";
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kTextPlain = "text/plain";
constexpr std::string_view kOpaqueOrigin = "null";

// The path of a URI reference (RFC 3986): after "scheme:" and "//authority", up to "?" or "#".
std::string_view uri_path(std::string_view uri) {
  size_t colon = uri.find(':');
  size_t first_delim = uri.find_first_of("/?#");
  if (colon != std::string_view::npos && colon < first_delim) uri.remove_prefix(colon + 1);
  if (uri.starts_with("//")) {
    // An authority with nothing after it leaves an empty path, and so an empty command name.
    size_t path_start = uri.find_first_of("/?#", 2);
    uri.remove_prefix(path_start == std::string_view::npos ? uri.size() : path_start);
  }
  return uri.substr(0, uri.find_first_of("?#"));
}

http::Response transport_error(std::string_view text) {
  return scheme_text_response(500, text);
}

// The visible-ASCII rule of a header, with the transport's three texts for its failures.
struct HeaderTexts {
  // Views, and one of them may be returned as the error, so the texts must outlive the result;
  // callers pass constants.
  std::string_view missing, not_string;
};

// The value returned points into `headers`, so it must be used or copied before the map is moved
// or changed.
base::Result<std::string_view, std::string_view> required_header(const http::HeaderMap& headers,
                                                                 std::string_view name,
                                                                 HeaderTexts texts) {
  auto value = headers.get(name);
  if (!value) return base::Err<std::string_view>{texts.missing};
  if (!http::is_visible_ascii(*value)) return base::Err<std::string_view>{texts.not_string};
  return *value;
}

}  // namespace

std::string command_from_uri(std::string_view uri) {
  std::string_view path = uri_path(uri);
  // Just one slash goes: the path "//a" gives "/a". Decoding follows the cut at "?" and "#", so an
  // escaped "%3F" stays in the name as "?".
  if (path.starts_with('/')) path.remove_prefix(1);
  return base::utf8_lossy(base::percent_decode(path));
}

http::Response scheme_response(uint16_t status) {
  http::Response response;
  response.status = status;
  response.headers.reserve(4);  // these two, the type and the outcome
  response.headers.append("access-control-allow-origin", "*");
  // Without this a cross-origin page script could not read the header that tells success from
  // error.
  response.headers.append("access-control-expose-headers", std::string(text::kResponseHeader));
  return response;
}

http::Response scheme_text_response(uint16_t status, std::string_view body) {
  http::Response response = scheme_response(status);
  response.headers.append("content-type", std::string(kTextPlain));
  response.body.assign(body.begin(), body.end());
  return response;
}

// `request` is taken by reference because its body stays in place for the body stage. The headers
// are moved out only once every check has passed.
base::Result<SchemeHead, http::Response> decode_scheme_head(http::Request& request,
                                                            bool webview_exists,
                                                            std::string label) {
  using Answer = base::Err<http::Response>;
  // Answered before the webview check, so a preflight succeeds even when the webview is gone.
  if (request.method == "OPTIONS") {
    http::Response preflight = scheme_response(200);
    preflight.headers.append("access-control-allow-headers", "*");
    return Answer{std::move(preflight)};
  }
  if (request.method != "POST") return Answer{scheme_text_response(405, text::kMethodNotAllowed)};
  if (!webview_exists) return Answer{transport_error(text::kWebviewGone)};

  SchemeHead head;
  InvokeRequest& out = head.request;
  out.command = command_from_uri(request.uri);

  const http::HeaderMap& headers = request.headers;
  std::string_view content_type = kOctetStream;
  std::optional<http::MediaType> media_type;
  // A Content-Type that is missing or not visible ASCII leaves `media_type` empty and the body is
  // taken as raw bytes; one that is readable but does not parse is refused.
  if (auto value = headers.get("Content-Type"); value && http::is_visible_ascii(*value)) {
    content_type = *value;
    media_type = http::MediaType::parse(*value);
    if (!media_type) return Answer{transport_error(text::kUnknownContentType)};
  }

  // Only the presence and form of the key are checked here; comparing it is left to the pipeline.
  auto key = required_header(headers, text::kInvokeKeyHeader,
                             {text::kMissingInvokeKey, text::kInvokeKeyNotString});
  if (!key) return Answer{transport_error(key.error())};

  auto origin = required_header(headers, "Origin", {text::kMissingOrigin, text::kOriginNotString});
  if (!origin) return Answer{transport_error(origin.error())};
  // "null" is how an opaque origin (a sandboxed frame, a data: document) is sent: a caller with no
  // origin of its own, which counts as remote like any other that is not the hub.
  std::optional<base::Url> origin_url;
  if (origin.value() != kOpaqueOrigin) {
    // An origin that does not parse is an error and must not fall through as empty, since an empty
    // `origin_url` means an opaque origin.
    origin_url = parse_caller_origin(origin.value());
    if (!origin_url) return Answer{transport_error(text::kOriginNotUrl)};
  }

  auto callback = required_header(headers, text::kCallbackHeader,
                                  {text::kMissingCallback, text::kCallbackNotString});
  if (!callback) return Answer{transport_error(callback.error())};
  auto callback_id = http::parse_decimal_u32(callback.value());
  if (!callback_id) return Answer{transport_error(text::kCallbackNotNumber)};

  auto error =
      required_header(headers, text::kErrorHeader, {text::kMissingError, text::kErrorNotString});
  if (!error) return Answer{transport_error(error.error())};
  auto error_id = http::parse_decimal_u32(error.value());
  if (!error_id) return Answer{transport_error(text::kErrorNotNumber)};

  // The two accepted types are matched on their essence: a parameter such as a charset does not
  // change how the bytes are read.
  const bool raw =
      !media_type || (media_type->suffix.empty() && media_type->type == "application" &&
                      media_type->subtype == "octet-stream");
  const bool json = media_type && media_type->suffix.empty() && media_type->type == "application" &&
                    media_type->subtype == "json";
  if (raw) {
    head.body_kind = BodyKind::kRaw;
  } else if (json) {
    head.body_kind = BodyKind::kJson;
  } else {
    // Kept in the head instead of returned, so the head is still filled in and the caller decides
    // when to answer. The message quotes the whole header value, parameters included.
    std::string message;
    message.append(text::kContentTypeNotImplementedBefore)
        .append(content_type)
        .append(text::kContentTypeNotImplementedAfter);
    head.not_implemented = transport_error(message);
  }

  out.callback = *callback_id;
  out.error = *error_id;
  out.origin = std::move(origin_url);
  // Copied while the view still points into the request's headers, which are moved away below.
  out.invoke_key = std::string(key.value());
  out.target = std::move(label);
  out.headers = std::move(request.headers);  // the views into the headers above are not used again
  return head;
}

base::Result<InvokeBody, http::Response> decode_scheme_body(BodyKind kind, http::Bytes body) {
  using Answer = base::Err<http::Response>;
  switch (kind) {
    case BodyKind::kRaw:
      return InvokeBody(std::move(body));
    case BodyKind::kJson:
      break;
  }
  // An empty JSON body means a call without arguments and becomes {}; an empty raw body stays
  // empty bytes.
  if (body.empty()) return InvokeBody(base::Json::object());
  std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  // Text the scan accepts is kept as bytes and parsed only when its value is asked for. A refusal
  // by the scan is not final: it turns down 1e305, because 1 digit plus exponent 305 exceeds its
  // limit of 300, and the full parser then decides and supplies any error text.
  if (detail::certainly_valid_json(text)) return InvokeBody::checked_json_text(std::move(body));
  auto parsed = detail::parse_json(text);
  if (!parsed) return Answer{transport_error(parsed.error())};
  return InvokeBody(std::move(parsed).value());
}

base::Result<InvokeRequest, http::Response> decode_scheme_request(http::Request request,
                                                                  bool webview_exists,
                                                                  std::string label) {
  using Answer = base::Err<http::Response>;
  auto head = decode_scheme_head(request, webview_exists, std::move(label));
  if (!head) return Answer{std::move(head).error()};
  // Checked before the body is touched, so an unsupported type is reported whatever the body
  // holds.
  if (head->not_implemented) return Answer{std::move(*head->not_implemented)};
  auto body = decode_scheme_body(head->body_kind, std::move(request.body));
  if (!body) return Answer{std::move(body).error()};
  InvokeRequest out = std::move(head->request);
  out.body = std::move(body).value();
  return out;
}

// A command's error also has status 200; the page tells the two apart by the response header, and
// other statuses are left to transport errors.
http::Response encode_scheme_response(InvokeResponse response) {
  http::Response out = scheme_response(200);
  std::visit(
      [&out](auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, InvokeResponse::OkJson>) {
          out.headers.append(std::string(text::kResponseHeader), "ok");
          out.headers.append("content-type", std::string(kJson));
          out.body.assign(value.text.begin(), value.text.end());
        } else if constexpr (std::is_same_v<T, InvokeResponse::OkRaw>) {
          out.headers.append(std::string(text::kResponseHeader), "ok");
          out.headers.append("content-type", std::string(kOctetStream));
          // Raw bytes are moved, while the JSON cases copy from a string into the byte body.
          out.body = std::move(value.bytes);
        } else {
          // A new kind of response stops the build here instead of being sent as an error.
          static_assert(std::is_same_v<T, InvokeResponse::Err>);
          out.headers.append(std::string(text::kResponseHeader), "error");
          out.headers.append("content-type", std::string(kJson));
          std::string text = to_json_text(value.value);
          out.body.assign(text.begin(), text.end());
        }
      },
      response.value());
  return out;
}

Responder make_scheme_responder(base::OneShot<http::Response> reply) {
  // The closure owns `reply`, and `mutable` keeps it non-const for the call. Encoding runs on
  // whichever thread answers.
  return Responder([reply = std::move(reply)](InvokeResponse response) mutable {
    reply(encode_scheme_response(std::move(response)));
  });
}

}  // namespace bridge
