// Process start-up and the run loop glue: the invoke key, the start-up thread that builds the
// settings record, the application build (menu, delegate, command groups) and the ready step that
// opens the configured windows.
#pragma once

#include <pthread.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/settings.h"
#include "base/result.h"
#include "native/backend.h"
#include "native/menu.h"

namespace app {

class App;

// A built-in command group: a name, its optional page start-up script, and its say over
// navigations (true lets a navigation go on).
struct CommandGroup {
  std::string name;
  std::optional<std::string> startup_script;
  std::function<bool(const base::Url&)> on_navigation;
};

// Groups in registration order; registering under a taken name replaces that group in place.
class CommandGroupRegistry {
 public:
  void add(CommandGroup group);
  const std::vector<CommandGroup>& groups() const { return groups_; }

 private:
  std::vector<CommandGroup> groups_;
};

// The built-in groups, in the order the shell registers them.
std::vector<CommandGroup> builtin_command_groups();

using MenuFactory = std::function<base::Result<native::Menu>(const App&)>;
using SetupHook = std::function<base::Result<void>(App&)>;

// Collects registrations before the application is built. This program only ever holds defaults.
struct AppBuilder {
  std::string invoke_script;
  std::string invoke_key;
  SetupHook setup = [](App&) -> base::Result<void> { return {}; };
  std::optional<MenuFactory> menu_factory;
  bool use_default_menu = true;
  CommandGroupRegistry command_groups;

  static AppBuilder with_defaults(std::string invoke_key, std::string invoke_script);
};

// What process start-up may have replaced, so tests can drive the failure paths.
struct StartupHooks {
  std::function<base::Result<void, int>(std::span<uint8_t>)> entropy;
  std::function<Settings()> build_settings;
  std::function<int(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)> create_thread;
  static StartupHooks defaults();
};

inline constexpr size_t kStartupThreadStack = 8 * 1024 * 1024;
inline constexpr const char* kStartupThreadName = "generated shell context creation";

// Normalises the process before any of our code runs: closed standard descriptors reopened on
// /dev/null, SIGPIPE ignored, the thread named "main".
void normalize_process();

// Runs the whole start-up sequence on `backend` and the loop; returns the exit status (0) when the
// loop ends. Fatal failures abort with their report and never return.
int run(native::Backend& backend, StartupHooks hooks = StartupHooks::defaults());

// Builds the settings record on a dedicated thread with an 8 MiB stack while the caller waits.
Settings build_settings_on_startup_thread(const StartupHooks& hooks);

}  // namespace app
