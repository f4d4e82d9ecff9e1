// Semantic versions, the one-shot callable and the fatal reporter.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "base/fatal.h"
#include "base/one_shot.h"
#include "base/semver.h"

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
