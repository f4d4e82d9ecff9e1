#include "native/scheme.h"

#include <string>
#include <utility>

#include "native/backend.h"
#include "native/main_thread.h"

namespace native {

namespace http = base::http;

namespace {

// True when every field is valid and no name repeats: what the core's own replies always are.
bool already_normal(const http::HeaderMap& headers) {
  const auto& entries = headers.entries();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (!http::is_valid_header_name(it->first) || !http::is_valid_header_value(it->second))
      return false;
    for (auto earlier = entries.begin(); earlier != it; ++earlier)
      if (http::iequals(earlier->first, it->first)) return false;
  }
  return true;
}

}  // namespace

http::HeaderMap normalized_response_headers(http::HeaderMap headers) {
  // Every answer passes here on its way to the engine: one that needs no change is not rebuilt.
  if (already_normal(headers)) return headers;
  http::HeaderMap out;
  for (const auto& [name, value] : headers.entries()) {
    if (!http::is_valid_header_name(name) || !http::is_valid_header_value(value)) continue;
    if (auto existing = out.get(name)) {
      // The engines take one value per name; HTTP lets repeated fields be joined with commas.
      std::string joined(*existing);
      joined.append(", ").append(value);
      out.set(name, std::move(joined));
    } else {
      out.append(name, value);
    }
  }
  return out;
}

SchemeReply make_scheme_reply(SchemeTask& task, Backend& backend) {
  // On the main thread, where the backend also cancels: a request the engine stopped before the
  // answer got there is never written to.
  base::OneShot<http::Response> deliver(
      [token = task.token, deliver = std::move(task.deliver)](http::Response response) mutable {
        if (token.cancelled()) return;
        deliver(std::move(response));
      });
  return SchemeReply([on_main = bind_to_main_thread(std::move(deliver), backend)](
                         http::Response response) mutable {
    response.headers = normalized_response_headers(std::move(response.headers));
    on_main(std::move(response));
  });
}

}  // namespace native
