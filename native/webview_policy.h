// Webview policy decisions: what the webview does with navigations and similar requests.
#pragma once

namespace native {}  // namespace native
