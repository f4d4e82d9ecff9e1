#include "native/webview_policy.h"

#include <cstdlib>
#include <string_view>

namespace native {

NavigationDecision decide_navigation(const NavigationRequest& request,
                                     std::span<const UrlDecider> deciders) {
  if (request.is_download) return NavigationDecision::Cancel;
  auto url = base::Url::parse(request.url);
  if (!url) return NavigationDecision::Allow;
  for (const auto& decider : deciders) {
    if (decider && !decider(*url)) return NavigationDecision::Cancel;
  }
  return NavigationDecision::Allow;
}

bool automation_requested() {
  const char* value = std::getenv(kAutomationVariable);
  return value && std::string_view(value) == "true";
}

base::http::Response application_file_not_found() {
  base::http::Response response;
  response.status = 404;
  response.headers.set("Content-Type", "text/plain");
  const std::string_view text = "not found";
  response.body.assign(text.begin(), text.end());
  return response;
}

}  // namespace native
