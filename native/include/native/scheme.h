// A request that the engine handed to one of the webview's URL schemes, and the one path by which
// its answer goes back. The engine may stop a request at any time (the page navigated, the view
// went away); an answer to a stopped request must never reach the engine, which on some platforms
// raises an exception for it. So a backend only delivers on the main thread and only while its
// request is live, and the core's reply path (make_scheme_reply) is the one place that checks.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "base/http.h"
#include "base/one_shot.h"

namespace native {

// Shared between a backend, which cancels it when the engine stops the request, and the reply
// path, which reads it. Copies share one state.
class CancellationToken {
 public:
  CancellationToken() : cancelled_(std::make_shared<std::atomic<bool>>(false)) {}
  void cancel() const { cancelled_->store(true, std::memory_order_release); }
  bool cancelled() const { return cancelled_->load(std::memory_order_acquire); }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

// One live request of a scheme.
struct SchemeTask {
  std::string scheme;
  base::http::Request request;  // method, URI and headers; the body is read with `read_body`
  // Reads the body, on the main thread (see base::http::BodySource): the core reads it only once it
  // knows it needs it, so a request it refuses from its headers is never read. The main thread
  // never waits for the body: a backend reads it as it comes and calls back on the main thread.
  base::http::BodySource read_body;
  // Cancelled by the backend, on the main thread, when the engine stops the request.
  CancellationToken token;
  // Writes a response into the native request. The reply path calls it on the main thread, at
  // most once, and never once the token is cancelled. When there is no answer to give, it is
  // destroyed on the main thread without being called: the backend then lets go of the native
  // request, and ends it as a failed load where the engine would otherwise keep it (and its body)
  // until the page goes away.
  base::OneShot<base::http::Response> deliver;
};

// The answer to one scheme request: callable once, from any thread, possibly long after the
// request arrived. Dropping it uncalled leaves the request unanswered on purpose.
using SchemeReply = base::OneShot<base::http::Response>;

class Backend;

// The reply path of `task`: the response's headers are made valid for the engine (entries that
// are not valid HTTP header fields are dropped, repeated names merged into one comma-separated
// value, as HTTP allows), then the response is delivered on the main thread (at once when the
// reply is called there, else through `backend`'s loop), unless the engine stopped the request
// meanwhile, in which case it is dropped. What the task captured is released on the main thread
// in every case. `backend` lives as long as the process.
SchemeReply make_scheme_reply(SchemeTask& task, Backend& backend);

// The header rule of the reply path on its own: valid fields only, one entry per name.
base::http::HeaderMap normalized_response_headers(base::http::HeaderMap headers);

}  // namespace native
