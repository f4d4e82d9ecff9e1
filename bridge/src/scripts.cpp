/*
 * Turns embedded JavaScript templates and host values into the scripts for a webview's startup.
 * Host values are first encoded as JavaScript expressions, either a quoted literal or a JSON.parse
 * call, and then put in place of the templates' placeholders by fill. The transport script is
 * rendered by its own function because it carries the invoke key; build_startup_scripts takes
 * finished transport text as input and puts it into the ordered list it returns.
 */
#include "bridge/scripts.h"

#include <utility>

namespace bridge {

namespace embedded {
// Without extern, a const at namespace scope has internal linkage, and each of these would define
// an empty view here.
extern const std::string_view ipc_shim;
extern const std::string_view bootstrap;
extern const std::string_view invoke_transport;
extern const std::string_view process_ipc_message;
extern const std::string_view metadata;
extern const std::string_view freeze_prototype;
extern const std::string_view pattern;
extern const std::string_view pattern_dispatch;
extern const std::string_view core;
extern const std::string_view event_delivery;
extern const std::string_view plugin_path;
extern const std::string_view plugin_event;
extern const std::string_view plugin_window;
extern const std::string_view plugin_webview;
}  // namespace embedded

namespace {

using Substitution = std::pair<std::string_view, std::string>;

// Replaces every placeholder in one pass over the template, so text inserted for one placeholder
// (a label, say) is never scanned again and cannot smuggle in another placeholder's value.
std::string fill(std::string_view text, const std::vector<Substitution>& substitutions) {
  std::string out;
  out.reserve(text.size() + 256);
  size_t i = 0;
  while (i < text.size()) {
    const Substitution* hit = nullptr;
    // Placeholders are compared only at an underscore, so each name in the substitutions has to
    // begin with one.
    if (text[i] == '_') {
      for (const auto& s : substitutions) {
        // The first match wins, so a name that is a prefix of another must come after it. Near the
        // end of the text substr returns a shorter piece, which simply does not match.
        if (text.substr(i, s.first.size()) == s.first) {
          hit = &s;
          break;
        }
      }
    }
    if (hit != nullptr) {
      out += hit->second;
      i += hit->first.size();
    } else {
      out += text[i];
      ++i;
    }
  }
  return out;
}

std::string json_text(const base::Json& value) {
  // ASCII output: every non-ASCII character (U+2028 and U+2029 included) becomes a \u escape.
  // Invalid UTF-8 becomes U+FFFD rather than an exception.
  return value.dump(-1, ' ', true, base::Json::error_handler_t::replace);
}

// The function scope keeps the script's own declarations from becoming globals.
std::string wrap_group_script(std::string_view text) {
  std::string out = "(function () { ";
  out += text;
  out += " })();";
  return out;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string json_parse_expression(const base::Json& value) {
  const std::string json = json_text(value);
  std::string out = "JSON.parse('";
  out.reserve(json.size() + 16);
  for (char c : json) {
    // The text passes two parsers, the JavaScript literal and then JSON.parse, so backslashes are
    // doubled for the first. A newline in a value is \n in the JSON and \\n here; the literal
    // turns it back into \n, which JSON.parse reads as the newline. Double quotes need nothing
    // inside single quotes.
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += "')";
  return out;
}

// The result includes its surrounding double quotes, so a template must not add its own.
std::string json_string_literal(std::string_view text) {
  return json_text(base::Json(text));
}

std::string render_invoke_transport_script(std::string_view os_name,
                                           std::string_view fetch_channel_data_command,
                                           std::string_view invoke_key) {
  // The message function goes in as code, the other three as encoded data. The key must equal the
  // one Pipeline::check_key compares with, since a call with another key is dropped unanswered.
  return fill(
      embedded::invoke_transport,
      {
          {"__RAW_process_ipc_message_fn__", std::string(trim_end(embedded::process_ipc_message))},
          {"__TEMPLATE_os_name__", json_parse_expression(base::Json(os_name))},
          {"__TEMPLATE_fetch_channel_data_command__",
           json_parse_expression(base::Json(fetch_channel_data_command))},
          {"__TEMPLATE_invoke_key__", json_parse_expression(base::Json(invoke_key))},
      });
}

// The match is exact, and the text comes back with its placeholders unfilled.
std::optional<std::string_view> plugin_startup_script(std::string_view group) {
  if (group == "path") return embedded::plugin_path;
  if (group == "event") return embedded::plugin_event;
  if (group == "window") return embedded::plugin_window;
  if (group == "webview") return embedded::plugin_webview;
  return std::nullopt;
}

std::string_view webview_ipc_shim() {
  return embedded::ipc_shim;
}

std::vector<StartupScript> build_startup_scripts(const StartupListInput& input) {
  const std::vector<Substitution> values = {
      {"__TEMPLATE_window_label__", json_string_literal(input.window_label)},
      {"__TEMPLATE_webview_label__", json_string_literal(input.webview_label)},
      {"__TEMPLATE_os_name__", json_parse_expression(base::Json(input.os_name))},
      {"__TEMPLATE_pattern__", json_parse_expression(input.pattern)},
      {"__TEMPLATE_protocol_scheme__",
       json_parse_expression(base::Json(input.use_https_scheme ? "https" : "http"))},
      {"__TEMPLATE_path_sep__", json_parse_expression(base::Json(input.path_separator))},
      {"__TEMPLATE_path_delimiter__", json_parse_expression(base::Json(input.path_delimiter))},
  };

  // The core bundle: five parts inside one function; each part in its own block so their local
  // names neither leak nor collide.
  std::string core = "(function () {\n'use strict';\n";
  for (std::string_view part :
       {input.freeze_prototype ? embedded::freeze_prototype : std::string_view(), embedded::pattern,
        embedded::pattern_dispatch, embedded::core, embedded::event_delivery}) {
    // Skips the freeze part when that option is off, as its view is then empty.
    if (part.empty()) continue;
    core += "{\n";
    core += fill(part, values);
    core += "}\n";
  }
  core += "})();\n";

  std::vector<StartupScript> list;
  list.reserve(4 + input.plugin_scripts.size() + input.application_scripts.size() +
               input.webview_scripts.size());
  list.push_back({std::string(embedded::bootstrap)});
  list.push_back({input.invoke_transport});
  list.push_back({fill(embedded::metadata, values)});
  list.push_back({std::move(core)});
  for (const auto& script : input.plugin_scripts) {
    // Filled before wrapping; each plugin script gets a function of its own.
    list.push_back({wrap_group_script(fill(script, values))});
  }
  // Application and webview scripts go in verbatim: text that looks like a placeholder stays as it
  // is.
  for (const auto& script : input.application_scripts) list.push_back({script});
  for (const auto& script : input.webview_scripts) list.push_back({script});
  return list;
}

}  // namespace bridge
