// The shell's answers when the page cannot be had: its own page and sentences, the retry intervals,
// the limit on reloading a page that keeps dying, and the notice in a reloaded page.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "native/recovery.h"

namespace native {
namespace {

TEST(Recovery, EveryFailureHasItsOwnSentence) {
  std::set<std::string> sentences;
  for (auto kind : {LoadFailureKind::NoNetwork, LoadFailureKind::NameNotFound,
                    LoadFailureKind::Refused, LoadFailureKind::TimedOut,
                    LoadFailureKind::CertificateNotTrusted, LoadFailureKind::Other}) {
    const std::string sentence(failure_sentence(kind));
    EXPECT_TRUE(sentence.ends_with(".")) << sentence;
    sentences.insert(sentence);
  }
  EXPECT_EQ(sentences.size(), 6u);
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
  ShellPage page{"A <title>", "Why & \"how\"", "", "Retry",
                 "https://hub.example/?a=1&b=\"x\"<script>"};
  const std::string html = shell_page_html(page);
  EXPECT_NE(html.find("<title>A &lt;title&gt;</title>"), std::string::npos);
  EXPECT_NE(html.find("Why &amp; &quot;how&quot;"), std::string::npos);
  EXPECT_NE(html.find("href=\"https://hub.example/?a=1&amp;b=&quot;x&quot;&lt;script&gt;\""),
            std::string::npos);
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
  const size_t button = full.find("id=\"action\"");
  const size_t pressed = full.find(">Trying &amp; more</p>");
  ASSERT_NE(pressed, std::string::npos);
  EXPECT_LT(button, pressed);
  EXPECT_NE(full.find("a.button:active ~ .pressed"), std::string::npos);
  EXPECT_TRUE(is_shell_page(kUnreachablePage));
  EXPECT_TRUE(is_shell_page(kStoppedPage));
  EXPECT_FALSE(is_shell_page("shell://localhost/index.html"));
  EXPECT_FALSE(is_shell_page("https://hub.example/__shell/unreachable"));
}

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
  auto t = CrashLimiter::Clock::time_point{} + std::chrono::hours(1);
  EXPECT_EQ(limiter.on_end(t), A::ReloadWithNotice);
  EXPECT_EQ(limiter.on_end(t + std::chrono::seconds(20)), A::ReloadWithNotice);
  EXPECT_EQ(limiter.on_end(t + std::chrono::seconds(40)), A::ShowPage);
  // Spread out over more than a minute, ends are no loop.
  CrashLimiter spread;
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(spread.on_end(t + std::chrono::seconds(31 * i)), A::ReloadWithNotice) << i;
}

TEST(Recovery, TheNoticeScriptCarriesAnyTextSafely) {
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
  int fd = mkstemps(path, 3);
  ASSERT_GE(fd, 0);
  FILE* file = fdopen(fd, "w");
  std::fputs(probe.c_str(), file);
  std::fclose(file);
  FILE* pipe = popen(("node " + std::string(path)).c_str(), "r");
  std::string output;
  char buffer[256];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0);
  std::remove(path);
  EXPECT_EQ(output, "\"It's \\\"done\\\"\\\\ </script> \xE2\x80\xA8 \\n end \"");
}

}  // namespace
}  // namespace native
