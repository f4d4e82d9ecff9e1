/*
 * Decides whether a command sent by a webview may run, and by which route. A caller first turns
 * the sender's URL into an origin with classify_origin, then passes it to check along with the
 * command and webview names. check takes one locked snapshot from the PermissionStore and applies
 * its rules in a fixed order, where the first match wins. Grants are kept per command and narrowed
 * by webview and origin.
 */
#include "permissions/permissions.h"

#include <algorithm>
#include <utility>

namespace permissions {
namespace {

constexpr std::string_view kAppSchemeName = "shell";
constexpr std::string_view kAppSchemeDomain = "localhost";

// The URL's domain: its host when that is a name, absent for no host, an empty host or an IP
// address.
std::optional<std::string_view> domain_of(const base::Url& url) {
  if (!url.has_host() || url.host().empty()) return std::nullopt;
  std::string_view host = url.host();
  if (host.front() == '[') return std::nullopt;  // IPv6
  // Other schemes, such as the app's own, skip this test, so an all-digit host there still counts
  // as a name.
  if (url.is_special()) {
    // A special URL's host that ends in a number was parsed as an IPv4 address.
    size_t dot = host.rfind('.');
    std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (!last.empty() &&
        std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
  }
  return host;
}

bool grant_matches(const Grant& grant, std::string_view webview, CallOrigin origin) {
  if (origin == CallOrigin::kRemote && !grant.remote) return false;
  // An empty webview list means the grant covers every webview.
  return grant.webviews.empty() ||
         std::find(grant.webviews.begin(), grant.webviews.end(), webview) != grant.webviews.end();
}

bool any_matches(const PermissionStore::GrantMap& map, std::string_view command,
                 std::string_view webview, CallOrigin origin) {
  auto it = map.find(command);
  if (it == map.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const Grant& g) { return grant_matches(g, webview, origin); });
}

std::string fill(std::string_view before, std::string_view command, std::string_view after) {
  std::string out;
  out.reserve(before.size() + command.size() + after.size());
  out.append(before).append(command).append(after);
  return out;
}

}  // namespace

CallOrigin classify_origin(const base::Url& source, const base::Url& frontend_base) {
  if (source.scheme() == kAppSchemeName && domain_of(source) == std::optional(kAppSchemeDomain))
    return CallOrigin::kLocal;
  // Hosts are compared as they stand, so a frontend served from an IP address can match here. A
  // base URL that cannot be a base is excluded, since two host-less URLs would otherwise match on
  // scheme alone.
  if (!frontend_base.cannot_be_a_base() && source.scheme() == frontend_base.scheme() &&
      source.has_host() == frontend_base.has_host() && source.host() == frontend_base.host() &&
      source.port() == frontend_base.port())
    return CallOrigin::kLocal;
  return CallOrigin::kRemote;
}

// An unknown source gets the stricter origin.
CallOrigin classify_origin(const std::optional<base::Url>& source, const base::Url& frontend_base) {
  return source ? classify_origin(*source, frontend_base) : CallOrigin::kRemote;
}

bool is_group_command(std::string_view command) {
  return command.size() >= kGroupPrefix.size() && command.starts_with(kGroupPrefix);
}

std::string not_allowed_message(std::string_view command) {
  return fill("Command ", command, " not allowed by ACL");
}

std::string not_found_message(std::string_view command) {
  return fill("Command ", command, " not found");
}

PermissionStore::PermissionStore(GrantMap allowed, GrantMap denied, bool app_commands_need_grant)
    : allowed_(std::move(allowed)),
      denied_(std::move(denied)),
      app_commands_need_grant_(app_commands_need_grant) {}

PermissionStore::Lookup PermissionStore::lookup(std::string_view command, std::string_view webview,
                                                CallOrigin origin) const {
  // Held across both maps and the flag, so the result describes a single state of the store.
  std::lock_guard lock(mutex_);
  Lookup out;
  // A matching denial overrides any matching grant.
  out.granted = any_matches(allowed_, command, webview, origin) &&
                !any_matches(denied_, command, webview, origin);
  out.app_commands_need_grant = app_commands_need_grant_;
  return out;
}

Decision check(const PermissionStore& store, CallOrigin origin, std::string_view command,
               std::string_view webview) {
  const PermissionStore::Lookup grant = store.lookup(command, webview, origin);
  const bool group = is_group_command(command);
  // Group commands never take this shortcut; even local ones go on to the checks below.
  if (origin == CallOrigin::kLocal && !grant.app_commands_need_grant && !group)
    return {Route::kAppCommand, {}};
  // Tested before the grant, so this command is never refused.
  if (command == kChannelFetchCommand) return {Route::kChannelFetch, {}};
  if (grant.granted) return {group ? Route::kGroupCommand : Route::kAppCommand, {}};
  return {Route::kRefused, not_allowed_message(command)};
}

}  // namespace permissions
