// The invocation pipeline shared by both transports: invoke key check, permission check, then the
// command (the channel-data fetch, the application's command handler, or a refusal), and the entry
// points that the application calls with what a webview's handlers received.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/one_shot.h"
#include "base/rate_limit.h"
#include "base/result.h"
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
  // The time the diagnostic's rate limit goes by; tests set their own.
  std::function<base::RateLimit::Clock::time_point()> clock = base::RateLimit::Clock::now;
};

// Stateless apart from the channel store, so invocations may be handled on any thread at once.
class Pipeline {
 public:
  explicit Pipeline(PipelineConfig config);

  // The key check on its own: whether `key` is this run's key. A wrong key writes one line to
  // standard error (the received value shown escaped and cut to a bounded length, never the
  // expected key), up to kShownMismatchesPerSecond a second; past that, one line a second says
  // how many were not shown.
  bool check_key(std::string_view key);
  static constexpr unsigned kShownMismatchesPerSecond = 10;

  // Permission check and command for a request whose key was checked: ends in exactly one call of
  // the responder.
  void dispatch(InvokeRequest request, Responder responder);

  // Both: a wrong key drops the responder unanswered.
  void invoke(InvokeRequest request, Responder responder);

  ChannelStore& channels() { return channels_; }

 private:
  PipelineConfig config_;
  ChannelStore channels_;
  base::RateLimit mismatch_lines_{kShownMismatchesPerSecond};
};

// An `ipc` scheme request from a webview: `head` with every header (its body is not used),
// `body` to read the body with, `webview_exists`: whether the webview that owns the handler is
// still alive, `label`: its label, `reply`: answers the native request (may be called on any
// thread, possibly after this returns; dropped uncalled when there is no answer to give). The
// head is checked and the key compared before the body is read, and a body over the limit is
// refused unread.
void handle_scheme_request(Pipeline& pipeline, base::http::Request head,
                           base::http::BodySource body, bool webview_exists, std::string label,
                           base::OneShot<base::http::Response> reply);
// The same for a request whose body is at hand.
void handle_scheme_request(Pipeline& pipeline, base::http::Request request, bool webview_exists,
                           std::string label, base::OneShot<base::http::Response> reply);

// A message posted to the `ipc` message handler, as the webview reported it.
struct IncomingMessage {
  std::string body;              // empty when over the size limit: the webview did not copy it
  size_t body_length = 0;        // the posted text's length in bytes
  std::string frame_url;         // the URL of the posting frame's request
  std::string security_origin;   // the posting document's origin; "null" when opaque
  bool document_current = true;  // false: the posting document was being replaced
};

// A posted message from a webview. Messages from a document that is no longer current, from a
// frame URL that does not parse or from a webview that is gone are dropped without reaction. A
// message over the size limit is refused by its length. The invoke key is then found and compared
// before anything else of the text is decoded: a caller without the key costs one pass over what
// it sent. The caller is classified by the posting document's security origin. `evaluate` runs a
// script in the document that posted the message: it is called at once for a message that does not
// decode or is over the size limit, and later, on whatever thread answers, for the callback script;
// the caller must get it to the main thread.
void handle_posted_message(Pipeline& pipeline, IncomingMessage message, bool webview_exists,
                           std::string label, std::function<void(std::string script)> evaluate);

// A serialised security origin as a URL; nullopt for "null" (an opaque origin) and for anything
// that does not parse, which counts as opaque too.
std::optional<base::Url> parse_security_origin(std::string_view origin);

}  // namespace bridge
