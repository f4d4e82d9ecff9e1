/*
 * Both transports end in Pipeline::invoke: the two handle functions decode what arrived into an
 * InvokeRequest and pair it with a responder for their way of answering. Input that does not
 * decode is answered or reported there and never reaches the pipeline. invoke then compares the
 * key, classifies the caller by URL, asks for a permission decision and hands the responder to the
 * chosen route.
 */
#include "bridge/pipeline.h"

#include <cstdio>

#include "bridge/invoke_key.h"
#include "bridge/ipc_scheme.h"
#include "bridge/post_message.h"
#include "bridge/texts.h"

namespace bridge {
namespace {

// One line, written with one call so that lines of concurrent invocations do not interleave. The
// received value is a JSON string with every non-ASCII and control character escaped: a page cannot
// break the line or forge another one with it.
std::string key_mismatch_line(std::string_view received) {
  std::string line = "invoke key mismatch: ";
  // The replace handler matters because the received key may hold invalid UTF-8, on which dump
  // would throw by default.
  line.append(text::kInvokeKeyField)
      .append(" was ")
      .append(base::Json(std::string(received))
                  .dump(-1, ' ', /*ensure_ascii=*/true, base::Json::error_handler_t::replace))
      .append("; the invocation is dropped\n");
  return line;
}

}  // namespace

void answer_command_not_found(InvokeRequest request, Responder responder) {
  responder(InvokeResponse::err_message(permissions::not_found_message(request.command)));
}

Pipeline::Pipeline(PipelineConfig config) : config_(std::move(config)) {}

void Pipeline::invoke(InvokeRequest request, Responder responder) {
  // The key comes first, so a caller without it learns nothing about permissions or commands.
  if (!constant_time_equals(request.invoke_key, config_.invoke_key)) {
    std::string line = key_mismatch_line(request.invoke_key);
    if (config_.diagnostics)
      config_.diagnostics(line);
    else
      std::fwrite(line.data(), 1, line.size(), stderr);
    return;  // the responder goes out of scope unanswered
  }
  const permissions::CallOrigin origin =
      permissions::classify_origin(request.url, config_.frontend_base);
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
      // The handler takes ownership of request and responder, so it may answer after invoke has
      // returned.
      config_.app_commands(std::move(request), std::move(responder));
      return;
    case permissions::Route::kGroupCommand:
      config_.group_commands(std::move(request), std::move(responder));
      return;
  }
}

void handle_scheme_request(Pipeline& pipeline, base::http::Request request, bool webview_exists,
                           std::string label, base::OneShot<base::http::Response> reply) {
  auto decoded = decode_scheme_request(std::move(request), webview_exists, std::move(label));
  if (!decoded) {
    // The error side is already a complete HTTP response, an OPTIONS preflight answer included, so
    // it is sent as it is.
    reply(decoded.error());
    return;
  }
  pipeline.invoke(std::move(decoded).value(), make_scheme_responder(std::move(reply)));
}

void handle_posted_message(Pipeline& pipeline, std::string body, std::string frame_url,
                           bool webview_exists, std::string label,
                           std::function<void(std::string script)> evaluate) {
  auto url = base::Url::parse(frame_url);
  // This check precedes decoding, so even a malformed message gets no console error when the frame
  // URL does not parse or the webview is gone.
  if (!url || !webview_exists) return;
  auto decoded = decode_posted_message(body);
  if (!decoded) {
    // Without a decoded message there are no callback ids to answer through, so the console is the
    // way left to tell the page.
    evaluate(console_error_script(decoded.error()));
    return;
  }
  PostedMessage& message = decoded.value();
  InvokeRequest request;
  request.command = std::move(message.command);
  request.callback = message.callback;
  request.error = message.error;
  // The URL used for the permission check is the one passed in beside the body, not something the
  // message claims about itself.
  request.url = std::move(*url);
  request.body = std::move(message.payload);
  request.headers = std::move(message.headers);
  request.invoke_key = std::move(message.invoke_key);
  request.target = std::move(label);
  // Built before the request is moved away below, since it reads both callback ids from it.
  Responder responder =
      make_post_message_responder(request.callback, request.error, std::move(evaluate));
  pipeline.invoke(std::move(request), std::move(responder));
}

}  // namespace bridge
