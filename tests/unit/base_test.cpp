// Semantic versions, the one-shot callable, the request body buffer and the fatal reporter.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/body_buffer.h"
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

// The same rules for a callable kept inside the OneShot and for one too large for it.
template <std::size_t Padding>
void check_one_shot_of_size() {
  SCOPED_TRACE(Padding);
  std::array<char, Padding> padding{};
  auto tracker = std::make_shared<int>(0);
  std::weak_ptr<int> weak = tracker;
  int calls = 0;
  base::OneShot<std::unique_ptr<int>> shot(
      [t = std::move(tracker), owned = std::make_unique<int>(5), padding,
       &calls](std::unique_ptr<int> v) { calls += *v + *owned + padding[0]; });
  base::OneShot<std::unique_ptr<int>> other([](std::unique_ptr<int>) {});
  other = std::move(shot);  // the callable it held is dropped, this one moved in
  EXPECT_FALSE(shot);
  ASSERT_TRUE(other);
  other(std::make_unique<int>(2));
  other(std::make_unique<int>(3));  // ignored
  EXPECT_EQ(calls, 7);
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(other);
}

TEST(OneShot, KeepsItsRulesForSmallAndLargeCallables) {
  check_one_shot_of_size<1>();
  check_one_shot_of_size<512>();
}

TEST(OneShot, TheCallableMayDropWhatHoldsIt) {
  // An answer that ends the request holding it: the OneShot is gone while its callable runs.
  auto holder = std::make_unique<base::OneShot<int>>();
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> weak = alive;
  int seen = 0;
  *holder = base::OneShot<int>([&holder, &seen, a = std::move(alive)](int v) {
    (*holder)(v + 1);  // a second call from inside does nothing
    holder.reset();
    seen = v + *a;
  });
  (*holder)(4);
  EXPECT_EQ(holder, nullptr);
  EXPECT_EQ(seen, 4);
  EXPECT_TRUE(weak.expired());
}

TEST(OneShot, EmptyCallablesAndThrowingOnes) {
  EXPECT_FALSE(base::OneShot<int>(std::function<void(int)>()));
  EXPECT_FALSE(base::OneShot<int>(static_cast<void (*)(int)>(nullptr)));
  base::OneShot<int> none;
  none(1);  // nothing to run

  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> weak = alive;
  base::OneShot<int> throws([a = std::move(alive)](int) { throw std::runtime_error("no"); });
  EXPECT_THROW(throws(1), std::runtime_error);
  EXPECT_FALSE(throws);
  EXPECT_TRUE(weak.expired());
}

// Bytes 0, 1, 2, ... from `from` on, as a stream would hand them over.
std::vector<std::uint8_t> counted_bytes(std::size_t from, std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((from + i) * 7 + 1);
  return bytes;
}

TEST(BodyBuffer, KeepsTheLimitWhateverTheReads) {
  using State = base::http::BodyBuffer::State;
  static constexpr std::size_t kMiB = 1024 * 1024;
  struct Case {
    const char* name;
    std::size_t limit;
    std::optional<std::size_t> announced;
    std::vector<std::size_t> reads;  // bytes each read hands over, then the stream ends
    State expected;
  } cases[] = {
      {"empty", 10, std::nullopt, {}, State::kDone},
      {"exactly the limit", 10, std::nullopt, {4, 6}, State::kDone},
      {"one byte over", 10, std::nullopt, {4, 6, 1}, State::kTooLong},
      {"over in one read", 10, std::nullopt, {25}, State::kTooLong},
      {"a zero limit takes only nothing", 0, std::nullopt, {}, State::kDone},
      {"a zero limit refuses one byte", 0, std::nullopt, {1}, State::kTooLong},
      {"announced at the limit", 10, 10, {10}, State::kDone},
      {"announced over the limit, refused unread", 10, 11, {}, State::kTooLong},
      {"announced short of what comes: the bytes count", 10, 3, {3, 5}, State::kDone},
      {"announced short, then over the limit", 10, 3, {3, 8}, State::kTooLong},
      {"many chunks up to the limit", 16 * kMiB, std::nullopt, std::vector<std::size_t>(16, kMiB),
       State::kDone},
      {"many chunks, one byte over", 16 * kMiB, std::nullopt,
       [] {
         std::vector<std::size_t> reads(16, kMiB);
         reads.push_back(1);
         return reads;
       }(),
       State::kTooLong},
  };
  for (const Case& c : cases) {
    base::http::BodyBuffer buffer(c.limit, c.announced);
    std::size_t sent = 0;
    for (std::size_t n : c.reads) {
      buffer.append(counted_bytes(sent, n));
      sent += n;
    }
    EXPECT_EQ(buffer.end(), c.expected) << c.name;
    EXPECT_TRUE(buffer.room().empty()) << c.name;
    base::http::Bytes body = buffer.take();
    if (c.expected == State::kDone)
      EXPECT_EQ(body, counted_bytes(0, sent)) << c.name;
    else
      EXPECT_TRUE(body.empty()) << c.name;
  }
}

// Reads that fill the room they are given: the chunks grow by the stated rule, and the last one
// reaches exactly one byte past the limit.
TEST(BodyBuffer, GrowsItsChunksByDoublingUpToTheLargest) {
  using base::http::BodyBuffer;
  constexpr std::size_t kLimit = 10 * 1024 * 1024;
  BodyBuffer buffer(kLimit);
  std::vector<std::size_t> rooms;
  std::size_t total = 0;
  while (buffer.state() == BodyBuffer::State::kMore) {
    std::span<std::uint8_t> room = buffer.room();
    ASSERT_FALSE(room.empty());
    rooms.push_back(room.size());
    total += room.size();
    buffer.wrote(room.size());
  }
  EXPECT_EQ(buffer.state(), BodyBuffer::State::kTooLong);
  EXPECT_EQ(total, kLimit + 1);
  const std::size_t k = 1024;
  // 64 + 128 + ... + 2048 KiB, then 4 MiB until the limit's reach.
  std::vector<std::size_t> expected = {
      64 * k,   128 * k,  256 * k,  512 * k,
      1024 * k, 2048 * k, 4096 * k, kLimit + 1 - (64 + 128 + 256 + 512 + 1024 + 2048 + 4096) * k};
  EXPECT_EQ(rooms, expected);

  // A short read leaves the rest of the chunk as the next room.
  BodyBuffer partial(100, std::nullopt, 8);
  EXPECT_EQ(partial.room().size(), 8u);
  partial.wrote(3);
  EXPECT_EQ(partial.room().size(), 5u);
  partial.wrote(5);
  EXPECT_EQ(partial.room().size(), 16u);

  // An announced length is read into one chunk with room for the read that finds the end.
  BodyBuffer announced(kLimit, 5000);
  EXPECT_EQ(announced.room().size(), 5001u);
  EXPECT_EQ(announced.append(counted_bytes(0, 5000)), BodyBuffer::State::kMore);
  EXPECT_EQ(announced.end(), BodyBuffer::State::kDone);
  EXPECT_EQ(announced.take(), counted_bytes(0, 5000));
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
