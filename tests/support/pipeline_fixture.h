// The invocation pipeline as the unit tests, fuzz targets and benchmarks drive it: this program's
// configuration (no grants) with a known key and hub origin, and the requests and messages a
// webview hands over, built the way the page's transport script builds them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/http.h"
#include "bridge/invoke.h"
#include "bridge/pipeline.h"
#include "permissions/permissions.h"

namespace testing_support {

inline constexpr std::string_view kKey = "0123456789abcdefghij";
inline constexpr std::string_view kHub = "https://learn.quillmere.com";
inline constexpr std::string_view kRemote = "https://elsewhere.example";

// The pipeline of this program for the hub at kHub and the key kKey. `quiet`: the key-mismatch
// diagnostic goes nowhere (fuzzers and benchmarks), instead of to standard error.
inline bridge::PipelineConfig pipeline_config(bool quiet = false) {
  bridge::PipelineConfig config;
  config.invoke_key = std::string(kKey);
  config.frontend_base = base::Url::parse(std::string(kHub) + "/").value();
  config.permissions = std::make_shared<permissions::PermissionStore>();
  if (quiet) config.diagnostics = [](std::string_view) {};
  return config;
}

struct CallIds {
  bridge::CallbackId callback = 1;
  bridge::CallbackId error = 2;
};

// A request of the `ipc` scheme that passes every check: `command` as the URI's path (already
// percent-encoded), the key, the origin, the callback ids and a body of the given type.
inline base::http::Request scheme_call(std::string_view command, std::string_view origin = kHub,
                                       std::string_view key = kKey,
                                       std::string_view content_type = "application/json",
                                       std::string_view body = "{}", CallIds ids = {}) {
  base::http::Request request;
  request.method = "POST";
  request.uri = "ipc://localhost/" + std::string(command);
  request.headers.append("Content-Type", std::string(content_type));
  request.headers.append("Origin", std::string(origin));
  request.headers.append("Shell-Callback", std::to_string(ids.callback));
  request.headers.append("Shell-Error", std::to_string(ids.error));
  request.headers.append("Shell-Invoke-Key", std::string(key));
  request.body.assign(body.begin(), body.end());
  return request;
}

// The text of a posted message, with the payload and options given as JSON texts.
inline std::string message_text(std::string_view command, std::string_view key = kKey,
                                std::string_view payload_json = "{}",
                                std::string_view options_json = "null", CallIds ids = {}) {
  return "{\"cmd\":" + base::Json(std::string(command)).dump() +
         ",\"callback\":" + std::to_string(ids.callback) +
         ",\"error\":" + std::to_string(ids.error) + ",\"payload\":" + std::string(payload_json) +
         ",\"options\":" + std::string(options_json) +
         ",\"__SHELL_INVOKE_KEY__\":" + base::Json(std::string(key)).dump() + "}";
}

// A posted message as a webview reports it: from a current document of `origin`.
inline bridge::IncomingMessage incoming(std::string body, std::string_view origin = kHub,
                                        bool current = true) {
  const size_t length = body.size();
  return {std::move(body), length, std::string(origin) + "/page", std::string(origin), current};
}

}  // namespace testing_support
