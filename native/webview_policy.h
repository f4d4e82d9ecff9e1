// Webview policy decisions: what the webview does with navigations and the other requests a page
// can make of it. Backends ask; these answer.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "base/http.h"
#include "base/url.h"

namespace native {

// A navigation the webview is about to perform.
struct NavigationRequest {
  std::string url;
  bool is_download = false;  // the engine marked it as a download
  bool main_frame = true;
};
enum class NavigationDecision { Allow, Cancel };

// One party with a say over navigations: true lets the navigation go on.
using UrlDecider = std::function<bool(const base::Url&)>;

// Downloads are cancelled (the webview has no download handler); a URL that does not parse is
// allowed; otherwise every decider is asked in order, and the first that declines cancels.
NavigationDecision decide_navigation(const NavigationRequest& request,
                                     std::span<const UrlDecider> deciders);

// The automation switch, read when a webview is created.
inline constexpr const char* kAutomationVariable = "SHELL_WEBVIEW_AUTOMATION";
bool automation_requested();

// The answer of the application-file scheme: this program embeds no files.
base::http::Response application_file_not_found();

}  // namespace native
