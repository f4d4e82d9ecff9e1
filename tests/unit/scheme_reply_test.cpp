// The one path by which a scheme request's answer reaches the engine: headers made valid, the
// answer brought to the main thread, and an answer to a request the engine stopped dropped, never
// delivered, with what it captured released on the main thread.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

#include "native/scheme.h"
#include "support/fake_backend.h"

namespace {

namespace http = base::http;
using testing_support::FakeBackend;

// Stands for the native request a backend's deliver holds; records on which "thread" it went.
struct NativeRequest {
  FakeBackend* backend;
  std::optional<http::Response>* delivered;
  bool* released_on_main;
  ~NativeRequest() { *released_on_main = backend->is_main_thread(); }
};

struct Task {
  native::SchemeTask task;
  std::optional<http::Response> delivered;
  bool released = false;
  bool released_on_main = false;
  std::weak_ptr<NativeRequest> alive;

  explicit Task(FakeBackend& backend) {
    auto request =
        std::make_shared<NativeRequest>(NativeRequest{&backend, &delivered, &released_on_main});
    alive = request;
    task.scheme = "ipc";
    task.deliver = base::OneShot<http::Response>(
        [request](http::Response response) { *request->delivered = std::move(response); });
  }
};

http::Response answer() {
  http::Response response;
  response.status = 200;
  response.headers.append("Shell-Response", "error");
  response.headers.append("Bad Name", "x");
  response.headers.append("x-list", "a");
  response.headers.append("x-ok", "line\nbreak");
  response.headers.append("X-List", "b");
  return response;
}

TEST(SchemeReply, DeliversOnTheMainThreadWithValidHeaders) {
  FakeBackend backend;
  Task t(backend);
  native::SchemeReply reply = native::make_scheme_reply(t.task, backend);
  reply(answer());
  ASSERT_TRUE(t.delivered);
  EXPECT_EQ(backend.posted, 0);  // on the main thread: at once
  const http::HeaderMap& headers = t.delivered->headers;
  EXPECT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers.get("shell-response"), "error");
  EXPECT_EQ(headers.get("x-list"), "a, b");
  EXPECT_TRUE(t.alive.expired());
}

TEST(SchemeReply, AnAnswerFromAnotherThreadWaitsForTheMainThread) {
  FakeBackend backend;
  Task t(backend);
  native::SchemeReply reply = native::make_scheme_reply(t.task, backend);
  backend.main_thread = false;
  std::thread([&] { reply(answer()); }).join();
  EXPECT_FALSE(t.delivered);
  backend.run_posted();
  ASSERT_TRUE(t.delivered);
  EXPECT_EQ(t.delivered->status, 200);
  EXPECT_TRUE(t.released_on_main);
}

TEST(SchemeReply, AReplyToACancelledRequestIsDroppedAndFreesItsCaptures) {
  // Cancelled before the answer, and cancelled while the answer waits for the main thread.
  for (bool answer_first : {false, true}) {
    FakeBackend backend;
    Task t(backend);
    native::SchemeReply reply = native::make_scheme_reply(t.task, backend);
    backend.main_thread = false;
    if (answer_first) std::thread([&] { reply(answer()); }).join();
    t.task.token.cancel();  // the engine stopped the request
    if (!answer_first) std::thread([&] { reply(answer()); }).join();
    reply = {};
    backend.run_posted();
    EXPECT_FALSE(t.delivered) << answer_first;
    EXPECT_TRUE(t.alive.expired()) << answer_first;
    EXPECT_TRUE(t.released_on_main) << answer_first;
  }
}

TEST(SchemeReply, AReplyDroppedUncalledOnAnotherThreadIsReleasedOnTheMainThread) {
  FakeBackend backend;
  Task t(backend);
  auto reply = std::make_unique<native::SchemeReply>(native::make_scheme_reply(t.task, backend));
  backend.main_thread = false;
  std::thread([&] { reply.reset(); }).join();
  EXPECT_FALSE(t.alive.expired());  // not on that thread
  backend.run_posted();
  EXPECT_TRUE(t.alive.expired());
  EXPECT_TRUE(t.released_on_main);
  EXPECT_FALSE(t.delivered);
}

}  // namespace
