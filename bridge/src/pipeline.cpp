#include "bridge/pipeline.h"

#include <cstdio>

#include "bridge/invoke_key.h"
#include "bridge/ipc_scheme.h"
#include "bridge/post_message.h"
#include "bridge/texts.h"

namespace bridge {
namespace {

namespace http = base::http;

// How much of a wrong key the diagnostic shows: enough to recognise a garbled key, never so much
// that a page can fill the log (a key is 20 characters).
constexpr size_t kShownKeyBytes = 64;

// One line, written with one call so that lines of concurrent invocations do not interleave. The
// received value is a JSON string with every non-ASCII and control character escaped: a page cannot
// break the line or forge another one with it.
std::string key_mismatch_line(std::string_view received) {
  const bool cut = received.size() > kShownKeyBytes;
  std::string line = "invoke key mismatch: ";
  line.append(text::kInvokeKeyField)
      .append(" was ")
      .append(base::Json(std::string(received.substr(0, kShownKeyBytes)))
                  .dump(-1, ' ', /*ensure_ascii=*/true, base::Json::error_handler_t::replace));
  if (cut) line.append(" (cut; ").append(std::to_string(received.size())).append(" bytes)");
  line.append("; the invocation is dropped\n");
  return line;
}

}  // namespace

void answer_command_not_found(InvokeRequest request, Responder responder) {
  responder(InvokeResponse::err_message(permissions::not_found_message(request.command)));
}

Pipeline::Pipeline(PipelineConfig config) : config_(std::move(config)) {}

bool Pipeline::check_key(std::string_view key) {
  if (constant_time_equals(key, config_.invoke_key)) return true;
  const base::RateLimit::Verdict verdict = mismatch_lines_.note(config_.clock());
  std::string lines;
  if (verdict.held_back > 0)
    lines = "invoke key mismatch: " + std::to_string(verdict.held_back) +
            " more were not shown; those invocations were dropped\n";
  if (verdict.let_through) lines += key_mismatch_line(key);
  if (lines.empty()) return false;
  if (config_.diagnostics)
    config_.diagnostics(lines);
  else
    std::fwrite(lines.data(), 1, lines.size(), stderr);
  return false;
}

void Pipeline::dispatch(InvokeRequest request, Responder responder) {
  const permissions::CallOrigin origin =
      permissions::classify_origin(request.origin, config_.frontend_base);
  permissions::Decision decision =
      permissions::check(*config_.permissions, origin, request.command, request.target);
  switch (decision.route) {
    case permissions::Route::kRefused:
      responder(InvokeResponse::err_message(std::move(decision.refusal)));
      return;
    case permissions::Route::kChannelFetch:
      responder(fetch_channel_data(channels_, request));
      return;
    case permissions::Route::kAppCommand:
      config_.app_commands(std::move(request), std::move(responder));
      return;
    case permissions::Route::kGroupCommand:
      config_.group_commands(std::move(request), std::move(responder));
      return;
  }
}

void Pipeline::invoke(InvokeRequest request, Responder responder) {
  if (!check_key(request.invoke_key)) return;  // the responder goes out of scope unanswered
  dispatch(std::move(request), std::move(responder));
}

void handle_scheme_request(Pipeline& pipeline, http::Request head, http::BodySource body,
                           bool webview_exists, std::string label,
                           base::OneShot<http::Response> reply) {
  auto decoded = decode_scheme_head(head, webview_exists, std::move(label));
  if (!decoded) return reply(std::move(decoded).error());
  SchemeHead& scheme_head = decoded.value();
  // Before anything the caller sent is read or built: a caller without the key gets nothing, and
  // its body is never read (dropping `reply` lets the backend release the request).
  if (!pipeline.check_key(scheme_head.request.invoke_key)) return;
  if (scheme_head.not_implemented) return reply(std::move(*scheme_head.not_implemented));

  auto state = std::make_shared<std::pair<SchemeHead, base::OneShot<http::Response>>>(
      std::move(scheme_head), std::move(reply));
  body(text::kMaxBodyBytes,
       [&pipeline, state](base::Result<http::Bytes, http::BodyError> read) mutable {
         auto& [request_head, answer] = *state;
         if (!read) {
           switch (read.error()) {
             case http::BodyError::kTooLarge:
               return answer(scheme_text_response(413, text::kBodyTooLarge));
             case http::BodyError::kFailed:
               return answer(scheme_text_response(500, text::kBodyUnreadable));
           }
           return;
         }
         auto decoded_body = decode_scheme_body(request_head.body_kind, std::move(read).value());
         if (!decoded_body) return answer(std::move(decoded_body).error());
         InvokeRequest request = std::move(request_head.request);
         request.body = std::move(decoded_body).value();
         pipeline.dispatch(std::move(request), make_scheme_responder(std::move(answer)));
       });
}

void handle_scheme_request(Pipeline& pipeline, http::Request request, bool webview_exists,
                           std::string label, base::OneShot<http::Response> reply) {
  http::BodySource body = http::body_at_hand(std::move(request.body));
  handle_scheme_request(pipeline, std::move(request), std::move(body), webview_exists,
                        std::move(label), std::move(reply));
}

std::optional<base::Url> parse_security_origin(std::string_view origin) {
  if (origin == "null") return std::nullopt;
  return parse_caller_origin(origin);
}

void handle_posted_message(Pipeline& pipeline, IncomingMessage message, bool webview_exists,
                           std::string label, std::function<void(std::string script)> evaluate) {
  // A document that its frame no longer shows is not trusted, and an answer would land nowhere.
  if (!message.document_current || !webview_exists) return;
  if (!base::Url::parse(message.frame_url)) return;
  if (message.body_length > text::kMaxBodyBytes || message.body.size() > text::kMaxBodyBytes) {
    evaluate(console_error_script(text::kMessageTooLarge));
    return;
  }
  // The key first, found without decoding anything else: a wrong one ends the call here, and a
  // message that has none is told so. Only what this cannot judge (a key that is not a string, a
  // text whose structure the scan cannot follow) goes on to the decoder to say what is wrong.
  PostedKey found = find_posted_invoke_key(message.body);
  if (found.key && !pipeline.check_key(*found.key)) return;
  if (found.missing) {
    evaluate(console_error_script(*found.missing));
    return;
  }
  auto decoded = decode_posted_message_head(message.body);
  if (!decoded) {
    evaluate(console_error_script(decoded.error()));
    return;
  }
  DecodedMessage& head = decoded.value();
  if (!pipeline.check_key(head.invoke_key)) return;

  InvokeRequest request;
  request.command = std::move(head.command);
  request.callback = head.callback;
  request.error = head.error;
  request.origin = parse_security_origin(message.security_origin);
  request.body =
      head.payload_deferred ? decode_deferred_payload(message.body) : std::move(head.payload);
  request.headers = std::move(head.headers);
  request.invoke_key = std::move(head.invoke_key);
  request.target = std::move(label);
  Responder responder =
      make_post_message_responder(request.callback, request.error, std::move(evaluate));
  pipeline.dispatch(std::move(request), std::move(responder));
}

}  // namespace bridge
