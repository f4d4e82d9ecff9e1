// The invocation pipeline shared by both transports: invoke key check, permission check, then the
// command (the channel-data fetch, the application's command handler, or a refusal), and the entry
// points that backends call with what their native handlers received.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/one_shot.h"
#include "base/url.h"
#include "bridge/channel.h"
#include "bridge/invoke.h"
#include "permissions/permissions.h"

namespace bridge {

// Runs one command that passed the checks and answers it through the responder (now or later).
using CommandHandler = std::function<void(InvokeRequest request, Responder responder)>;

// The application's command handler of this program: it has no commands, so every call it gets is
// answered "Command {} not found".
void answer_command_not_found(InvokeRequest request, Responder responder);

struct PipelineConfig {
  std::string invoke_key;   // this run's key; compared in constant time, never logged
  base::Url frontend_base;  // pages of this URL's scheme, host and port are local
  std::shared_ptr<const permissions::PermissionStore> permissions;
  CommandHandler app_commands = answer_command_not_found;
  CommandHandler group_commands = answer_command_not_found;  // granted group commands
  // Receives the one-line key-mismatch diagnostic (with its newline); standard error when empty.
  // Only fuzzers and benchmarks divert it, to keep their output readable.
  std::function<void(std::string_view line)> diagnostics;
};

// Stateless apart from the channel store, so invocations may be handled on any thread at once.
class Pipeline {
 public:
  explicit Pipeline(PipelineConfig config);

  // Key check, permission check, command. A wrong key writes one line to standard error and drops
  // the responder unanswered; everything else ends in exactly one call of the responder.
  void invoke(InvokeRequest request, Responder responder);

  ChannelStore& channels() { return channels_; }

 private:
  PipelineConfig config_;
  ChannelStore channels_;
};

// `ipc` scheme request from a backend. `webview_exists`: whether the webview that owns the handler
// is still alive; `label`: its label; `reply`: finishes the native request (may be called on any
// thread, possibly after this returns; never called for a wrong invoke key).
void handle_scheme_request(Pipeline& pipeline, base::http::Request request, bool webview_exists,
                           std::string label, base::OneShot<base::http::Response> reply);

// Posted message (the `ipc` message handler) from a backend: `body` is the message text and
// `frame_url` the URL of the frame that posted it. Messages from a frame URL that does not parse or
// from a webview that is gone are dropped without reaction. `evaluate` runs a script in that
// webview: it is called at once for a message that does not decode, and later, on whatever thread
// answers, for the callback script; the backend must marshal it to the main thread.
void handle_posted_message(Pipeline& pipeline, std::string body, std::string frame_url,
                           bool webview_exists, std::string label,
                           std::function<void(std::string script)> evaluate);

}  // namespace bridge
