// The page start-up scripts: rendering their templates and building the ordered list a webview
// runs at the start of every top-level document.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace bridge {

// One entry of the start-up list. The backend injects it at document start; app/ turns it into
// the backend's own type.
struct StartupScript {
  std::string text;
  bool main_frame_only = true;
};

// `value` as a JavaScript expression that yields it: JSON.parse('<JSON text>') with every
// backslash and single quote of the JSON text escaped. The JSON text is ASCII only, so no line
// terminator or other special character reaches the literal raw.
std::string json_parse_expression(const base::Json& value);

// `text` as a plain JSON string literal (also a valid JavaScript string literal).
std::string json_string_literal(std::string_view text);

// The invoke transport script, rendered once per run: it carries the invoke key.
std::string render_invoke_transport_script(std::string_view os_name,
                                           std::string_view fetch_channel_data_command,
                                           std::string_view invoke_key);

// The start-up script a built-in command group contributes, as a template (unwrapped, values
// filled by build_startup_scripts); only path, event, window and webview have one.
std::optional<std::string_view> plugin_startup_script(std::string_view group);

// The webview-layer shim that defines `window.ipc`; backends install it before the list.
std::string_view webview_ipc_shim();

struct StartupListInput {
  std::string window_label;
  std::string webview_label;
  std::string os_name;
  base::Json pattern;  // e.g. {"pattern": "brownfield"}
  bool freeze_prototype = false;
  bool use_https_scheme = false;
  std::string path_separator = "/";
  std::string path_delimiter = ":";
  std::string invoke_transport;  // from render_invoke_transport_script
  // Group scripts (plugin_startup_script, unwrapped) in the order the groups were registered.
  std::vector<std::string> plugin_scripts;
  std::vector<std::string> application_scripts;
  std::vector<std::string> webview_scripts;
};

// The whole list after the shim, in order: bootstrap, invoke transport, metadata, core bundle,
// plugin scripts, application scripts, webview scripts. Every entry is main-frame-only.
std::vector<StartupScript> build_startup_scripts(const StartupListInput& input);

}  // namespace bridge
