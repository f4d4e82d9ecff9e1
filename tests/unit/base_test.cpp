// Semantic versions, the one-shot callable and the fatal reporter.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "base/fatal.h"
#include "base/one_shot.h"
#include "base/semver.h"
#include "base/text.h"

namespace {

TEST(SemVer, Parse) {
  struct Case {
    const char* text;
    bool ok;
    base::SemVer expected;
  } cases[] = {
      {"1.0.0", true, {1, 0, 0, "", ""}},
      {"10.20.30-rc.1+build.5", true, {10, 20, 30, "rc.1", "build.5"}},
      {"1.2.3-0a.alpha", true, {1, 2, 3, "0a.alpha", ""}},
      {"1.0", false, {}},
      {"01.0.0", false, {}},
      {"1.0.0-", false, {}},
      {"1.0.0-01", false, {}},
      {"1.0.0+", false, {}},
      {"1.0.0-a..b", false, {}},
      {"v1.0.0", false, {}},
      {"1.0.0 ", false, {}},
      {"99999999999999999999.0.0", false, {}},
  };
  for (const auto& c : cases) {
    auto v = base::SemVer::parse(c.text);
    EXPECT_EQ(v.has_value(), c.ok) << c.text;
    if (v && c.ok) {
      EXPECT_EQ(*v, c.expected) << c.text;
      EXPECT_EQ(v->to_string(), c.text);
    }
  }
}

// The URL parser and both bridge decoders read bytes through these.
TEST(Text, PercentDecodingAndIllFormedUtf8) {
  EXPECT_EQ(base::percent_decode("plugin%3Awindow%7cx%"), "plugin:window|x%");
  EXPECT_EQ(base::percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(base::hex_digit_value('f'), 15);
  EXPECT_EQ(base::hex_digit_value('G'), -1);
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\x80"
       "b",
       "a" + r + "b"},              // a lone continuation byte
      {"\xC0\xAF", r + r},          // an overlong lead is one byte on its own
      {"\xED\xA0\x80", r + r + r},  // a surrogate: the second byte is out of range
      {"\xE2\x82", r},              // a truncated sequence is one maximal subpart
      {"\xF0\x9F\x98x", r + "x"},
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
  };
  for (const Case& c : cases)
    EXPECT_EQ(base::utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(OneShot, RunsOnceAndReleasesWhenDropped) {
  auto tracker = std::make_shared<int>(0);
  std::weak_ptr<int> weak = tracker;
  int calls = 0;
  {
    base::OneShot<int> shot([t = std::move(tracker), &calls](int v) { calls += v; });
    base::OneShot<int> moved = std::move(shot);
    EXPECT_FALSE(shot);
    moved(2);
    moved(3);  // ignored
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(weak.expired());  // released as soon as it ran
  }
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> weak_held = held;
  {
    base::OneShot<int> dropped([h = std::move(held)](int) {});
  }
  EXPECT_TRUE(weak_held.expired());
}

TEST(FatalDeathTest, ReportNamesThreadLocationAndMessage) {
  EXPECT_DEATH(
      {
        std::thread t([] {
          base::set_current_thread_name("a thread with a long name");
          base::fatal_with("fixed text", "the description");
        });
        t.join();
      },
      "thread 'a thread with a long name' panicked at .*base_test.cpp:[0-9]+:[0-9]+:\n"
      "fixed text: the description");
}

}  // namespace
