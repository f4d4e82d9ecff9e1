// What the shell does when the hub cannot be reached or the page's process goes away: its own page,
// with a clear sentence and a button, retries at growing intervals, and a limit on reloading a page
// that keeps dying. Plain decisions, brought together in PageRecovery: the application reports a
// webview's events to it and carries out the actions it returns, and a backend shows the results.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/http.h"

namespace native {

// ---- Loads that fail --------------------------------------------------------------------------

// Why a page's load failed, as the backend reads the engine's error.
enum class LoadFailureKind {
  NoNetwork,              // the computer has no network
  NameNotFound,           // the host name does not resolve
  Refused,                // nothing answers at the address
  TimedOut,               // the server did not answer in time
  CertificateNotTrusted,  // the server's certificate failed the check
  Other,                  // any other failure of the connection or the server
  Interrupted,            // not a failure: another load, a policy or the user stopped it
};

struct LoadFailure {
  LoadFailureKind kind = LoadFailureKind::Other;
  std::string url;  // the URL whose load failed
};

// The sentence the shell's page gives for a kind (empty for Interrupted).
std::string_view failure_sentence(LoadFailureKind kind);

// How the page's process ended, as the backend reads the engine's report. Unknown where the
// engine tells only that it ended (WebKit on macOS), so that no cause is named that may be wrong.
enum class ProcessEndKind { Crashed, OutOfMemory, Ended, Unknown };

std::string_view process_end_sentence(ProcessEndKind kind);

// ---- The shell's own page ----------------------------------------------------------------------

// The shell's own pages live at this origin and path prefix. The start-up scripts are skipped
// there, so these pages get no bridge.
inline constexpr std::string_view kShellPagePrefix = "shell://localhost/__shell/";
inline constexpr std::string_view kUnreachablePage = "shell://localhost/__shell/unreachable";
inline constexpr std::string_view kStoppedPage = "shell://localhost/__shell/stopped";

bool is_shell_page(std::string_view url);

struct ShellPage {
  std::string title;     // e.g. "The hub cannot be reached"
  std::string sentence;  // what happened, in one sentence
  std::string hint;      // what the shell does about it (may be empty)
  std::string button;    // "Retry" or "Reload"
  std::string target;    // where the button goes
  std::string status;    // how the shell's own tries went so far (may be empty)
  std::string pressed;   // shown from the moment the button is pressed (may be empty)
};

// A self-contained HTML document for `page` (text escaped; no script of the hub's, no network).
std::string shell_page_html(const ShellPage& page);

// ---- Retrying ---------------------------------------------------------------------------------

// Growing intervals between automatic retries: 2, 4, 8, 16, 32 seconds, then every minute.
class RetrySchedule {
 public:
  std::chrono::milliseconds next();
  void reset() { attempts_ = 0; }
  int attempts() const { return attempts_; }

 private:
  int attempts_ = 0;
};

// ---- A page that keeps dying --------------------------------------------------------------------

// After each end of the page's process: reload it (and tell the user), unless it has ended this
// many times within a minute, in which case the shell shows its own page instead of reloading in a
// loop.
class CrashLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kLimit = 3;
  static constexpr std::chrono::seconds kWindow{60};

  enum class Action { ReloadWithNotice, ShowPage };
  Action on_end(Clock::time_point now);

 private:
  std::deque<Clock::time_point> ends_;
};

// The script that tells the user, in the reloaded page, that it was reloaded: a small notice (the
// element `#shell-reload-notice`, its text in a shadow root the page's own styles cannot reach),
// which the user can close and which goes by itself after a while.
std::string reload_notice_script(std::string_view sentence);

// ---- One webview's recovery ----------------------------------------------------------------

// What the recovery asks of the webview's owner, in the order given.
struct LoadUrl {  // load `url` in the webview, as a navigation of its main frame
  std::string url;
  bool operator==(const LoadUrl&) const = default;
};
struct StartRetryTimer {  // after `delay`, report on_timer(generation)
  std::chrono::milliseconds delay{0};
  std::uint64_t generation = 0;
  bool operator==(const StartRetryTimer&) const = default;
};
struct EvaluateScript {  // evaluate `script` in the page the webview shows
  std::string script;
  bool operator==(const EvaluateScript&) const = default;
};
using RecoveryAction = std::variant<LoadUrl, StartRetryTimer, EvaluateScript>;
using RecoveryActions = std::vector<RecoveryAction>;

// The answer to a request for one of the shell's pages: the page as it stands now.
struct ServePage {
  ShellPage page;
  // The page as the application-file scheme answers it: its HTML, as UTF-8.
  base::http::Response response() const;
};

// The recovery of one webview: the page that could not be had and the tries since, the page that
// last loaded, and the ends of the page's process. It takes the webview's events and returns what
// to do about each; it holds every text of the shell's pages and of the reload notice.
//
// A load that fails puts the shell's page in the failed page's place and starts a retry timer at
// the schedule's next interval; the timer, or the network coming back (at once), tries the failed
// page again. Each timer carries a generation: a timer from before a later try, a load that
// finished or the network's return finds a newer generation and does nothing. A page whose process
// ends is loaded again with a notice; one that keeps ending gets the shell's stopped page instead.
class PageRecovery {
 public:
  using Clock = CrashLimiter::Clock;

  // `page_url` is the page the webview was made for: the Retry button's target where the failed
  // page is not a web page, and the first page to load again if the process ends.
  explicit PageRecovery(std::string page_url);

  // The main frame's load failed before anything of it was shown.
  [[nodiscard]] RecoveryActions on_load_failed(const LoadFailure& failure);
  // The main frame finished loading `url`.
  [[nodiscard]] RecoveryActions on_load_finished(const std::string& url);
  // The engine's process behind the page ended at `now`.
  [[nodiscard]] RecoveryActions on_process_ended(ProcessEndKind kind, Clock::time_point now);
  // The system's network came or went.
  [[nodiscard]] RecoveryActions on_network_changed(bool available);
  // A timer started by a StartRetryTimer action went off.
  [[nodiscard]] RecoveryActions on_timer(std::uint64_t generation);
  // A request for `url` (its query and fragment are ignored) on the shell's own scheme: one of the
  // shell's pages, or nullopt for any other URL.
  [[nodiscard]] std::optional<ServePage> on_page_request(std::string_view url) const;

 private:
  struct Unreachable {
    std::string target;
    LoadFailureKind kind = LoadFailureKind::Other;
    int tries = 0;  // tries again that failed too, by itself or by the button
  };

  std::string safe_target(const std::string& url) const;
  bool is_hub(const std::string& url) const;

  const std::string page_url_;
  std::optional<Unreachable> unreachable_;  // while the shell's page stands in for a failed load
  RetrySchedule retries_;
  std::uint64_t generation_ = 0;
  std::string last_url_;  // the last page that loaded
  CrashLimiter crashes_;
  std::optional<ProcessEndKind> stopped_;
  std::string notice_;
  bool notice_pending_ = false;
};

}  // namespace native
