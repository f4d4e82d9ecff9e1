#include <string_view>

#include "app/app.h"
#include "bridge/scripts.h"

namespace app {

std::vector<CommandGroup> builtin_command_groups() {
  // The order is part of the contract: it orders the groups' page scripts and their say over
  // navigations. The channel pseudo-group comes last.
  static constexpr std::string_view kNames[] = {"path",    "event", "window",
                                                "webview", "app",   "resources",
                                                "image",   "menu",  "__SHELL_CHANNEL__"};
  std::vector<CommandGroup> groups;
  for (auto name : kNames) {
    CommandGroup g;
    g.name = std::string(name);
    if (auto script = bridge::plugin_startup_script(name)) g.startup_script = std::string(*script);
    // None of the built-in groups has a reason to stop a navigation.
    g.on_navigation = [](const base::Url&) { return true; };
    groups.push_back(std::move(g));
  }
  return groups;
}

}  // namespace app
