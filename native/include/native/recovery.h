// What the shell does when the hub cannot be reached or the page's process goes away: its own page,
// with a clear sentence and a button, retries at growing intervals, and a limit on reloading a page
// that keeps dying. Plain decisions; the application drives them and a backend shows the results.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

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

// The shell's own pages live at this origin and path prefix. The start-up scripts stand aside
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

}  // namespace native
