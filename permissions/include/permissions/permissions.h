// Which commands a page may invoke, and the check every invocation passes before a command runs.
// The shell's configuration grants nothing, so the check refuses every command except the
// channel-data fetch; the texts it refuses with are the ones pages see.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"

namespace permissions {

// Where the calling page comes from: the application itself (its own scheme or the hub's origin)
// or anywhere else.
enum class CallOrigin { kLocal, kRemote };

// Every page of the application's own scheme origin "shell://localhost" is local, and so is every
// page that the frontend base URL can express relatively (same scheme, host and port).
CallOrigin classify_origin(const base::Url& source, const base::Url& frontend_base);
// A caller whose security origin is opaque (nullopt) is remote: it belongs to no site at all.
CallOrigin classify_origin(const std::optional<base::Url>& source, const base::Url& frontend_base);

// The command-group namespace: "plugin:<group>|<command>". Anything else is an application command.
inline constexpr std::string_view kGroupPrefix = "plugin:";
// The one command that passes without a grant (it only hands out data the shell queued itself).
inline constexpr std::string_view kChannelFetchCommand = "plugin:__SHELL_CHANNEL__|fetch";

bool is_group_command(std::string_view command);

// The refusal texts, filled with the whole command string as the page sent it.
std::string not_allowed_message(std::string_view command);  // "Command {} not allowed by ACL"
std::string not_found_message(std::string_view command);    // "Command {} not found"

// One grant of a command: the webviews it covers (by label; empty covers every webview) and whether
// it also covers remote pages (local pages always are).
struct Grant {
  std::vector<std::string> webviews;
  bool remote = false;
};

// The grants of the configuration, fixed before any window opens. Lookups may come from any thread
// that delivers invocations, so they are serialised by a lock held only for the lookup itself.
class PermissionStore {
 public:
  using GrantMap = std::map<std::string, std::vector<Grant>, std::less<>>;

  PermissionStore() = default;  // this program's configuration: no grant at all
  PermissionStore(GrantMap allowed, GrantMap denied, bool app_commands_need_grant);
  PermissionStore(const PermissionStore&) = delete;
  PermissionStore& operator=(const PermissionStore&) = delete;

  struct Lookup {
    bool granted = false;  // an allowing grant matches and no denying grant does
    bool app_commands_need_grant = false;
  };
  Lookup lookup(std::string_view command, std::string_view webview, CallOrigin origin) const;

 private:
  mutable std::mutex mutex_;
  const GrantMap allowed_{};
  const GrantMap denied_{};
  const bool app_commands_need_grant_ = false;
};

// What happens to an invocation that passed the key check.
enum class Route {
  kAppCommand,    // the application's command handler
  kGroupCommand,  // a granted command of a built-in group
  kChannelFetch,  // the channel-data fetch command
  kRefused,       // answered with `refusal`
};

struct Decision {
  Route route = Route::kRefused;
  std::string refusal;  // set for kRefused only
};

Decision check(const PermissionStore& store, CallOrigin origin, std::string_view command,
               std::string_view webview);

}  // namespace permissions
