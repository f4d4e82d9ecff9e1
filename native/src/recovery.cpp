/*
 * Decides what a webview does when its page fails to load or its process ends, and writes the
 * pages and the notice the user then sees. PageRecovery performs nothing itself: each event
 * returns a list of actions for the caller to carry out, and the state it keeps links one event to
 * the next. A failed load is remembered, shown as a page of the shell and tried again on a timer
 * or when the network returns, until a real page finishes loading. An ended process leads to a
 * reload with a notice, or to a page with a button when CrashLimiter counts too many ends. The
 * shell's own pages are answered from that same state in on_page_request.
 */
#include "native/recovery.h"

#include <algorithm>
#include <utility>

#include "base/url.h"

namespace native {
namespace {

// Both quote characters are covered as well, so the result fits inside a quoted attribute, as the
// button's href needs, and not just between tags.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// A JavaScript string literal: JSON's escapes, plus the line separators JavaScript would break at
// and "<" so that the text cannot close a script element.
std::string js_string(std::string_view text) {
  std::string out = "\"";
  // Unsigned matters: where char is signed, the bytes of a UTF-8 sequence would be negative, pass
  // the test for c < 0x20 and be escaped as control characters.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '<':
        out += "\\u003c";
        break;
      default:
        if (c < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  // U+2028 and U+2029 end a line inside a JavaScript string literal.
  for (std::string_view separator : {"\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    // The replacement holds no separator, so searching again from the same place moves on and the
    // loop ends.
    for (size_t at = out.find(separator); at != std::string::npos; at = out.find(separator, at))
      out.replace(at, separator.size(), separator == "\xE2\x80\xA8" ? "\\u2028" : "\\u2029");
  }
  return out + "\"";
}

// What the page that could not be had says of the tries since.
std::string tries_status(int tries) {
  // Empty before the first repeated failure; shell_page_html then leaves the status paragraph out.
  if (tries <= 0) return {};
  return "Tried again " + std::to_string(tries) + (tries == 1 ? " time" : " times") +
         " so far, without an answer.";
}

}  // namespace

std::string_view failure_sentence(LoadFailureKind kind) {
  switch (kind) {
    case LoadFailureKind::NoNetwork:
      return "This computer is not connected to a network.";
    case LoadFailureKind::NameNotFound:
      return "The server's name could not be found.";
    case LoadFailureKind::Refused:
      return "The server refused the connection.";
    case LoadFailureKind::TimedOut:
      return "The server took too long to answer.";
    case LoadFailureKind::CertificateNotTrusted:
      return "The server's certificate is not trusted, so the connection would not be safe.";
    case LoadFailureKind::Other:
      return "The server could not be reached.";
    // Has no sentence because on_load_failed drops interrupted loads before they are recorded.
    case LoadFailureKind::Interrupted:
      return {};
  }
  return {};
}

std::string_view process_end_sentence(ProcessEndKind kind) {
  switch (kind) {
    case ProcessEndKind::Crashed:
      return "The page stopped working: its process crashed.";
    case ProcessEndKind::OutOfMemory:
      return "The page stopped working: it used more memory than the system allows.";
    case ProcessEndKind::Ended:
      return "The page stopped working: its process was ended.";
    case ProcessEndKind::Unknown:
      return "The page stopped working.";
  }
  return {};
}

bool is_shell_page(std::string_view url) {
  return url.starts_with(kShellPagePrefix);
}

// Every field of the page goes through escape_html, so titles, sentences and the target may hold
// any characters. The hint, status and pressed paragraphs are left out when their text is empty.
std::string shell_page_html(const ShellPage& page) {
  std::string html;
  html += "<!doctype html>\n<html lang=\"en\">\n<meta charset=\"utf-8\">\n";
  // Only the button's navigation: no script runs on this page, and nothing is fetched.
  html +=
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'\">\n";
  html += "<title>" + escape_html(page.title) + "</title>\n";
  html +=
      "<style>\n"
      "  :root { color-scheme: light dark; }\n"
      "  body { margin: 0; min-height: 100vh; display: flex; align-items: center;\n"
      "         justify-content: center; font: 16px/1.5 system-ui, sans-serif; }\n"
      "  main { max-width: 32em; padding: 2em; }\n"
      "  h1 { font-size: 1.4em; margin: 0 0 .5em; }\n"
      "  p { margin: 0 0 1em; }\n"
      "  .hint { opacity: .7; }\n"
      "  a.button { display: inline-block; padding: .5em 1.4em; border-radius: .4em;\n"
      "             background: #2f6f9f; color: #fff; text-decoration: none; }\n"
      "  a.button:focus { outline: 3px solid #8fc1e8; }\n"
      // The page runs no script: what the button's press shows is kept by a transition that
      // waits a day before undoing it (the page is gone long before).
      "  .pressed { visibility: hidden; transition: visibility 0s 86400s; }\n"
      "  a.button:active ~ .pressed { visibility: visible; transition: none; }\n"
      "</style>\n";
  html += "<main>\n<h1>" + escape_html(page.title) + "</h1>\n";
  html += "<p id=\"reason\">" + escape_html(page.sentence) + "</p>\n";
  if (!page.hint.empty()) html += "<p class=\"hint\">" + escape_html(page.hint) + "</p>\n";
  if (!page.status.empty())
    html += "<p class=\"hint\" id=\"status\">" + escape_html(page.status) + "</p>\n";
  html += "<a class=\"button\" id=\"action\" href=\"" + escape_html(page.target) + "\">" +
          escape_html(page.button) + "</a>\n";
  // Must stay after the button and beside it in the same parent: the style rule "a.button:active ~
  // .pressed" matches later siblings only.
  if (!page.pressed.empty())
    html += "<p class=\"pressed\" id=\"pressed\" role=\"status\">" + escape_html(page.pressed) +
            "</p>\n";
  html += "</main>\n";
  return html;
}

// Successive calls give 2, 4, 8, 16 and 32 seconds (2 << 0 to 2 << 4), then 60 for every further
// one, until reset. Capping the step also keeps the shift small however many attempts there were.
std::chrono::milliseconds RetrySchedule::next() {
  const int step = std::min(attempts_, 5);
  ++attempts_;
  if (step == 5) return std::chrono::seconds(60);
  return std::chrono::seconds(2 << step);
}

// A sliding window: ends that are kWindow old or older are dropped first, then this one is
// counted. The end that brings the count to kLimit already shows the page, and the list is not
// emptied then, so another end soon after shows the page again.
CrashLimiter::Action CrashLimiter::on_end(Clock::time_point now) {
  while (!ends_.empty() && now - ends_.front() >= kWindow) ends_.pop_front();
  ends_.push_back(now);
  return static_cast<int>(ends_.size()) >= kLimit ? Action::ShowPage : Action::ReloadWithNotice;
}

// The script is one function called at once, so its variables stay out of the page's globals, and
// the shadow root keeps the page's style rules off the box. The sentence enters as an escaped
// literal and is set as textContent, so it is not read as markup. The notice goes away on OK or
// after 15 seconds.
std::string reload_notice_script(std::string_view sentence) {
  std::string s = "(function () {\n";
  s += "  var text = " + js_string(sentence) + ";\n";
  s += "  var host = document.createElement('div');\n"
       "  host.style.cssText = 'position:fixed;z-index:2147483647;left:50%;top:12px;"
       "transform:translateX(-50%);';\n"
       "  host.id = 'shell-reload-notice';\n"
       "  var root = host.attachShadow({ mode: 'open' });\n"
       "  var box = document.createElement('div');\n"
       "  box.setAttribute('role', 'status');\n"
       "  box.style.cssText = 'font:14px/1.4 system-ui,sans-serif;background:#333;color:#fff;"
       "padding:8px 12px;border-radius:6px;box-shadow:0 2px 8px rgba(0,0,0,.3);';\n"
       "  box.textContent = text + ' ';\n"
       "  var close = document.createElement('button');\n"
       "  close.textContent = 'OK';\n"
       "  close.onclick = function () { host.remove(); };\n"
       "  box.appendChild(close);\n"
       "  root.appendChild(box);\n"
       "  (document.body || document.documentElement).appendChild(host);\n"
       "  setTimeout(function () { host.remove(); }, 15000);\n"
       "})();\n";
  return s;
}

base::http::Response ServePage::response() const {
  base::http::Response response;
  response.headers.set("Content-Type", "text/html; charset=utf-8");
  const std::string html = shell_page_html(page);
  response.body.assign(html.begin(), html.end());
  return response;
}

// last_url_ is copied from the member, as the parameter has been moved from by then; this needs
// page_url_ to be declared before last_url_. Starting with the page's own address gives a process
// that ends before any load has finished something to reload.
PageRecovery::PageRecovery(std::string page_url)
    : page_url_(std::move(page_url)), last_url_(page_url_) {}

RecoveryActions PageRecovery::on_load_failed(const LoadFailure& failure) {
  // Another load, a policy or the user stopped it; or the shell's own page failed, which must not
  // stand in for itself.
  if (failure.kind == LoadFailureKind::Interrupted || is_shell_page(failure.url)) return {};
  // A failed try of the page that could not be had is counted, so its page can say so.
  const int tries =
      unreachable_ && unreachable_->target == failure.url ? unreachable_->tries + 1 : 0;
  unreachable_ = Unreachable{failure.url, failure.kind, tries};
  // The new generation makes any earlier timer stale, so one retry is waiting at a time. The
  // failed address is recorded before the shell's page is loaded, because that page is written
  // from it.
  return {StartRetryTimer{retries_.next(), ++generation_}, LoadUrl{std::string(kUnreachablePage)}};
}

RecoveryActions PageRecovery::on_load_finished(const std::string& url) {
  // The shell's page loading well does not mean that the wanted page is back: clearing the state
  // here would stop the retries.
  if (is_shell_page(url)) return {};
  unreachable_.reset();
  ++generation_;  // any retry still waiting is moot
  retries_.reset();
  last_url_ = url;
  // The notice waits for this point because a script needs the newly loaded page to run in. If the
  // reload fails, it stays pending until a page does load.
  if (!notice_pending_) return {};
  notice_pending_ = false;
  return {EvaluateScript{reload_notice_script(notice_)}};
}

// Reloads the page that last finished loading, not necessarily the one the webview was made for.
// The kind is kept in stopped_ when no reload follows, so that on_page_request can name the cause.
RecoveryActions PageRecovery::on_process_ended(ProcessEndKind kind, Clock::time_point now) {
  switch (crashes_.on_end(now)) {
    case CrashLimiter::Action::ReloadWithNotice:
      notice_ = std::string(process_end_sentence(kind)) + " It was loaded again.";
      notice_pending_ = true;
      return {LoadUrl{last_url_}};
    case CrashLimiter::Action::ShowPage:
      stopped_ = kind;
      return {LoadUrl{std::string(kStoppedPage)}};
  }
  return {};
}

// Does nothing unless a page is recorded as unreachable, so a change of network leaves a working
// page alone.
RecoveryActions PageRecovery::on_network_changed(bool available) {
  if (!available || !unreachable_) return {};
  ++generation_;  // tried now: the timer waiting is moot
  return {LoadUrl{unreachable_->target}};
}

// A timer is not cancelled but outdated: if it was started with generation 3 and a load has since
// finished, generation_ is 4 and the timer does nothing.
RecoveryActions PageRecovery::on_timer(std::uint64_t generation) {
  if (generation != generation_ || !unreachable_) return {};
  return {LoadUrl{unreachable_->target}};
}

// The query and fragment are cut off before comparing. An address that is neither of the shell's
// two pages gives nullopt. The unreachable page can be asked for with no failure recorded; it then
// offers the webview's own page, with the general sentence and no count of tries.
std::optional<ServePage> PageRecovery::on_page_request(std::string_view url) const {
  url = url.substr(0, url.find_first_of("?#"));
  if (url == kUnreachablePage) {
    const std::string target = safe_target(unreachable_ ? unreachable_->target : page_url_);
    return ServePage{
        {is_hub(target) ? "The hub cannot be reached" : "This page cannot be reached",
         std::string(failure_sentence(unreachable_ ? unreachable_->kind : LoadFailureKind::Other)),
         "It is tried again by itself, and at once when the network comes back.", "Retry", target,
         tries_status(unreachable_ ? unreachable_->tries : 0), "Trying again\u2026"}};
  }
  if (url == kStoppedPage) {
    return ServePage{{"The page stopped working",
                      std::string(process_end_sentence(stopped_.value_or(ProcessEndKind::Crashed))),
                      "It stopped again and again, so it was not loaded again by itself.", "Reload",
                      safe_target(last_url_), "", "Loading again\u2026"}};
  }
  return std::nullopt;
}

// Where the shell's page sends the user: the page that failed, if it is a web page; the page the
// webview was made for otherwise.
std::string PageRecovery::safe_target(const std::string& url) const {
  auto parsed = base::Url::parse(url);
  if (parsed && (parsed->scheme() == "https" || parsed->scheme() == "http")) return url;
  return page_url_;
}

// Compares origins, not whole addresses, so another path on the same server still counts; an
// address that does not parse does not.
bool PageRecovery::is_hub(const std::string& url) const {
  auto target = base::Url::parse(url);
  auto hub = base::Url::parse(page_url_);
  return target && hub && target->origin() == hub->origin();
}

}  // namespace native
