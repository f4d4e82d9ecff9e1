// The shell's answers when the page cannot be had: its own page and sentences, the retry intervals,
// the limit on reloading a page that keeps dying, the notice in a reloaded page, and one webview's
// recovery as a table of event sequences and the actions they must bring.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "native/recovery.h"

namespace native {
namespace {

TEST(Recovery, EveryFailureHasItsOwnSentence) {
  // A set drops duplicates, so its size equals the number of kinds only if no two kinds share a
  // sentence.
  std::set<std::string> sentences;
  for (auto kind : {LoadFailureKind::NoNetwork, LoadFailureKind::NameNotFound,
                    LoadFailureKind::Refused, LoadFailureKind::TimedOut,
                    LoadFailureKind::CertificateNotTrusted, LoadFailureKind::Other}) {
    const std::string sentence(failure_sentence(kind));
    EXPECT_TRUE(sentence.ends_with(".")) << sentence;
    sentences.insert(sentence);
  }
  EXPECT_EQ(sentences.size(), 6u);
  // An interrupted load is not reported to the user, so it has no sentence; the event table below
  // shows that it brings no action either.
  EXPECT_TRUE(failure_sentence(LoadFailureKind::Interrupted).empty());
  std::set<std::string> ends;
  for (auto kind : {ProcessEndKind::Crashed, ProcessEndKind::OutOfMemory, ProcessEndKind::Ended,
                    ProcessEndKind::Unknown})
    ends.insert(std::string(process_end_sentence(kind)));
  EXPECT_EQ(ends.size(), 4u);
  // Where the engine gives no reason, the sentence names none.
  EXPECT_EQ(process_end_sentence(ProcessEndKind::Unknown), "The page stopped working.");
}

TEST(Recovery, TheShellsPageEscapesWhatItShowsAndRunsNothing) {
  // Markup characters stand in the title, the sentence and the link's target, because each lands
  // in a different place in the HTML: element text, or a quoted attribute where a bare quote would
  // end the value.
  ShellPage page{"A <title>", "Why & \"how\"", "", "Retry",
                 "https://hub.example/?a=1&b=\"x\"<script>"};
  const std::string html = shell_page_html(page);
  EXPECT_NE(html.find("<title>A &lt;title&gt;</title>"), std::string::npos);
  EXPECT_NE(html.find("Why &amp; &quot;how&quot;"), std::string::npos);
  EXPECT_NE(html.find("href=\"https://hub.example/?a=1&amp;b=&quot;x&quot;&lt;script&gt;\""),
            std::string::npos);
  // Covers both the script tag smuggled in through the target and any script of the page's own.
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_NE(html.find("default-src 'none'"), std::string::npos);
  // Without a status or a pressed text, neither is shown; with them, escaped, the pressed text
  // after the button (the style shows it from the button's press on).
  EXPECT_EQ(html.find("id=\"status\""), std::string::npos);
  EXPECT_EQ(html.find("id=\"pressed\""), std::string::npos);
  page.status = "Tried <2>";
  page.pressed = "Trying & more";
  const std::string full = shell_page_html(page);
  EXPECT_NE(full.find(">Tried &lt;2&gt;</p>"), std::string::npos);
  // The style rule uses the ~ combinator, which matches only later siblings, so the pressed text
  // must come after the button or it would never show. The fatal check on pressed matters: npos is
  // the largest size_t, so a missing text would otherwise pass the order check. A missing button
  // fails it by itself.
  const size_t button = full.find("id=\"action\"");
  const size_t pressed = full.find(">Trying &amp; more</p>");
  ASSERT_NE(pressed, std::string::npos);
  EXPECT_LT(button, pressed);
  EXPECT_NE(full.find("a.button:active ~ .pressed"), std::string::npos);
  EXPECT_TRUE(is_shell_page(kUnreachablePage));
  EXPECT_TRUE(is_shell_page(kStoppedPage));
  // Being on the app scheme is not enough, and neither is a shell-like path on another site.
  EXPECT_FALSE(is_shell_page("shell://localhost/index.html"));
  EXPECT_FALSE(is_shell_page("https://hub.example/__shell/unreachable"));
}

// The wait doubles from 2 s, and the sixth value, which would be 64, is held at 60. After a reset
// the series starts again at 2.
TEST(Recovery, RetriesWaitLongerEachTimeUpToAMinute) {
  RetrySchedule schedule;
  std::vector<long> seconds;
  for (int i = 0; i < 8; ++i)
    seconds.push_back(std::chrono::duration_cast<std::chrono::seconds>(schedule.next()).count());
  EXPECT_EQ(seconds, (std::vector<long>{2, 4, 8, 16, 32, 60, 60, 60}));
  schedule.reset();
  EXPECT_EQ(schedule.next(), std::chrono::seconds(2));
}

TEST(Recovery, APageThatKeepsDyingIsNotReloadedInALoop) {
  using A = CrashLimiter::Action;
  CrashLimiter limiter;
  // Times are made up and passed in, so the test neither sleeps nor reads a clock.
  auto t = CrashLimiter::Clock::time_point{} + std::chrono::hours(1);
  EXPECT_EQ(limiter.on_end(t), A::ReloadWithNotice);
  EXPECT_EQ(limiter.on_end(t + std::chrono::seconds(20)), A::ReloadWithNotice);
  // The third end within a minute, 40 s after the first, is the one that stops the reloading.
  EXPECT_EQ(limiter.on_end(t + std::chrono::seconds(40)), A::ShowPage);
  // Spread out over more than a minute, ends are no loop.
  CrashLimiter spread;
  // At 31 s apart, the third end comes 62 s after the first, so no minute holds more than two and
  // the limit is never reached, however many follow.
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(spread.on_end(t + std::chrono::seconds(31 * i)), A::ReloadWithNotice) << i;
}

TEST(Recovery, TheNoticeScriptCarriesAnyTextSafely) {
  // Both kinds of quote, a backslash, a closing script tag, U+2028 as UTF-8 bytes and a newline:
  // each could end or break a string literal or the script around it if copied in unescaped.
  const std::string text = "It's \"done\"\\ </script> \xE2\x80\xA8 \n end";
  const std::string script = reload_notice_script(text);
  EXPECT_EQ(script.find("</script>"), std::string::npos);
  EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
  // The script parses, and the text it would show is the text given.
  if (std::system("node --version >/dev/null 2>&1") != 0)
    FAIL() << "node is needed to run the page scripts (scripts/setup.sh installs it)";
  const std::string probe =
      "var shown;\n"
      "var document = { createElement: function () { return {\n"
      "  style: {}, setAttribute: function () {}, appendChild: function () {},\n"
      "  attachShadow: function () { return { appendChild: function () {} }; },\n"
      "  set textContent(t) { if (shown === undefined) shown = t; } }; },\n"
      "  body: { appendChild: function () {} } };\n"
      "var setTimeout = function () {};\n" +
      script + "process.stdout.write(JSON.stringify(shown));\n";
  char path[] = "/tmp/notice-XXXXXX.js";
  // The 3 is the length of the ".js" suffix that mkstemps must leave in place after the random
  // characters.
  int fd = mkstemps(path, 3);
  ASSERT_GE(fd, 0);
  // fdopen takes over the descriptor, so the fclose below closes it as well; it also flushes the
  // program to disk before node reads it.
  FILE* file = fdopen(fd, "w");
  std::fputs(probe.c_str(), file);
  std::fclose(file);
  FILE* pipe = popen(("node " + std::string(path)).c_str(), "r");
  std::string output;
  char buffer[256];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  // A zero status means node parsed and ran the whole program; a syntax error in the notice script
  // would end it with another one.
  EXPECT_EQ(pclose(pipe), 0);
  std::remove(path);
  // JSON.stringify escapes the quotes, the backslash and the newline but leaves U+2028 as it is.
  // The blank before the closing quote is added by the script and is not part of the text.
  EXPECT_EQ(output, "\"It's \\\"done\\\"\\\\ </script> \xE2\x80\xA8 \\n end \"");
}

// ---- One webview's recovery
// ----------------------------------------------------------------------

constexpr const char* kHub = "https://learn.example.test/";
// A page below the hub, so that the sequences can tell reloading the page that failed from falling
// back to the hub.
constexpr const char* kCourse = "https://learn.example.test/course/7";

// The events of a webview, as its owner reports them.
struct Failed {
  LoadFailureKind kind;
  std::string url;
};
struct Finished {
  std::string url;
};
// at_seconds counts from a fixed start that apply adds, so only the gaps between ends matter.
struct Ended {
  ProcessEndKind kind;
  int at_seconds = 0;
};
struct Network {
  bool available;
};
// The number handed out with StartRetryTimer. A timer that fires with an older number is stale and
// must bring no action.
struct Timer {
  std::uint64_t generation;
};
struct PageAsked {
  std::string url;
};
using Event = std::variant<Failed, Finished, Ended, Network, Timer, PageAsked>;

// An empty action list is an expectation too: the event must bring nothing.
struct Step {
  Event event;
  std::vector<std::string> actions;  // what the recovery asks for, described as below
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

// Actions are compared as text, so that a failed step prints readable lists. These helpers write
// the expected side, and describe uses load and timer for the actual side, which keeps the two
// formats the same.
std::string load(std::string_view url) {
  return "load " + std::string(url);
}
std::string timer(int seconds, int generation) {
  return "timer " + std::to_string(seconds) + "s #" + std::to_string(generation);
}
std::string notice(std::string_view sentence) {
  return "script " + reload_notice_script(sentence);
}
// The four parts are always joined, so an absent status still leaves its separator at the end.
std::string page(std::string_view title, std::string_view sentence, std::string_view target,
                 std::string_view status = "") {
  return "page " + std::string(title) + " | " + std::string(sentence) + " | " +
         std::string(target) + " | " + std::string(status);
}

std::string describe(const RecoveryAction& action) {
  if (auto* l = std::get_if<LoadUrl>(&action)) return load(l->url);
  if (auto* e = std::get_if<EvaluateScript>(&action)) return "script " + e->script;
  const auto& t = std::get<StartRetryTimer>(action);
  const auto ms = t.delay.count();
  // A delay that is not a whole number of seconds is written in milliseconds and so matches no
  // expected timer: 2500 ms becomes "timer 2500ms" instead of being cut to 2 s.
  return ms % 1000 == 0 ? timer(static_cast<int>(ms / 1000), static_cast<int>(t.generation))
                        : "timer " + std::to_string(ms) + "ms";
}

// Feeds one event to the recovery and returns what came of it as text. The variant holds a single
// alternative, so just one of the branches below runs.
std::vector<std::string> apply(PageRecovery& recovery, const Event& event) {
  const auto start = PageRecovery::Clock::time_point{} + std::chrono::hours(1);
  RecoveryActions actions;
  if (auto* e = std::get_if<Failed>(&event)) actions = recovery.on_load_failed({e->kind, e->url});
  if (auto* e = std::get_if<Finished>(&event)) actions = recovery.on_load_finished(e->url);
  if (auto* e = std::get_if<Ended>(&event))
    actions = recovery.on_process_ended(e->kind, start + std::chrono::seconds(e->at_seconds));
  if (auto* e = std::get_if<Network>(&event)) actions = recovery.on_network_changed(e->available);
  if (auto* e = std::get_if<Timer>(&event)) actions = recovery.on_timer(e->generation);
  std::vector<std::string> described;
  for (const auto& action : actions) described.push_back(describe(action));
  // A page request brings a page to serve rather than actions. If the recovery has none for that
  // URL, the list stays empty.
  if (auto* e = std::get_if<PageAsked>(&event)) {
    if (auto served = recovery.on_page_request(e->url)) {
      const ShellPage& p = served->page;
      described.push_back(page(p.title, p.sentence, p.target, p.status));
    }
  }
  return described;
}

// Held as std::string so that the table can append to them, as with the query and fragment of the
// retried page.
const std::string kUnreachable(kUnreachablePage);
const std::string kStopped(kStoppedPage);
const std::string kCrashed(process_end_sentence(ProcessEndKind::Crashed));
const std::string kRefused(failure_sentence(LoadFailureKind::Refused));
const std::string kTimedOut(failure_sentence(LoadFailureKind::TimedOut));

TEST(PageRecovery, EventSequencesAndTheActionsTheyBring) {
  // Steps within a case build on each other. In the unreachable hub case, failures start timers 1,
  // 2 and 3 at 2, 4 and 8 s. Loading the hub resets the interval and the count of tries but also
  // uses up a number, so the next failure gives timer 5 at 2 s, and timer 3 can never be taken for
  // a current one. In the crash case, loading the stopped page does not use up the notice still
  // owed; the next load of the course does.
  const std::vector<Case> cases = {
      {"nothing to recover: interrupted loads and the shell's own pages are no failure",
       {{Failed{LoadFailureKind::Interrupted, kHub}, {}},
        {Failed{LoadFailureKind::Refused, kUnreachable}, {}},
        {Finished{kUnreachable}, {}},
        {Network{true}, {}},
        {Timer{0}, {}},
        {PageAsked{"shell://localhost/index.html"}, {}},
        {PageAsked{kUnreachable},
         {page("The hub cannot be reached", "The server could not be reached.", kHub)}}}},
      {"an unreachable hub: the shell's page, retries at growing intervals, tries counted",
       {{Failed{LoadFailureKind::Refused, kHub}, {timer(2, 1), load(kUnreachable)}},
        {Finished{kUnreachable}, {}},
        {PageAsked{kUnreachable + "?from=retry#top"},
         {page("The hub cannot be reached", kRefused, kHub)}},
        {Timer{1}, {load(kHub)}},
        {Failed{LoadFailureKind::TimedOut, kHub}, {timer(4, 2), load(kUnreachable)}},
        {PageAsked{kUnreachable},
         {page("The hub cannot be reached", kTimedOut, kHub,
               "Tried again 1 time so far, without an answer.")}},
        {Timer{1}, {}},  // from before the last try
        {Timer{2}, {load(kHub)}},
        {Failed{LoadFailureKind::TimedOut, kHub}, {timer(8, 3), load(kUnreachable)}},
        {PageAsked{kUnreachable},
         {page("The hub cannot be reached", kTimedOut, kHub,
               "Tried again 2 times so far, without an answer.")}},
        {Finished{kHub}, {}},
        {Timer{3}, {}},  // the hub loaded meanwhile
        // A new failure starts over: the first interval, and no tries yet.
        {Failed{LoadFailureKind::Refused, kHub}, {timer(2, 5), load(kUnreachable)}},
        {PageAsked{kUnreachable}, {page("The hub cannot be reached", kRefused, kHub)}}}},
      {"the network coming back tries at once, and the timer waiting is moot",
       {{Failed{LoadFailureKind::NoNetwork, kCourse}, {timer(2, 1), load(kUnreachable)}},
        {Network{false}, {}},
        {Network{true}, {load(kCourse)}},
        {Timer{1}, {}},
        {Network{true}, {load(kCourse)}},
        {Finished{kCourse}, {}},
        {Network{true}, {}}}},
      {"another site's page, and a failed page that is no web page",
       {{Failed{LoadFailureKind::NameNotFound, "https://elsewhere.example/x"},
         {timer(2, 1), load(kUnreachable)}},
        {PageAsked{kUnreachable},
         {page("This page cannot be reached", "The server's name could not be found.",
               "https://elsewhere.example/x")}},
        {Failed{LoadFailureKind::Other, "ftp://files.example/a"},
         {timer(4, 2), load(kUnreachable)}},
        {PageAsked{kUnreachable},
         {page("The hub cannot be reached", "The server could not be reached.", kHub)}}}},
      {"a page whose process ends is reloaded with a notice; one that keeps ending is not",
       {{Finished{kCourse}, {}},
        {Ended{ProcessEndKind::Crashed, 0}, {load(kCourse)}},
        {Finished{kCourse}, {notice(kCrashed + " It was loaded again.")}},
        {Finished{kCourse}, {}},  // told once
        {Ended{ProcessEndKind::OutOfMemory, 20}, {load(kCourse)}},
        {Ended{ProcessEndKind::Crashed, 40}, {load(kStopped)}},
        {PageAsked{kStopped}, {page("The page stopped working", kCrashed, kCourse)}},
        {Finished{kStopped}, {}},
        // The user's Reload: the page loads, and with it the notice still owed.
        {Finished{kCourse},
         {notice(std::string(process_end_sentence(ProcessEndKind::OutOfMemory)) +
                 " It was loaded again.")}}}},
      {"ends spread over more than a minute are no loop; before any load, the hub is loaded",
       {{Ended{ProcessEndKind::Ended, 0}, {load(kHub)}},
        {Ended{ProcessEndKind::Unknown, 31}, {load(kHub)}},
        {Ended{ProcessEndKind::Crashed, 62}, {load(kHub)}},
        {Ended{ProcessEndKind::Crashed, 93}, {load(kHub)}},
        {PageAsked{kStopped}, {page("The page stopped working", kCrashed, kHub)}}}},
      {"the stopped page sends a page that is no web page to the hub",
       {{Finished{"about:blank"}, {}},
        {Ended{ProcessEndKind::Unknown, 0}, {load("about:blank")}},
        {Ended{ProcessEndKind::Unknown, 1}, {load("about:blank")}},
        {Ended{ProcessEndKind::Unknown, 2}, {load(kStopped)}},
        {PageAsked{kStopped},
         {page("The page stopped working", "The page stopped working.", kHub)}}}},
  };
  for (const Case& c : cases) {
    // A fresh recovery for each case, so timer numbers start at 1 again and no failures or ends
    // carry over. A failed step does not stop the case, so later mismatches may follow from the
    // first.
    PageRecovery recovery(kHub);
    for (size_t i = 0; i < c.steps.size(); ++i)
      EXPECT_EQ(apply(recovery, c.steps[i].event), c.steps[i].actions) << c.name << ", step " << i;
  }
}

// What the scheme serves for the shell's page: the page's HTML as a UTF-8 document, with the texts
// the webview's owner never writes itself.
TEST(PageRecovery, TheServedPageIsTheShellsHtml) {
  // The failure comes first because the retry page takes its sentence and target from the last one
  // recorded.
  PageRecovery recovery(kHub);
  (void)recovery.on_load_failed({LoadFailureKind::Refused, kHub});
  auto served = recovery.on_page_request(kUnreachable);
  // Fatal, because the lines below dereference the result.
  ASSERT_TRUE(served);
  const base::http::Response response = served->response();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.headers.get("content-type"), "text/html; charset=utf-8");
  const std::string body(response.body.begin(), response.body.end());
  // Compares the bytes served with the renderer's output, so the response must add and change
  // nothing.
  EXPECT_EQ(body, shell_page_html(served->page));
  EXPECT_NE(body.find("It is tried again by itself, and at once when the network comes back."),
            std::string::npos);
  // The button is a plain link to the page that failed, which is how it works on a page without
  // scripts.
  EXPECT_NE(body.find("href=\"https://learn.example.test/\">Retry</a>"), std::string::npos);
  EXPECT_NE(body.find("Trying again\u2026"), std::string::npos);
  (void)recovery.on_process_ended(ProcessEndKind::Crashed, {});
  (void)recovery.on_process_ended(ProcessEndKind::Crashed, {});
  (void)recovery.on_process_ended(ProcessEndKind::Crashed, {});
  // The three ends above carry the same default time, so they fall within one minute and the third
  // reaches the limit. The stopped page then has its own explanation, button and pressed text,
  // unlike those of the unreachable page.
  const std::string stopped = shell_page_html(recovery.on_page_request(kStopped)->page);
  EXPECT_NE(stopped.find("It stopped again and again, so it was not loaded again by itself."),
            std::string::npos);
  EXPECT_NE(stopped.find(">Reload</a>"), std::string::npos);
  EXPECT_NE(stopped.find("Loading again\u2026"), std::string::npos);
}

}  // namespace
}  // namespace native
