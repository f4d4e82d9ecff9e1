/*
 * Pins down how a command sent by a page is let through or refused. classify_origin sorts the
 * page's URL into local or remote against the frontend's URL; that origin, the command's name and
 * the webview's label go with a PermissionStore of grants and denials to check, which answers with
 * a route and, for a refusal, its text. The tests take these stages in turn, first with an empty
 * store and then with a filled one, and end by calling the store's lookup directly from threads
 * that share one const store.
 */
#include "permissions/permissions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

using permissions::CallOrigin;
using permissions::PermissionStore;
using permissions::Route;

// ADD_FAILURE marks the test failed without leaving the function, which a fatal assertion could
// not do in a function that returns a value. The empty Url returned then lets the test run on, so
// failures after this one may only follow from the bad text.
base::Url url(std::string_view text) {
  auto parsed = base::Url::parse(text);
  if (!parsed) ADD_FAILURE() << "test URL does not parse: " << text;
  return parsed.value_or(base::Url{});
}

TEST(CallOrigin, LocalForTheAppSchemeOriginAndTheFrontendsSchemeHostAndPort) {
  const base::Url frontend = url("https://learn.quillmere.com/");
  struct Case {
    std::string source;
    CallOrigin want;
  };
  // The near misses each rule out a looser comparison: evil.quillmere.com a match on the parent
  // domain, learn.quillmere.com.evil.example a match on a prefix, port 8443 and plain http a match
  // on the host alone. User info, path, query and fragment do not count.
  const Case cases[] = {
      {"shell://localhost", CallOrigin::kLocal},
      {"shell://localhost/index.html?x#y", CallOrigin::kLocal},
      {"shell://localhost:8080/", CallOrigin::kLocal},  // the domain is compared, not the port
      {"shell://other/", CallOrigin::kRemote},
      {"shell:localhost", CallOrigin::kRemote},  // no domain at all
      {"http://localhost/", CallOrigin::kRemote},
      {"https://learn.quillmere.com", CallOrigin::kLocal},
      {"https://learn.quillmere.com/any/path?q=1#f", CallOrigin::kLocal},
      {"https://user:pw@learn.quillmere.com/", CallOrigin::kLocal},
      {"https://LEARN.quillmere.com:443/", CallOrigin::kLocal},  // same host, default port elided
      {"https://learn.quillmere.com:8443/", CallOrigin::kRemote},
      {"http://learn.quillmere.com/", CallOrigin::kRemote},
      {"https://evil.quillmere.com/", CallOrigin::kRemote},
      {"https://learn.quillmere.com.evil.example/", CallOrigin::kRemote},
      {"about:blank", CallOrigin::kRemote},
      {"null:", CallOrigin::kRemote},
  };
  for (const Case& c : cases)
    EXPECT_EQ(permissions::classify_origin(url(c.source), frontend), c.want) << c.source;
}

// A data: URL has no host to compare, so even the very same text on both sides gives kRemote. The
// app scheme's answer does not depend on the frontend and stays local.
TEST(CallOrigin, AFrontendThatCannotBeABaseMakesNoPageLocal) {
  const base::Url frontend = url("data:text/html,hub");
  EXPECT_EQ(permissions::classify_origin(url("data:text/html,hub"), frontend), CallOrigin::kRemote);
  EXPECT_EQ(permissions::classify_origin(url("shell://localhost/"), frontend), CallOrigin::kLocal);
}

TEST(CommandKind, GroupCommandsAreAtLeastSevenBytesStartingWithPlugin) {
  // The prefix alone is enough: "plugin:" is exactly seven bytes and names no group, yet it counts
  // as a group command and so is refused without a grant, even for a local page.
  EXPECT_TRUE(permissions::is_group_command("plugin:"));
  EXPECT_TRUE(permissions::is_group_command("plugin:window|inner_size"));
  EXPECT_FALSE(permissions::is_group_command("plugi"));
  EXPECT_FALSE(permissions::is_group_command("Plugin:window|x"));
  EXPECT_FALSE(permissions::is_group_command(""));
  EXPECT_FALSE(permissions::is_group_command("my_command"));
}

// Every row of the outcome table, for a local and a remote page, with this program's (empty) store.
TEST(PermissionCheck, OutcomesWithNoGrants) {
  // No grants, no denials, and the app-command flag off, which is why application commands from a
  // local page pass below without a grant.
  const PermissionStore store;
  struct Case {
    std::string command;
    Route local;
    std::string local_text;
    Route remote;
    std::string remote_text;
  };
  // Names are compared byte for byte. The channel fetch passes from both origins with no grant,
  // but one more letter or another case makes it an ordinary group command, which is refused.
  // "plugi" is two bytes short of the prefix, so it is an application command: routed for the
  // local page, refused for the remote one.
  const Case cases[] = {
      {"plugin:window|inner_size", Route::kRefused,
       "Command plugin:window|inner_size not allowed by ACL", Route::kRefused,
       "Command plugin:window|inner_size not allowed by ACL"},
      {"plugin:no_such_group|nothing", Route::kRefused,
       "Command plugin:no_such_group|nothing not allowed by ACL", Route::kRefused,
       "Command plugin:no_such_group|nothing not allowed by ACL"},
      {"plugin:__SHELL_CHANNEL__|fetch", Route::kChannelFetch, "", Route::kChannelFetch, ""},
      {"plugin:__SHELL_CHANNEL__|fetchx", Route::kRefused,
       "Command plugin:__SHELL_CHANNEL__|fetchx not allowed by ACL", Route::kRefused,
       "Command plugin:__SHELL_CHANNEL__|fetchx not allowed by ACL"},
      {"plugin:__shell_channel__|fetch", Route::kRefused,
       "Command plugin:__shell_channel__|fetch not allowed by ACL", Route::kRefused,
       "Command plugin:__shell_channel__|fetch not allowed by ACL"},
      {"plugin:", Route::kRefused, "Command plugin: not allowed by ACL", Route::kRefused,
       "Command plugin: not allowed by ACL"},
      {"plugi", Route::kAppCommand, "", Route::kRefused, "Command plugi not allowed by ACL"},
      {"greet", Route::kAppCommand, "", Route::kRefused, "Command greet not allowed by ACL"},
      {"", Route::kAppCommand, "", Route::kRefused, "Command  not allowed by ACL"},
  };
  for (const Case& c : cases) {
    auto local = permissions::check(store, CallOrigin::kLocal, c.command, "main");
    EXPECT_EQ(local.route, c.local) << c.command;
    // The text must be empty whenever the route is not kRefused, so it is compared in the rows
    // that pass too.
    EXPECT_EQ(local.refusal, c.local_text) << c.command;
    auto remote = permissions::check(store, CallOrigin::kRemote, c.command, "main");
    EXPECT_EQ(remote.route, c.remote) << c.command;
    EXPECT_EQ(remote.refusal, c.remote_text) << c.command;
  }
  // check is given no list of handlers, so a routed application command may still have none. That
  // outcome has its own wording, distinct from a refusal.
  EXPECT_EQ(permissions::not_found_message("greet"), "Command greet not found");
}

// The lookup itself, with grants that this program never configures: a grant covers its webviews
// and (unless marked remote) only local pages; a denial wins; the app-command flag makes
// application commands from local pages need a grant too.
TEST(PermissionCheck, GrantsDenialsAndTheAppCommandFlag) {
  // Each Grant holds webview labels and a remote flag. An empty label list covers every webview;
  // {"main"} covers that one alone.
  PermissionStore::GrantMap allowed;
  allowed["plugin:window|inner_size"] = {permissions::Grant{{"main"}, false}};
  allowed["plugin:window|title"] = {permissions::Grant{{}, true}};
  allowed["greet"] = {permissions::Grant{{}, false}};
  PermissionStore::GrantMap denied;
  // The same command is granted to every webview and denied to "other", so the result for "other"
  // shows which map wins.
  denied["plugin:window|title"] = {permissions::Grant{{"other"}, false}};
  const PermissionStore store(std::move(allowed), std::move(denied), true);

  using permissions::check;
  EXPECT_EQ(check(store, CallOrigin::kLocal, "plugin:window|inner_size", "main").route,
            Route::kGroupCommand);
  // Each of these two checks changes one input of the check above, first the label and then the
  // origin, so each refusal has a single cause.
  EXPECT_EQ(check(store, CallOrigin::kLocal, "plugin:window|inner_size", "other").route,
            Route::kRefused);
  EXPECT_EQ(check(store, CallOrigin::kRemote, "plugin:window|inner_size", "main").route,
            Route::kRefused);
  EXPECT_EQ(check(store, CallOrigin::kRemote, "plugin:window|title", "main").route,
            Route::kGroupCommand);
  EXPECT_EQ(check(store, CallOrigin::kLocal, "plugin:window|title", "other").route,
            Route::kRefused);
  EXPECT_EQ(check(store, CallOrigin::kLocal, "greet", "main").route, Route::kAppCommand);
  // With the flag off this would be routed, as "greet" is from a local page in the table above;
  // here it needs a grant and has none.
  auto ungranted = check(store, CallOrigin::kLocal, "wave", "main");
  EXPECT_EQ(ungranted.route, Route::kRefused);
  EXPECT_EQ(ungranted.refusal, "Command wave not allowed by ACL");
}

// Lookups come from whichever thread delivers an invocation, several at once. Each gets the answer
// for its own question; the test command also runs this under ThreadSanitizer.
TEST(PermissionCheck, LookupsFromSeveralThreadsAtOnce) {
  PermissionStore::GrantMap allowed;
  allowed["plugin:window|title"] = {permissions::Grant{{"main"}, false}};
  allowed["greet"] = {permissions::Grant{{}, true}};
  PermissionStore::GrantMap denied;
  denied["greet"] = {permissions::Grant{{"other"}, false}};
  // Shared by all threads without a lock, so lookup must not write unguarded state, such as a
  // cache filled on first use.
  const PermissionStore store(std::move(allowed), std::move(denied), true);
  struct Case {
    std::string command;
    std::string webview;
    CallOrigin origin;
    bool granted;
  };
  const std::vector<Case> cases = {
      {"plugin:window|title", "main", CallOrigin::kLocal, true},
      {"plugin:window|title", "main", CallOrigin::kRemote, false},
      {"plugin:window|title", "other", CallOrigin::kLocal, false},
      {"greet", "main", CallOrigin::kRemote, true},
      {"greet", "other", CallOrigin::kLocal, false},
      {"wave", "main", CallOrigin::kLocal, false},
  };

  constexpr int kThreads = 4;
  constexpr size_t kLookups = 5000;
  std::latch start(kThreads);
  // The threads only count mismatches; the single assertion comes after the joins.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();  // all of them look up at once
      for (size_t i = 0; i < kLookups; ++i) {
        // The offset makes the threads ask different questions at the same step: at i = 0, threads
        // 0 to 3 take rows 0 to 3. An answer mixed up between threads then shows as a mismatch.
        const Case& c = cases[(i + static_cast<size_t>(t)) % cases.size()];
        const auto got = store.lookup(c.command, c.webview, c.origin);
        if (got.granted != c.granted || !got.app_commands_need_grant) ++wrong;
      }
    });
  // The threads hold references to the locals above, so they must end before the function returns
  // and before the count is read.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
