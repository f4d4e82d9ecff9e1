/*
 * Checks how requests from a web page are turned into command invocations and how the answers
 * travel back, over two transports: HTTP requests on the ipc scheme and posted JSON messages
 * answered by evaluated scripts. The first tests call the decoders, encoders and JSON checks
 * directly and compare exact texts and positions. The later ones drive a whole pipeline through a
 * fixture whose callbacks append each answer to a list, so that silence shows up as an empty list.
 * Control on both transports runs from key comparison through decoding and the access decision to
 * the command, and several tests pin that order by giving input with more than one fault. The rate
 * limit and the log are tested with a clock that the test moves by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/channel.h"
#include "bridge/ipc_scheme.h"
#include "bridge/json_builder.h"
#include "bridge/json_scan.h"
#include "bridge/pipeline.h"
#include "bridge/post_message.h"
#include "bridge/texts.h"
#include "support/pipeline_fixture.h"

namespace {

namespace http = base::http;
using bridge::InvokeBody;
using bridge::InvokeRequest;
using bridge::InvokeResponse;

using testing_support::kHub;
using testing_support::kKey;
using testing_support::kRemote;

// Copies byte for byte, length included, so a body with NUL bytes or broken UTF-8 compares exactly
// against an expected std::string.
std::string text_of(const http::Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}
// The view carries its own length, so a std::string with a NUL inside is copied whole, while a
// plain literal ends at its first NUL.
http::Bytes bytes_of(std::string_view text) {
  return http::Bytes(text.begin(), text.end());
}

// A request that passes every check of the scheme handler.
http::Request valid_request(std::string uri = "ipc://localhost/plugin%3Awindow%7Cinner_size") {
  http::Request request;
  request.method = "POST";
  request.uri = std::move(uri);
  request.headers.append("Content-Type", "application/json");
  request.headers.append("Origin", std::string(kHub));
  // The callback and error ids differ, so a decoder that swapped the two would be noticed.
  request.headers.append("Shell-Callback", "1");
  request.headers.append("Shell-Error", "2");
  request.headers.append("Shell-Invoke-Key", std::string(kKey));
  request.body = bytes_of("{\"a\":1}");
  return request;
}

void expect_access_control(const http::Response& response) {
  EXPECT_EQ(response.headers.get("access-control-allow-origin"), "*");
  EXPECT_EQ(response.headers.get("access-control-expose-headers"), "Shell-Response");
}

// A transport error: status, plain text, no Shell-Response header.
void expect_text_answer(const http::Response& response, uint16_t status, std::string_view text) {
  EXPECT_EQ(response.status, status);
  EXPECT_EQ(text_of(response.body), text);
  EXPECT_EQ(response.headers.get("content-type"), "text/plain");
  // This absence is what tells a transport error from a failed command: a failed command comes
  // back as status 200 with Shell-Response set to "error".
  EXPECT_FALSE(response.headers.contains("Shell-Response"));
  expect_access_control(response);
}

// Takes the request by value and moves it on, because the decoder consumes it. The error side of
// the result is a finished HTTP response, ready to be sent as it is.
base::Result<InvokeRequest, http::Response> decode(http::Request request, bool exists = true) {
  return bridge::decode_scheme_request(std::move(request), exists, "main");
}

// ---------------------------------------------------------------------------------------------
// The scheme request decoder

TEST(SchemeDecoder, DecodesAValidRequestKeepingEveryHeader) {
  http::Request request = valid_request("ipc://localhost/plugin%3Awindow%7Cinner_size?x=1");
  request.headers.append("X-Extra", "kept");
  auto decoded = decode(std::move(request));
  ASSERT_TRUE(decoded.ok());
  const InvokeRequest& r = decoded.value();
  EXPECT_EQ(r.command, "plugin:window|inner_size");
  EXPECT_EQ(r.callback, 1u);
  EXPECT_EQ(r.error, 2u);
  ASSERT_TRUE(r.origin);
  // An Origin value has no path, but it is kept as a parsed URL, and such a URL prints with the
  // root path, hence the final slash.
  EXPECT_EQ(r.origin->href(), "https://learn.quillmere.com/");
  EXPECT_EQ(r.invoke_key, kKey);
  EXPECT_EQ(r.target, "main");
  ASSERT_TRUE(r.body.is_json());
  EXPECT_EQ(r.body.json(), base::Json({{"a", 1}}));
  // The five headers of valid_request plus X-Extra make six. The ones the decoder interprets, the
  // key among them, are not taken out of the list handed to the command.
  EXPECT_EQ(r.headers.size(), 6u);
  EXPECT_EQ(r.headers.get("x-extra"), "kept");
}

TEST(SchemeDecoder, OptionsIsAnsweredAtOnceWithThePreflightHeaders) {
  // The request has no Origin, key, callback ids or body, and the webview is said not to exist.
  // Each of those would fail a POST, so a 200 here proves that OPTIONS is answered ahead of all
  // the other checks.
  http::Request request;
  request.method = "OPTIONS";
  request.uri = "ipc://localhost/anything";
  auto decoded = decode(std::move(request), /*exists=*/false);
  // The error side does not mean failure here. It means that the answer is complete and that no
  // command is to run.
  ASSERT_FALSE(decoded.ok());
  const http::Response& answer = decoded.error();
  EXPECT_EQ(answer.status, 200);
  EXPECT_TRUE(answer.body.empty());
  EXPECT_EQ(answer.headers.get("access-control-allow-headers"), "*");
  expect_access_control(answer);
}

// Each check, in the order the handler runs them: the request starts with every check failing, and
// each row mends the fault the previous row reported, so the next check's answer must appear.
TEST(SchemeDecoder, RunsEveryCheckInOrder) {
  // The values set here are present but unusable: bytes outside ASCII in the key and the origin, a
  // control character in the callback ids. That lets the table tell "must be a string" apart from
  // "missing", by first spoiling a header, then removing it, then giving it a proper value.
  http::Request request;
  request.method = "GET";
  request.uri = "ipc://localhost/cmd";
  request.headers.append("Content-Type", "no media type");
  request.headers.append("Shell-Invoke-Key", "caf\xc3\xa9");
  request.headers.append("Origin", "caf\xc3\xa9");
  request.headers.append("Shell-Callback", "\x01");
  request.headers.append("Shell-Error", "\x01");
  request.body = bytes_of("{oops");
  bool exists = false;

  // One row of the table: a change to the request, null when there is nothing to mend, and the
  // answer expected afterwards. An empty text marks the row whose answer is the JSON parser's
  // message.
  struct Step {
    std::function<void(http::Request&)> mend_before;
    uint16_t status;
    std::string text;
  };
  // Both helpers return a closure that copies its strings. The parameters are gone by the time the
  // loop runs the closure, so capturing them by reference would leave it dangling.
  auto set = [](std::string name, std::string value) {
    return [=](http::Request& r) { r.headers.set(name, value); };
  };
  auto remove = [](std::string name) { return [=](http::Request& r) { r.headers.remove(name); }; };
  // The rows build on each other and can't be reordered or run alone. The number checks sit at the
  // edges of 32 bits: 4294967296 is refused and 4294967295 is let through. The callback "+17"
  // counts as mended, since the next answer is already about the error header.
  const std::vector<Step> steps = {
      {nullptr, 405, "only POST and OPTIONS are allowed"},
      {[](http::Request& r) { r.method = "POST"; }, 500, "failed to acquire webview reference"},
      {[&](http::Request&) { exists = true; }, 500, "unknown content type"},
      {set("Content-Type", "application/json"), 500,
       "Shell invoke key header value must be a string"},
      {remove("Shell-Invoke-Key"), 500, "missing Shell-Invoke-Key header"},
      {set("Shell-Invoke-Key", std::string(kKey)), 500, "Origin header value must be a string"},
      {remove("Origin"), 500, "missing Origin header"},
      {set("Origin", "not a url"), 500, "Origin header is not a valid URL"},
      {set("Origin", std::string(kHub)), 500, "Shell callback header value must be a string"},
      {remove("Shell-Callback"), 500, "missing Shell-Callback header"},
      {set("Shell-Callback", "one"), 500, "Shell callback header value must be a numeric string"},
      {set("Shell-Callback", "+17"), 500, "Shell error header value must be a string"},
      {remove("Shell-Error"), 500, "missing Shell-Error header"},
      {set("Shell-Error", "4294967296"), 500, "Shell error header value must be a numeric string"},
      {set("Shell-Error", "4294967295"), 500, ""},  // the JSON parser's message, checked below
  };
  for (const Step& step : steps) {
    if (step.mend_before) step.mend_before(request);
    // Decoding consumes the request, so a copy goes in and the original keeps its mended state for
    // the next row.
    http::Request copy = request;
    auto decoded = decode(std::move(copy), exists);
    ASSERT_FALSE(decoded.ok()) << step.text;
    if (step.text.empty()) {
      EXPECT_EQ(decoded.error().status, 500);
      // The body is "{oops": the brace is column 1 and the letter o, where a member name or
      // closing brace should be, is column 2. Only the position part of the message is compared.
      EXPECT_NE(text_of(decoded.error().body).find("parse error at line 1, column 2"),
                std::string::npos)
          << text_of(decoded.error().body);
      expect_access_control(decoded.error());
    } else {
      expect_text_answer(decoded.error(), step.status, step.text);
    }
  }
  // The body was the last fault, so mending it must make the very same request decode. The values
  // below then show that "+17" was read as 17 and that the largest 32-bit id kept its value.
  request.body = bytes_of("[]");
  auto decoded = decode(std::move(request), exists);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.value().callback, 17u);
  EXPECT_EQ(decoded.value().error, 4294967295u);
}

TEST(SchemeDecoder, MethodsOtherThanPostAndOptionsAreRefused) {
  // Methods are compared by exact case, so "post" is refused like any other. The request is valid
  // in every other way, which leaves the method as the one possible reason for the 405.
  for (std::string method : {"GET", "PUT", "DELETE", "HEAD", "post", "PATCH", ""}) {
    http::Request request = valid_request();
    request.method = method;
    auto decoded = decode(std::move(request));
    ASSERT_FALSE(decoded.ok()) << method;
    expect_text_answer(decoded.error(), 405, "only POST and OPTIONS are allowed");
  }
}

TEST(SchemeDecoder, ContentTypeSelectsTheBody) {
  // Each row fills in one expected outcome: a JSON value, a raw body or an error text. The loop
  // looks at the error first and at the JSON second, and takes the raw body to be set if neither
  // applies.
  struct Case {
    std::optional<std::string> content_type;  // nullopt: no header
    std::string body;
    std::optional<base::Json> json;  // expected JSON body
    std::optional<std::string> raw;  // expected raw body
    std::string error;               // expected 500 text
  };
  // The rows draw three lines. No usable header means raw bytes, application/json in any case and
  // with parameters means JSON, and the rest is an error. A well-formed but unsupported type is
  // named in the message, while text without a slash is "unknown". An empty JSON body counts as an
  // empty object. In the body {"a":} the stray brace is the sixth character, hence column 6.
  const Case cases[] = {
      {std::nullopt, "{\"a\":1}", std::nullopt, "{\"a\":1}", ""},  // absent: raw even for JSON
      {"application/octet-stream", "\x01\x02", std::nullopt, "\x01\x02", ""},
      {"application/json\x01", "{}", std::nullopt, "{}", ""},  // not visible ASCII: raw
      {"application/json", "", base::Json::object(), std::nullopt, ""},
      {"application/json", "[1,\"x\"]", base::Json::array({1, "x"}), std::nullopt, ""},
      {"Application/JSON; charset=utf-8", "7", base::Json(7), std::nullopt, ""},
      {"text/plain", "hi", std::nullopt, std::nullopt,
       "content type text/plain is not implemented"},
      {"*/*", "hi", std::nullopt, std::nullopt, "content type */* is not implemented"},
      {"application/ld+json", "{}", std::nullopt, std::nullopt,
       "content type application/ld+json is not implemented"},
      {"", "{}", std::nullopt, std::nullopt, "unknown content type"},
      {"json", "{}", std::nullopt, std::nullopt, "unknown content type"},
      {"application/json", "{\"a\":}", std::nullopt, std::nullopt,
       "parse error at line 1, column 6: syntax error while parsing value - unexpected '}'; "
       "expected '[', '{', or a literal"},
      {"application/json", "{} {}", std::nullopt, std::nullopt,
       "parse error at line 1, column 4: syntax error while parsing value - unexpected '{'; "
       "expected end of input"},
  };
  for (const Case& c : cases) {
    http::Request request = valid_request();
    // valid_request already carries a JSON content type. It has to go first, or the row without a
    // header would be decoded as JSON and the other rows would have two values.
    request.headers.remove("Content-Type");
    if (c.content_type) request.headers.append("Content-Type", *c.content_type);
    request.body = bytes_of(c.body);
    auto decoded = decode(std::move(request));
    const std::string label = c.content_type.value_or("(none)");
    if (!c.error.empty()) {
      ASSERT_FALSE(decoded.ok()) << label;
      expect_text_answer(decoded.error(), 500, c.error);
      continue;
    }
    ASSERT_TRUE(decoded.ok()) << label;
    const InvokeBody& body = decoded.value().body;
    if (c.json) {
      ASSERT_TRUE(body.is_json()) << label;
      EXPECT_EQ(body.json(), *c.json) << label;
    } else {
      ASSERT_TRUE(body.is_raw()) << label;
      EXPECT_EQ(text_of(body.raw()), *c.raw) << label;
    }
  }
}

TEST(SchemeDecoder, RawBodiesAreMovedNotCopied) {
  http::Request request = valid_request();
  request.headers.set("Content-Type", "application/octet-stream");
  request.body.assign(1 << 20, 0xAB);
  // The address is noted before the move. A copy made while the request still holds its block
  // would have to live at another address, so finding the same pointer afterwards proves that the
  // one MiB buffer itself changed hands.
  const uint8_t* storage = request.body.data();
  auto decoded = decode(std::move(request));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.value().body.raw().data(), storage);
}

// The query and fragment are cut off, one leading slash is dropped and the rest is
// percent-decoded: "/a%2Fb%20c%25" gives "a/b c%". Only the first slash goes, so "//double" keeps
// one. A malformed escape such as "%zz" or a lone "%" stays as written instead of failing the
// request.
TEST(SchemeDecoder, CommandIsThePercentDecodedPathWithoutQuery) {
  struct Case {
    std::string uri, command;
  };
  // Decoded bytes that are not UTF-8 become U+FFFD, one for each longest valid beginning of a
  // sequence. E2 82 could still have become a character, so the pair gives one mark. ED can't be
  // followed by A0, so ED A0 80 gives three marks, and C0 AF gives two because C0 starts nothing.
  const Case cases[] = {
      {"ipc://localhost/plugin%3Awindow%7Cinner_size", "plugin:window|inner_size"},
      {"ipc://localhost/plugin:window|inner_size", "plugin:window|inner_size"},
      {"ipc://localhost/plugin%3Awindow%7Cinner_size?x=1", "plugin:window|inner_size"},
      {"ipc://localhost/greet#frag", "greet"},
      {"ipc://localhost/a%2Fb%20c%25", "a/b c%"},
      {"ipc://localhost/caf%C3%A9", "caf\xc3\xa9"},
      {"ipc://localhost/%F0%9F%98%80", "\xf0\x9f\x98\x80"},
      {"ipc://localhost/bad%FF", "bad\xef\xbf\xbd"},
      {"ipc://localhost/%C3", "\xef\xbf\xbd"},
      {"ipc://localhost/%E2%82x", "\xef\xbf\xbdx"},  // truncated sequence: one U+FFFD
      {"ipc://localhost/%ED%A0%80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"ipc://localhost/%C0%AF", "\xef\xbf\xbd\xef\xbf\xbd"},                 // overlong
      {"ipc://localhost/100%", "100%"},
      {"ipc://localhost/%zz%4", "%zz%4"},
      {"ipc://localhost/", ""},
      {"ipc://localhost", ""},
      {"ipc://localhost?x", ""},
      {"ipc://localhost//double", "/double"},
  };
  for (const Case& c : cases) EXPECT_EQ(bridge::command_from_uri(c.uri), c.command) << c.uri;
}

// ---------------------------------------------------------------------------------------------
// Answers on the custom scheme

TEST(SchemeResponder, WritesStatus200WithShellResponseAndContentType) {
  struct Case {
    InvokeResponse response;
    std::string shell_response, content_type, body;
  };
  // Not const, because the loop moves each response out of its row. The raw row needs an explicit
  // length of 3 for its expected text: its first byte is NUL, and a plain literal would come out
  // empty.
  Case cases[] = {
      {InvokeResponse::ok_json("{\"w\":1}"), "ok", "application/json", "{\"w\":1}"},
      {InvokeResponse::ok_raw({0, 1, 255}), "ok", "application/octet-stream",
       std::string("\x00\x01\xff", 3)},
      {InvokeResponse::err_message("Command x not found"), "error", "application/json",
       "\"Command x not found\""},
      {InvokeResponse::err(base::Json({{"code", 3}})), "error", "application/json", "{\"code\":3}"},
  };
  for (Case& c : cases) {
    http::Response out = bridge::encode_scheme_response(std::move(c.response));
    // A command that failed is still a successful HTTP exchange. The page learns the outcome from
    // Shell-Response, and an error value is encoded as JSON just like a result.
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.headers.get("Shell-Response"), c.shell_response);
    EXPECT_EQ(out.headers.get("content-type"), c.content_type);
    EXPECT_EQ(text_of(out.body), c.body);
    expect_access_control(out);
  }
}

// ---------------------------------------------------------------------------------------------
// The post-message decoder

TEST(PostMessageDecoder, DecodesTheObjectAndTheArrayForm) {
  // Unknown members are put in on purpose, both at the root and inside the options, with nested
  // values of their own. They have to be skipped as a whole without disturbing the members around
  // them.
  auto object = bridge::decode_posted_message(
      R"({"cmd":"plugin:window|inner_size","callback":1,"error":4294967295,"payload":{"a":[1,2]},)"
      R"("options":{"headers":{"Shell-Channel-Id":"7","X-A":"b"},"customProtocolIpcBlocked":true,)"
      R"("other":{"x":[{}]}},"unknown":[1,{"k":null}],"__SHELL_INVOKE_KEY__":"key"})");
  ASSERT_TRUE(object.ok()) << object.error();
  const bridge::DecodedMessage& m = object.value();
  EXPECT_EQ(m.command, "plugin:window|inner_size");
  EXPECT_EQ(m.callback, 1u);
  EXPECT_EQ(m.error, 4294967295u);
  EXPECT_EQ(m.payload.json(), base::Json::parse(R"({"a":[1,2]})"));
  EXPECT_EQ(m.headers.size(), 2u);
  // The name was sent as "Shell-Channel-Id" and is looked up in lower case: posted headers are
  // matched without regard to case, like those of the scheme transport.
  EXPECT_EQ(m.headers.get("shell-channel-id"), "7");
  EXPECT_TRUE(m.custom_protocol_ipc_blocked);
  EXPECT_EQ(m.invoke_key, "key");

  // The array form has no names, so position decides: command, callback, error, payload, options,
  // key. A null in the fifth place stands for no options.
  auto array = bridge::decode_posted_message(R"(["greet",3,4,[null,true,1.5,"s"],null,"k"])");
  ASSERT_TRUE(array.ok()) << array.error();
  EXPECT_EQ(array.value().command, "greet");
  EXPECT_EQ(array.value().callback, 3u);
  EXPECT_EQ(array.value().error, 4u);
  EXPECT_EQ(array.value().payload.json(), base::Json::parse(R"([null,true,1.5,"s"])"));
  EXPECT_TRUE(array.value().headers.empty());
  EXPECT_EQ(array.value().invoke_key, "k");

  // Options that are null, left out, empty, or have null or empty headers are all accepted, and
  // the blocked flag then reads false. The payload is the bare number 5, which shows that it need
  // not be an object.
  for (std::string options : {R"("options":null,)", "", R"("options":{},)",
                              R"("options":{"headers":null},)", R"("options":{"headers":{}},)"}) {
    auto decoded =
        bridge::decode_posted_message(R"({"cmd":"c","callback":1,"error":2,"payload":5,)" +
                                      options + R"("__SHELL_INVOKE_KEY__":"k"})");
    ASSERT_TRUE(decoded.ok()) << options << decoded.error();
    EXPECT_EQ(decoded.value().payload.json(), base::Json(5));
    EXPECT_FALSE(decoded.value().custom_protocol_ipc_blocked);
  }
}

TEST(PostMessageDecoder, NamesTheFaultAndWhereItIs) {
  struct Case {
    std::string text, message;
  };
  // Lines and columns count from 1. A wrong scalar is placed at its last character: in {"cmd":5}
  // the 5 is column 8. A wrong array or object is placed at its opening bracket, a duplicate at
  // the end of the second name, and a wrong array length at the closing bracket. A number outside
  // 32 bits is an "invalid value", while a fraction or a string is an "invalid type".
  const Case cases[] = {
      // The position is just past the closing brace.
      {R"({"callback":1,"error":2,"payload":{},"__SHELL_INVOKE_KEY__":"k"})",
       "missing field `cmd` at line 1 column 64"},
      {R"({"cmd":"c","callback":1,"error":2,"payload":{}, "x":1})",
       "missing field `__SHELL_INVOKE_KEY__` at line 1 column 54"},
      {R"({"cmd":"c","error":2,"payload":{},"__SHELL_INVOKE_KEY__":"k"})",
       "missing field `callback` at line 1 column 61"},
      {R"({"cmd":"c","callback":1,"payload":{},"__SHELL_INVOKE_KEY__":"k"})",
       "missing field `error` at line 1 column 64"},
      {"{\"cmd\":\"c\",\n\"callback\":1,\n\"error\":2,\n\"__SHELL_INVOKE_KEY__\":\"k\"\n}",
       "missing field `payload` at line 5 column 1"},
      {R"({"cmd":5})", "invalid type: integer `5`, expected a string at line 1 column 8"},
      {R"({"cmd":"c","callback":"1"})",
       "invalid type: string \"1\", expected a 32-bit unsigned integer at line 1 column 25"},
      {R"({"cmd":"c","callback":-1})",
       "invalid value: integer `-1`, expected a 32-bit unsigned integer at line 1 column 24"},
      {R"({"callback":4294967296})",
       "invalid value: integer `4294967296`, expected a 32-bit unsigned integer at line 1 "
       "column 22"},
      {R"({"error":1.5})",
       "invalid type: floating point `1.5`, expected a 32-bit unsigned integer at line 1 column "
       "12"},
      {R"({"error":{}})",
       "invalid type: map, expected a 32-bit unsigned integer at line 1 column 10"},
      {R"({"__SHELL_INVOKE_KEY__":null})",
       "invalid type: null, expected a string at line 1 column 28"},
      {R"({"options":[]})",
       "invalid type: sequence, expected an options object or null at line 1 column 12"},
      {R"({"options":"x"})",
       "invalid type: string \"x\", expected an options object or null at line 1 column 14"},
      {R"({"options":{"headers":[]}})",
       "invalid type: sequence, expected an object of header names to strings at line 1 column 23"},
      {R"({"options":{"headers":{"a":1}}})",
       "invalid type: integer `1`, expected a string at line 1 column 28"},
      {R"({"options":{"customProtocolIpcBlocked":"yes"}})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 44"},
      {R"({"options":{"headers":{"bad name":"v"}}})",
       "invalid header `bad name` `v` at line 1 column 37"},
      {R"({"options":{"headers":{"ok":"line\nbreak"}}})",
       "invalid header `ok` `line\nbreak` at line 1 column 41"},
      {R"({"cmd":"a","cmd":"b"})", "duplicate field `cmd` at line 1 column 16"},
      {R"("just a string")",
       "invalid type: string \"just a string\", expected an invoke message (object or array) at "
       "line 1 column 15"},
      {"42",
       "invalid type: integer `42`, expected an invoke message (object or array) at line 1 "
       "column 2"},
      {R"(["c",1,2,{},null])",
       "invalid length 5, expected an array of 6 elements at line 1 column 17"},
      {R"(["c",1,2,{},null,"k",7])",
       "invalid length 7, expected an array of 6 elements at line 1 column 23"},
      {R"([1])", "invalid type: integer `1`, expected a string at line 1 column 2"},
      {"",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
       "input; expected '[', '{', or a literal"},
      {"{\"cmd\":",
       "parse error at line 1, column 8: syntax error while parsing value - unexpected "
       "end of input; expected '[', '{', or a literal"},
  };
  for (const Case& c : cases) {
    auto decoded = bridge::decode_posted_message(c.text);
    ASSERT_FALSE(decoded.ok()) << c.text;
    // The whole message is compared, so any change of wording or of position counting in the
    // decoder has to be repeated in the table.
    EXPECT_EQ(decoded.error(), c.message) << c.text;
  }
}

// A payload that is certainly valid JSON is kept as text and passed over unread; the message is
// otherwise decoded as before: the same values, faults and positions as when the payload is built
// (a member name written with an escape is never passed over, so it shows the built form).
TEST(PostMessageDecoder, APassedOverPayloadChangesNothingTheDecoderReports) {
  // The two line breaks inside the payload matter: a decoder that jumps over the text must still
  // count them, or the positions reported after it would be off. Escaped and literal characters
  // are mixed so that the payload kept as text must decode to the same value as the built one.
  const std::string payload =
      "[1,\n -2.5e3, {\"k\": \"\\u00e9\\ud83d\\ude00\u00e9\", \"n\": null},\n true]";
  // The first tail completes a valid message. The others put a fault behind the payload: a bad
  // value on a new line, a bad header, a missing key.
  const std::string tails[] = {
      R"(,"callback":1,"error":2,"__SHELL_INVOKE_KEY__":"k"})",
      ",\n\"callback\":-1}",
      ",\"callback\":1,\n  \"error\":\"2\"}",
      ",\"options\":{\"headers\":{\"bad name\":\"v\"}}}",
      ",\n\"callback\":1,\"error\":2}",
  };
  for (const std::string& tail : tails) {
    const std::string passed = R"({"cmd":"c","payload":)" + payload + tail;
    // In a raw string the escape reaches the decoder as written, and the name still decodes to
    // "payload". It makes the first line five characters longer, yet the columns can be compared,
    // because each fault lies after the payload's line breaks.
    const std::string built = R"({"cmd":"c","p\u0061yload":)" + payload + tail;
    auto a = bridge::decode_posted_message(passed);
    auto b = bridge::decode_posted_message(built);
    ASSERT_EQ(a.ok(), b.ok()) << tail;
    if (!a.ok()) {
      EXPECT_EQ(a.error(), b.error()) << tail;
      EXPECT_TRUE(a.error().find(" at line ") != std::string::npos) << a.error();
      continue;
    }
    EXPECT_EQ(a.value().payload.json(), base::Json::parse(payload));
    EXPECT_EQ(a.value().payload.json(), b.value().payload.json());
    EXPECT_EQ(a.value().callback, 1u);
  }

  // The second name is found to be a duplicate even though the first payload was never built. It
  // ends at column 34, and its value is not looked at.
  auto twice = bridge::decode_posted_message(R"({"cmd":"c","payload":[1],"payload":2})");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error(), "duplicate field `payload` at line 1 column 34");

  // The second line reads {}],null,5] and the 5 is its tenth character. So the line break within
  // the payload was counted, although the payload is just an element of the array here.
  auto array = bridge::decode_posted_message("[\"c\",1,2,[1,\n{}],null,5]");
  ASSERT_FALSE(array.ok());
  EXPECT_EQ(array.error(), "invalid type: integer `5`, expected a string at line 2 column 10");
  auto good = bridge::decode_posted_message("[\"c\",1,2,[1,\n{}],null,\"k\"]");
  ASSERT_TRUE(good.ok()) << good.error();
  EXPECT_EQ(good.value().payload.json(), base::Json::parse("[1,{}]"));
}

// The fast check may say "not certain" for valid JSON (the parser then decides), but must never
// say "certain" for a text the parser refuses.
TEST(JsonCheck, CertainOnlyOfTextsTheParserAccepts) {
  // These mark how far the fast check goes. It takes exponents up to 299 and down to -300 and
  // numbers of 300 digits, all well inside what a double can hold, and it follows a hundred levels
  // of nesting. Surrogate pairs and literal UTF-8 up to four bytes are covered as well.
  const std::string certain[] = {
      "0",
      "-0",
      " [] ",
      "{}",
      "\t\r\n{\"a\" : [1, -2.5E+3, 0.25e-2, true, false, null]}\n",
      "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0000\\uD834\\uDD1E\"",
      "\"\u00e9\u20ac\U0001F600\x7f\"",
      std::string(100, '[') + std::string(100, ']'),
      "123456789012345678901234567890",
      "1e299",
      "1e-300",
      std::string(300, '9'),
  };
  for (const std::string& text : certain) {
    EXPECT_TRUE(bridge::detail::certainly_valid_json(text)) << testing::PrintToString(text);
    EXPECT_TRUE(bridge::detail::parse_json(text).ok()) << text;
  }
  // Valid but left to the parser: a byte-order mark, numbers near a double's limits.
  const std::string uncertain[] = {"\xEF\xBB\xBF{}", "1e301", "1e-301", std::string(301, '9')};
  // Each is a small step past an accepted text: 1e301 against 1e299, 301 digits against 300. The
  // values still fit a double, so the parser takes them, and a refusal by the fast check costs
  // time but not correctness.
  for (const std::string& text : uncertain) {
    EXPECT_FALSE(bridge::detail::certainly_valid_json(text)) << text;
    EXPECT_TRUE(bridge::detail::parse_json(text).ok()) << text;
  }
  // Beside broken syntax the list covers strings that look plausible: a low surrogate alone, a
  // high one with no partner or the wrong one, overlong UTF-8, an encoded surrogate, a value above
  // U+10FFFF, a cut sequence and a stray continuation byte. The entries with a NUL give their
  // length, since a literal would end there. 1e400 is well-formed but too large for a double.
  const std::string invalid[] = {
      "",
      " ",
      "01",
      "1.",
      ".5",
      "+1",
      "-",
      "1e",
      "1e+",
      "tru",
      "nul",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\"}",
      "{1:2}",
      "[1 2]",
      "[",
      "]",
      "{}{}",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\uDC00\"",
      "\"\\uD800\"",
      "\"\\uD800\\u0041\"",
      "\"a\nb\"",
      "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xE2\x82\"",
      "\"\x80\"",
      "\"abc",
      std::string("1\0", 2),
      std::string("[\"\0\"]", 5),
      "1e400",
  };
  for (const std::string& text : invalid)
    EXPECT_FALSE(bridge::detail::certainly_valid_json(text)) << text;
}

TEST(JsonCheck, ReportsTheValuesInsideTheRoot) {
  // Each report is flattened into one string: name, index, the text between the offsets, and a
  // mark for array elements. One comparison then covers order, count and content.
  std::vector<std::string> seen;
  const std::string text = R"( {"a": [1, {"b": 2}], "c\"d" : "x", "e":{}} )";
  ASSERT_TRUE(bridge::detail::certainly_valid_json(text, [&](const bridge::detail::RootValue& v) {
    seen.push_back(std::string(v.name) + "#" + std::to_string(v.index) + "=" +
                   text.substr(v.begin, v.end - v.begin) + (v.member ? "" : " (array)"));
  }));
  // Only direct children of the root are reported, so the inner "b" does not appear. The offsets
  // leave out the spaces around a value, the end lies one past its last character, and the name is
  // the raw text, with the escape in c\"d still in place.
  EXPECT_EQ(seen, (std::vector<std::string>{R"(a#0=[1, {"b": 2}])", R"(c\"d#1="x")", "e#2={}"}));

  // The same list is used again, so it has to be emptied first. For an array root there are no
  // names, and the index alone identifies the value.
  seen.clear();
  const std::string array = "[5, [[]], \"s\"]";
  ASSERT_TRUE(bridge::detail::certainly_valid_json(array, [&](const bridge::detail::RootValue& v) {
    seen.push_back(std::to_string(v.index) + "=" + array.substr(v.begin, v.end - v.begin) +
                   (v.member ? "" : " (array)"));
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"0=5 (array)", "1=[[]] (array)", "2=\"s\" (array)"}));
}

// The JSON library reads a NUL byte outside a string as the end of the text; nothing after it may
// be silently ignored.
TEST(PostMessageDecoder, RefusesATextWithANulByte) {
  // The text is checked on its own first, so that the refusal below can be due only to what is
  // appended to it.
  const std::string valid = R"(["c",1,2,{},null,"k"])";
  ASSERT_TRUE(bridge::decode_posted_message(valid).ok());
  // The length of 9 keeps the leading NUL and everything behind it. The valid text has 21
  // characters, which puts the NUL at column 22.
  auto decoded = bridge::decode_posted_message(valid + std::string("\0\"ignored", 9));
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(),
            "parse error at line 1, column 22: syntax error while parsing value - invalid "
            "character U+0000; expected end of input");
}

TEST(Scripts, CallbackAndConsoleErrorScripts) {
  // The second argument is JSON text and goes into the call unquoted, as an expression. The id is
  // the largest 32-bit value, which would come out as -1 if it were printed as signed.
  EXPECT_EQ(bridge::callback_script(4294967295u, "\"x\""),
            "window.__SHELL_INTERNALS__.runCallback(4294967295, \"x\")");
  // The message is turned into a string literal: quotes and the line break are escaped, so the
  // text can't end the literal early. The closing script tag passes unchanged.
  EXPECT_EQ(bridge::console_error_script("missing field `cmd` \"q\"\n</script>"),
            "console.error(\"missing field `cmd` \\\"q\\\"\\n</script>\")");
}

// Texts with nothing to escape take a shorter way than the library's writer: both must write the
// same JSON, at each edge of what counts as nothing to escape.
TEST(Scripts, JsonTextOfAStringIsTheLibrarysOwn) {
  // The entries sit on both sides of each edge: the control character 0x1f, space to tilde, 0x7f,
  // then text beyond ASCII. The quote and the backslash are the two printable characters that need
  // escaping. The entry with a NUL gives its length so that the second half is kept.
  const std::string texts[] = {
      "",
      "Command plugin:window|inner_size not allowed by ACL",
      " ~!#$%&'()*+,-./09:;<=>?@AZ[]^_`az{|}",
      "a\"b",
      "a\\b",
      "tab\there",
      std::string("nul\0byte", 8),
      "\x1f",
      "\x7f",
      "caf\u00e9 \U0001F600",
      "broken \xC3 text",
  };
  for (const std::string& text : texts) {
    // The reference is compact output that leaves non-ASCII text unescaped and swaps broken UTF-8
    // for U+FFFD. With the library's strict handling the last text would throw instead of giving
    // something to compare.
    const base::Json value(text);
    EXPECT_EQ(bridge::to_json_text(value),
              value.dump(-1, ' ', false, base::Json::error_handler_t::replace))
        << testing::PrintToString(text);
  }
  // The constructor makes a string value from the text and does not parse it, so the quotes in it
  // have to come out escaped.
  EXPECT_EQ(bridge::to_json_text(base::Json(R"(say "hi")")), R"("say \"hi\"")");
}

// ---------------------------------------------------------------------------------------------
// The pipeline on both transports

// Records what each transport's answer was: the HTTP response, or the evaluated scripts.
struct Answers {
  std::vector<http::Response> responses;
  std::vector<std::string> scripts;
};

using testing_support::scheme_call;

// Each test gets a fresh fixture, and with it a fresh pipeline. Stored channel data, the log's
// rate limit and the collected answers therefore never carry over from one test to the next.
class PipelineTest : public ::testing::Test {
 protected:
  PipelineTest() : pipeline_(config()) {}

  // Static, because the constructor calls it while the fixture's members are still being built.
  static bridge::PipelineConfig config() { return testing_support::pipeline_config(); }

  // Sends one request over the scheme transport. When the pipeline drops the request, the callback
  // is destroyed without being called and nothing is appended, so tests recognise silence by the
  // size of the list.
  void scheme(http::Request request, bool exists = true) {
    bridge::handle_scheme_request(pipeline_, std::move(request), exists, "main",
                                  base::OneShot<http::Response>([this](http::Response r) {
                                    answers_.responses.push_back(std::move(r));
                                  }));
  }

  // A message posted by a document of `origin` (its frame at `frame_url`, by default a page of
  // that origin).
  void post(std::string body, std::string origin = std::string(kHub), bool exists = true,
            std::optional<std::string> frame_url = std::nullopt, bool current = true) {
    // The origin and the frame URL are set separately, since they can disagree in a real page.
    // Tests override the URL alone to show which of the two counts.
    bridge::IncomingMessage message = testing_support::incoming(std::move(body), origin, current);
    if (frame_url) message.frame_url = *frame_url;
    bridge::handle_posted_message(
        pipeline_, std::move(message), exists, "main",
        [this](std::string script) { answers_.scripts.push_back(std::move(script)); });
  }

  // Builds a message whose callback id is 1 and error id is 2, so the number in the resulting
  // script tells whether the command succeeded or failed.
  static std::string message(std::string_view command, std::string_view key = kKey,
                             std::string_view options = "null") {
    base::Json m = {{"cmd", command}, {"callback", 1},      {"error", 2},
                    {"payload", {}},  {"options", nullptr}, {"__SHELL_INVOKE_KEY__", key}};
    // The options arrive as JSON text and are parsed here. Assigned directly they would become a
    // string, which the decoder refuses.
    m["options"] = base::Json::parse(options);
    return m.dump();
  }

  bridge::Pipeline pipeline_;
  Answers answers_;
};

TEST_F(PipelineTest, OutcomeForEachKindOfCallFromLocalAndRemotePages) {
  struct Case {
    std::string command;
    std::string local, remote;  // error message on each kind of page
  };
  // Only the exact name of the channel fetch gets past the access check, whoever calls: "fetch2"
  // and "FETCH" are refused. "plugi" lacks the whole prefix and so counts as an app command. For
  // those a local page gets as far as the lookup and hears "not found", while a remote page is
  // stopped before it and can't learn whether the command exists.
  const Case cases[] = {
      {"plugin:window|inner_size", "Command plugin:window|inner_size not allowed by ACL",
       "Command plugin:window|inner_size not allowed by ACL"},
      {"plugin:__SHELL_CHANNEL__|fetch", "missing channel id header", "missing channel id header"},
      {"plugin:__SHELL_CHANNEL__|fetch2",
       "Command plugin:__SHELL_CHANNEL__|fetch2 not allowed by ACL",
       "Command plugin:__SHELL_CHANNEL__|fetch2 not allowed by ACL"},
      {"plugin:__SHELL_CHANNEL__|FETCH",
       "Command plugin:__SHELL_CHANNEL__|FETCH not allowed by ACL",
       "Command plugin:__SHELL_CHANNEL__|FETCH not allowed by ACL"},
      {"plugin:", "Command plugin: not allowed by ACL", "Command plugin: not allowed by ACL"},
      {"plugi", "Command plugi not found", "Command plugi not allowed by ACL"},
      {"greet", "Command greet not found", "Command greet not allowed by ACL"},
  };
  for (const Case& c : cases) {
    for (bool local : {true, false}) {
      const std::string origin = std::string(local ? kHub : kRemote);
      const std::string& want = local ? c.local : c.remote;
      // Emptied for each kind of page, so the size checks below count this one call on each
      // transport.
      answers_ = {};
      scheme(scheme_call(c.command, origin));
      ASSERT_EQ(answers_.responses.size(), 1u) << c.command;
      const http::Response& r = answers_.responses[0];
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.headers.get("Shell-Response"), "error");
      EXPECT_EQ(r.headers.get("content-type"), "application/json");
      EXPECT_EQ(text_of(r.body), base::Json(want).dump()) << c.command << " from " << origin;
      expect_access_control(r);

      post(message(c.command), origin);
      ASSERT_EQ(answers_.scripts.size(), 1u) << c.command;
      // The same message as in the HTTP body, handed to id 2, the error callback.
      EXPECT_EQ(answers_.scripts[0],
                "window.__SHELL_INTERNALS__.runCallback(2, " + base::Json(want).dump() + ")")
          << c.command << " from " << origin;
    }
  }
}

TEST_F(PipelineTest, TheAppSchemeOriginIsLocal) {
  scheme(scheme_call("greet", "shell://localhost"));
  ASSERT_EQ(answers_.responses.size(), 1u);
  // "Not found" rather than "not allowed" is the sign that the caller was taken for a local page,
  // for this origin as for the hub.
  EXPECT_EQ(text_of(answers_.responses[0].body), "\"Command greet not found\"");
}

TEST_F(PipelineTest, AWrongKeyGetsNoAnswerOnEitherTransportAndOneStderrLine) {
  // The quote and the line break test the log's escaping. Written out raw, the part after the
  // break would look like a log line of its own.
  const std::string wrong = "wrong\"key\n[forged] line";
  for (std::string command : {"plugin:__SHELL_CHANNEL__|fetch", "greet"}) {
    ::testing::internal::CaptureStderr();
    post(message(command, wrong));
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log,
              "invoke key mismatch: __SHELL_INVOKE_KEY__ was \"wrong\\\"key\\n[forged] line\"; "
              "the invocation is dropped\n");
    EXPECT_EQ(log.find(kKey), std::string::npos);

    ::testing::internal::CaptureStderr();
    // This key differs from the right one only in the case of its last letter, so the comparison
    // has to be exact.
    scheme(scheme_call(command, kHub, "0123456789abcdefghiJ"));
    log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log,
              "invoke key mismatch: __SHELL_INVOKE_KEY__ was \"0123456789abcdefghiJ\"; the "
              "invocation is dropped\n");
  }
  ::testing::internal::CaptureStderr();
  // Two more near misses: an empty key, and the right key with one letter added. Neither a missing
  // key nor a matching beginning is enough.
  scheme(scheme_call("greet", kHub, ""));
  post(message("greet", std::string(kKey) + "x"));
  // The second key contains the right one, so searching for the key alone would find it. With the
  // closing quote added, the search matches only if the right key itself had been printed in full.
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find(std::string(kKey) + "\""),
            std::string::npos);
  // Nothing in this test empties the lists, so one look at the end covers every call above.
  EXPECT_TRUE(answers_.responses.empty());
  EXPECT_TRUE(answers_.scripts.empty());
}

TEST_F(PipelineTest, ChannelFetchReadsTheChannelIdHeader) {
  struct Case {
    std::optional<std::string> id;
    std::string want;
  };
  // The id must be a 32-bit unsigned number. Text that is not one, such as "abc", "-1" or
  // 4294967296, is treated as if the header were absent. "0" and "+12" are valid ids with nothing
  // stored under them, so they get as far as the lookup.
  const Case cases[] = {
      {std::nullopt, "missing channel id header"},
      {"abc", "missing channel id header"},
      {"-1", "missing channel id header"},
      {"4294967296", "missing channel id header"},
      {"0", "data not found"},
      {"+12", "data not found"},
  };
  for (const Case& c : cases) {
    answers_ = {};
    // The command name is percent-encoded here, and the caller is the remote page, which may fetch
    // channel data too.
    http::Request request = scheme_call("plugin%3A__SHELL_CHANNEL__%7Cfetch", kRemote);
    if (c.id) request.headers.append("Shell-Channel-Id", *c.id);
    scheme(std::move(request));
    ASSERT_EQ(answers_.responses.size(), 1u);
    EXPECT_EQ(text_of(answers_.responses[0].body), base::Json(c.want).dump()) << c.id.value_or("-");

    // On the post transport the same header travels inside the options. Rows without an id send an
    // empty options object, so both transports lack the header in the same way.
    std::string options =
        c.id ? base::Json({{"headers", {{"Shell-Channel-Id", *c.id}}}}).dump() : "{}";
    post(message("plugin:__SHELL_CHANNEL__|fetch", kKey, options));
    ASSERT_EQ(answers_.scripts.size(), 1u);
    EXPECT_EQ(answers_.scripts[0],
              "window.__SHELL_INTERNALS__.runCallback(2, " + base::Json(c.want).dump() + ")");
  }
}

TEST_F(PipelineTest, ChannelFetchHandsOutStoredDataOnce) {
  // One entry of each body kind, so that both ways of answering, JSON and raw bytes, are
  // exercised.
  pipeline_.channels().put(5, InvokeBody(base::Json({{"chunk", 1}})));
  pipeline_.channels().put(6, InvokeBody(http::Bytes{1, 2, 3}));

  http::Request request = scheme_call("plugin%3A__SHELL_CHANNEL__%7Cfetch", kHub);
  request.headers.append("Shell-Channel-Id", "5");
  // The request is passed by copy, because the identical call is needed twice. The first takes the
  // entry out of the store, so the second must find nothing.
  scheme(request);
  scheme(request);
  ASSERT_EQ(answers_.responses.size(), 2u);
  EXPECT_EQ(answers_.responses[0].headers.get("Shell-Response"), "ok");
  EXPECT_EQ(answers_.responses[0].headers.get("content-type"), "application/json");
  EXPECT_EQ(text_of(answers_.responses[0].body), "{\"chunk\":1}");
  EXPECT_EQ(text_of(answers_.responses[1].body), "\"data not found\"");

  post(message("plugin:__SHELL_CHANNEL__|fetch", kKey, R"({"headers":{"Shell-Channel-Id":"6"}})"));
  ASSERT_EQ(answers_.scripts.size(), 1u);
  // A script can't carry raw bytes, so they arrive as an array of numbers. The id is 1, the
  // success callback.
  EXPECT_EQ(answers_.scripts[0], "window.__SHELL_INTERNALS__.runCallback(1, [1,2,3])");
}

TEST_F(PipelineTest, TransportErrorsOfEachTransport) {
  http::Request get = valid_request();
  get.method = "GET";
  scheme(std::move(get));
  // An otherwise valid request, so the missing webview is what gets reported.
  scheme(valid_request(), /*exists=*/false);
  ASSERT_EQ(answers_.responses.size(), 2u);
  expect_text_answer(answers_.responses[0], 405, "only POST and OPTIONS are allowed");
  expect_text_answer(answers_.responses[1], 500, "failed to acquire webview reference");

  post(R"({"callback":1,"error":2,"payload":{},"__SHELL_INVOKE_KEY__":"0123456789abcdefghij"})");
  ASSERT_EQ(answers_.scripts.size(), 1u);
  // With the one-letter key used in the decoder's table this text ends at column 64. The real key
  // is 19 characters longer, which gives 83.
  EXPECT_EQ(answers_.scripts[0], "console.error(\"missing field `cmd` at line 1 column 83\")");
  // The same fault with a wrong key: the key is compared first, and the caller hears nothing.
  ::testing::internal::CaptureStderr();
  post(R"({"callback":1,"error":2,"payload":{},"__SHELL_INVOKE_KEY__":"k"})");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("invoke key mismatch"),
            std::string::npos);
  // The count is unchanged from before the post, so the wrong key led to no script.
  ASSERT_EQ(answers_.scripts.size(), 1u);

  // A vanished webview, a frame URL that does not parse, or a document that was being replaced: no
  // reaction at all.
  post(message("greet"), std::string(kHub), /*exists=*/false);
  post(message("greet"), std::string(kHub), true, "not a url");
  // With the right frame and document this text would earn a console error. That nothing comes
  // back shows that these checks run before the text is looked at.
  post("not json either", std::string(kHub), true, "not a url");
  post("not json either", std::string(kHub), true, std::nullopt, /*current=*/false);
  EXPECT_EQ(answers_.scripts.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Who the caller is, and what a caller costs before it proved it holds the key

// The caller is its security origin, on both transports: an opaque origin ("null": a sandboxed
// frame, a data: document) is remote, and the frame's URL plays no part on the post-message path.
TEST_F(PipelineTest, CallersAreClassifiedByTheirSecurityOrigin) {
  struct Case {
    const char* what;
    std::string origin;
    std::string frame_url;
    std::string want;
  };
  // The rows set origin and frame URL against each other. An opaque origin stays remote even at a
  // hub URL, and a hub document stays local at about:blank. "Not found" means the page passed as
  // local, "not allowed" that it was remote.
  const Case cases[] = {
      {"the hub", std::string(kHub), std::string(kHub) + "/course", "Command greet not found"},
      {"another site", std::string(kRemote), std::string(kRemote) + "/",
       "Command greet not allowed by ACL"},
      {"an opaque origin at a hub URL", "null", std::string(kHub) + "/sandboxed",
       "Command greet not allowed by ACL"},
      {"a hub document in a srcdoc frame", std::string(kHub), "about:srcdoc",
       "Command greet not found"},
      {"a hub document at about:blank", std::string(kHub), "about:blank",
       "Command greet not found"},
      {"a hub blob: document", std::string(kHub), "blob:" + std::string(kHub) + "/0b1d",
       "Command greet not found"},
      {"another site's document while its frame already names the hub", std::string(kRemote),
       std::string(kHub) + "/", "Command greet not allowed by ACL"},
  };
  for (const Case& c : cases) {
    answers_ = {};
    post(message("greet"), c.origin, true, c.frame_url);
    ASSERT_EQ(answers_.scripts.size(), 1u) << c.what;
    EXPECT_EQ(answers_.scripts[0],
              "window.__SHELL_INTERNALS__.runCallback(2, " + base::Json(c.want).dump() + ")")
        << c.what;
    // The scheme request has no frame URL, just the Origin header. The same answer is expected, so
    // both transports must classify the caller alike.
    scheme(scheme_call("greet", c.origin));
    ASSERT_EQ(answers_.responses.size(), 1u) << c.what;
    EXPECT_EQ(text_of(answers_.responses[0].body), base::Json(c.want).dump()) << c.what;
  }
}

// A body is read only once the key is known to be right, and never beyond the limit: a caller
// without the key gets nothing read, nothing built and no answer.
TEST_F(PipelineTest, TheKeyIsComparedBeforeTheBodyIsRead) {
  // First with a wrong key, then with the right one. Everything else is the same in both rounds,
  // so any difference in behaviour comes from the key.
  for (std::string_view key : {std::string_view("wrongwrongwrongwrong"), kKey}) {
    const bool right = key == kKey;
    answers_ = {};
    size_t asked_limit = 0;
    bool read = false;
    // The head is sent with an empty body. The real body comes from the function passed below,
    // which the pipeline calls when it wants to read, and that makes the moment of reading
    // visible.
    http::Request head = scheme_call("greet", kHub, key, "application/json", "");
    ::testing::internal::CaptureStderr();
    bridge::handle_scheme_request(
        pipeline_, std::move(head),
        [&](size_t limit, http::BodyDone done) {
          read = true;
          asked_limit = limit;
          done(bytes_of("[1, 2, oops"));  // not JSON: only a caller with the key hears so
        },
        true, "main", base::OneShot<http::Response>([this](http::Response r) {
          answers_.responses.push_back(std::move(r));
        }));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(read, right);
    if (!right) {
      EXPECT_TRUE(answers_.responses.empty());
      continue;
    }
    // The reader is told the limit up front, so a source can stop early instead of first
    // collecting a body that will be refused.
    EXPECT_EQ(asked_limit, bridge::text::kMaxBodyBytes);
    ASSERT_EQ(answers_.responses.size(), 1u);
    EXPECT_EQ(answers_.responses[0].status, 500);  // the parser's message, as before
  }
}

TEST_F(PipelineTest, BodiesAndMessagesOverTheLimitAreRefusedUnread) {
  // The body source says the body is larger than the limit it was given.
  bridge::handle_scheme_request(
      pipeline_, scheme_call("greet", kHub, kKey, "application/octet-stream", ""),
      [](size_t, http::BodyDone done) {
        // The source reports the failure without delivering a byte, as it would for a body found
        // to be too long while it is being read.
        done(base::Err<http::BodyError>{http::BodyError::kTooLarge});
      },
      true, "main", base::OneShot<http::Response>([this](http::Response r) {
        answers_.responses.push_back(std::move(r));
      }));
  ASSERT_EQ(answers_.responses.size(), 1u);
  expect_text_answer(answers_.responses[0], 413, "request body is larger than 16777216 bytes");
  // A body at hand is measured against the same limit.
  scheme(scheme_call("greet", kHub, kKey, "application/octet-stream",
                     std::string(bridge::text::kMaxBodyBytes + 1, 'x')));
  ASSERT_EQ(answers_.responses.size(), 2u);
  EXPECT_EQ(answers_.responses[1].status, 413);
  // Exactly the limit is still accepted and one byte more is not: the bound is inclusive, at
  // 16777216 bytes, or 16 MiB.
  scheme(scheme_call("greet", kHub, kKey, "application/octet-stream",
                     std::string(bridge::text::kMaxBodyBytes, 'x')));
  ASSERT_EQ(answers_.responses.size(), 3u);
  EXPECT_EQ(answers_.responses[2].status, 200);

  // Here the limit applies to the whole message text. The payload's characters alone reach it, so
  // the quotes and the other members take the message over. The key is right, and so the caller is
  // told.
  const std::string huge = testing_support::message_text(
      "greet", kKey, "\"" + std::string(bridge::text::kMaxBodyBytes, 'x') + "\"");
  post(huge);
  ASSERT_EQ(answers_.scripts.size(), 1u);
  EXPECT_EQ(answers_.scripts[0], "console.error(\"message is larger than 16777216 bytes\")");
}

// A message whose payload the fast check cannot vouch for is read for its syntax only until the
// key is compared; a caller with the key then gets it built.
TEST(PostMessageDecoder, ThePayloadIsBuiltOnlyAfterTheHead) {
  // A number near a double's limits: only the library can tell, so the fast check passes.
  const std::string text = testing_support::message_text("c", "k", "[1e308, {\"a\": [true]}]");
  // The test depends on this. Were the fast check to accept the text, the payload would not take
  // the deferred path that is tested here.
  ASSERT_FALSE(bridge::detail::certainly_valid_json(text));
  auto head = bridge::decode_posted_message_head(text);
  ASSERT_TRUE(head.ok()) << head.error();
  EXPECT_TRUE(head.value().payload_deferred);
  EXPECT_EQ(head.value().invoke_key, "k");
  // The payload is built from the message text a second time, so a caller has to keep that text
  // until the key has been compared.
  EXPECT_EQ(bridge::decode_deferred_payload(text).json(),
            base::Json::parse("[1e308,{\"a\":[true]}]"));
  // Faults inside the payload are still found, with the same message, by the head.
  const std::string broken = testing_support::message_text("c", "k", "[1e308, {\"a\": [tru]}]");
  auto broken_head = bridge::decode_posted_message_head(broken);
  auto broken_full = bridge::decode_posted_message(broken);
  ASSERT_FALSE(broken_head.ok());
  ASSERT_FALSE(broken_full.ok());
  // The head has already read the payload's syntax, though it built nothing, so it can report the
  // broken "tru" by itself.
  EXPECT_EQ(broken_head.error(), broken_full.error());
}

TEST_F(PipelineTest, TheKeyMismatchLineIsBounded) {
  const std::string long_key(4'000'000, 'k');
  ::testing::internal::CaptureStderr();
  post(message("greet", long_key));
  scheme(scheme_call("greet", kHub, long_key));
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The log shows the first 64 characters of the key, then the length of the whole. A caller can't
  // fill the log with one huge key.
  const std::string shown = "\"" + std::string(64, 'k') + "\" (cut; 4000000 bytes)";
  const std::string line =
      "invoke key mismatch: __SHELL_INVOKE_KEY__ was " + shown + "; the invocation is dropped\n";
  // Both transports write the same line, and neither of the two calls gets an answer.
  EXPECT_EQ(log, line + line);
  EXPECT_TRUE(answers_.scripts.empty());
  EXPECT_TRUE(answers_.responses.empty());
}

// The key of a posted message is found by one pass that decodes nothing else, whatever the rest
// of the text is, and however the names around it are written; so is its absence from a root
// object, with the place the decoder would name.
TEST(PostMessageKey, FoundAtTheRootOnlyAndWithoutReadingTheRest) {
  // Strings with brackets and escaped quotes in them would mislead a scan that merely counts
  // brackets, and the doubled comma and "tru" would stop a real parser. The key search has to step
  // over both.
  const std::string junk = R"({"a":"]}\"[{","b":[1,,{"c":"\\"}, tru]})";  // not valid JSON
  // The key and the missing place are never both set. When neither is, the search could not tell:
  // the text is broken, the key is not a string, or the root is not an object with its key absent.
  struct Case {
    std::string text;
    std::optional<std::string> key;
    std::optional<std::string> missing;  // where the decoder would say it is missing
  };
  const std::nullopt_t none = std::nullopt;
  // Names are compared after decoding, so an escaped underscore still matches, and the first of
  // two keys wins. A key inside the payload does not count. In an array the sixth element is the
  // key, and an array that is too short yields no statement about absence.
  const Case cases[] = {
      {R"({"cmd":"c","__SHELL_INVOKE_KEY__":"k1"})", "k1", none},
      {R"({"\u005f_SHELL_INVOKE_KEY__":"k2"})", "k2", none},
      {R"({"__SHELL_INVOKE_KEY__":"k\u0033\n"})", "k3\n", none},
      {R"( { "p\u0061yload" : )" + junk + R"( , "__SHELL_INVOKE_KEY__" : "k4" } )", "k4", none},
      {R"({"payload":{"__SHELL_INVOKE_KEY__":"inner"},"__SHELL_INVOKE_KEY__":"k5"})", "k5", none},
      {R"({"__SHELL_INVOKE_KEY__":"first","__SHELL_INVOKE_KEY__":"second"})", "first", none},
      {R"(["c",1,2,[1,[2]],null,"k6"])", "k6", none},
      {R"({"payload":{"__SHELL_INVOKE_KEY__":"inner"}})", none, "line 1 column 44"},
      {"{\"cmd\":\"c\",\n\"payload\":" + junk + "\n}  ", none, "line 3 column 1"},
      {"{ }", none, "line 1 column 3"},
      {R"({"__SHELL_INVOKE_KEY__":5})", none, none},
      {R"({"__SHELL_INVOKE_KEY__":"\x"})", none, none},
      {R"({"__SHELL_INVOKE_KEY__":"never ends)", none, none},
      {R"({"payload":"never ends,"__SHELL_INVOKE_KEY__":"k"})", none, none},
      {R"({"payload":1)", none, none},
      {R"(["c",1,2,{},null])", none, none},
      {R"("__SHELL_INVOKE_KEY__")", none, none},
      {"", none, none},
  };
  for (const Case& c : cases) {
    const bridge::PostedKey found = bridge::find_posted_invoke_key(c.text);
    EXPECT_EQ(found.key, c.key) << c.text;
    EXPECT_EQ(found.missing, c.missing
                                 ? std::optional<std::string>(
                                       "missing field `__SHELL_INVOKE_KEY__` at " + *c.missing)
                                 : none)
        << c.text;
  }
  // The decoder names the same place for a message that lacks only the key.
  const std::string only_keyless = R"({"cmd":"c","callback":1,"error":2,
"payload":[1,2]})";
  auto decoded = bridge::decode_posted_message(only_keyless);
  ASSERT_FALSE(decoded.ok());
  // Both ways of noticing the missing key must produce the same text, or the answer would depend
  // on which of them saw it first.
  EXPECT_EQ(bridge::find_posted_invoke_key(only_keyless).missing, decoded.error());
}

// A message with a wrong key is dropped whatever else is wrong with it; one with the key hears of
// its faults as before. A message without a key is told so, and what it carries besides is passed
// over unread when the text is certainly valid.
TEST_F(PipelineTest, TheKeyOfAPostIsComparedBeforeItIsDecoded) {
  // Closes the message after its key and adds a bad callback, so the messages made with it hold
  // more than one fault.
  const std::string faulty_tail = R"(,"callback":-1,"error":2,"payload":[1,2,3]})";
  ::testing::internal::CaptureStderr();
  post(R"({"cmd":5,"__SHELL_INVOKE_KEY__":"wrongwrongwrongwrong")" + faulty_tail);
  // The payload is not even JSON, yet the key in the sixth place is found and compared. Had the
  // text been parsed first, the caller would have received a syntax error.
  post(R"(["c",1,2,[1,oops],null,"wrongwrongwrongwrong"])");
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "invoke key mismatch: __SHELL_INVOKE_KEY__ was \"wrongwrongwrongwrong\"; the invocation "
      "is dropped\n"
      "invoke key mismatch: __SHELL_INVOKE_KEY__ was \"wrongwrongwrongwrong\"; the invocation "
      "is dropped\n");
  EXPECT_TRUE(answers_.scripts.empty());

  // Almost the same message with the right key is decoded in full, and the first fault in the
  // text, the numeric command at column 8, is what the caller hears.
  post(R"({"cmd":5,"__SHELL_INVOKE_KEY__":"0123456789abcdefghij")" + faulty_tail);
  post(R"({"cmd":"c","callback":1,"error":2,"p\u0061yload":[1,2],"junk":{"x":[1]}})");
  ASSERT_EQ(answers_.scripts.size(), 2u);
  EXPECT_EQ(answers_.scripts[0],
            "console.error(\"invalid type: integer `5`, expected a string at line 1 column 8\")");
  // Column 72 is the closing brace of the root object. An absent key is reported to the page,
  // whereas a wrong one is met with silence.
  EXPECT_EQ(answers_.scripts[1],
            "console.error(\"missing field `__SHELL_INVOKE_KEY__` at line 1 column 72\")");
}

// Members the message does not have are passed over unread when the text is certainly valid: the
// decoder says the same as when it has to read them.
TEST(PostMessageDecoder, PassedOverMembersChangeNothingTheDecoderReports) {
  // One tail completes the message; the others break it by a wrong type, by a fault on a later
  // line and by a missing payload. Both kinds of result are therefore compared.
  const std::string tails[] = {
      R"(,"cmd":"c","callback":1,"error":2,"payload":[3],"__SHELL_INVOKE_KEY__":"k"})",
      R"(,"cmd":5})",
      R"(,"cmd":"c",
"callback":"1"})",
      R"(,"cmd":"c","callback":1,"error":2,"__SHELL_INVOKE_KEY__":"k"})",
  };
  for (const std::string& tail : tails) {
    // The same unknown member, once certainly valid and once with a number of the same length
    // that only the parser can judge, so that nothing is passed over.
    const std::string certain = R"({"junk":[10000, {"a": "b\"]"}],
 "more":{"x":true})" + tail;
    const std::string uncertain = R"({"junk":[1e308, {"a": "b\"]"}],
 "more":{"x":true})" + tail;
    // These two checks make sure that the texts really take different ways through the decoder. If
    // both were certain or both uncertain, the comparison below would prove nothing.
    ASSERT_TRUE(bridge::detail::certainly_valid_json(certain));
    ASSERT_FALSE(bridge::detail::certainly_valid_json(uncertain));
    auto a = bridge::decode_posted_message(certain);
    auto b = bridge::decode_posted_message(uncertain);
    ASSERT_EQ(a.ok(), b.ok()) << tail;
    if (!a.ok()) {
      EXPECT_EQ(a.error(), b.error()) << tail;
      continue;
    }
    EXPECT_EQ(a.value().payload.json(), base::Json::parse("[3]"));
    EXPECT_EQ(b.value().payload.json(), base::Json::parse("[3]"));
  }
}

TEST(RateLimit, SomeAWindowThenOneReportAWindowWhileTheFloodLasts) {
  using namespace std::chrono_literals;
  // Three calls are let through in each window. The steps below show that a window lasts one
  // second.
  base::RateLimit limit(3);
  const auto t0 = base::RateLimit::Clock::time_point{};
  struct Step {
    std::chrono::milliseconds at;
    bool let_through;
    uint64_t held_back;
  };
  // The call at 1000ms is itself held back while it reports the 2 from before. It and the three
  // after it make the 4 reported at 2000ms. That window sees just 2 calls, so at 3000ms calls pass
  // again and the 2 are reported. Nothing was held back after that, so 9000ms reports 0.
  const Step steps[] = {
      // More than three in the first window: two held back.
      {0ms, true, 0},
      {100ms, true, 0},
      {200ms, true, 0},
      {300ms, false, 0},
      {400ms, false, 0},
      // The flood goes on: in each window after a full one, only the count of the ones before.
      {1000ms, false, 2},
      {1100ms, false, 0},
      {1200ms, false, 0},
      {1300ms, false, 0},
      {2000ms, false, 4},
      {2100ms, false, 0},
      // The window of 2000ms had no more than three: the next one lets them through again.
      {3000ms, true, 2},
      {3100ms, true, 0},
      // After a quiet spell, whatever the last window held.
      {9000ms, true, 0},
  };
  for (const Step& step : steps) {
    // The time is passed in, so nothing has to sleep and each step lands exactly where the table
    // puts it.
    const base::RateLimit::Verdict verdict = limit.note(t0 + step.at);
    EXPECT_EQ(verdict.let_through, step.let_through) << step.at.count();
    EXPECT_EQ(verdict.held_back, step.held_back) << step.at.count();
  }
}

TEST(PipelineLog, AFloodOfWrongKeysWritesTenLinesAndThenTheCount) {
  std::vector<std::string> lines;
  base::RateLimit::Clock::time_point now{};
  bridge::PipelineConfig config = testing_support::pipeline_config();
  config.diagnostics = [&](std::string_view text) { lines.emplace_back(text); };
  // The pipeline reads the time through this function, and changing the variable moves its clock.
  // The lists and the time are captured by reference and declared before the pipeline, so they
  // outlive it.
  config.clock = [&] { return now; };
  bridge::Pipeline pipeline(config);
  // All 25 calls fall in the same instant, and so in one window: ten are written and 15 are only
  // counted. Each is refused all the same, for the limit affects the log and not the verdict.
  for (int i = 0; i < 25; ++i) EXPECT_FALSE(pipeline.check_key("wrong"));
  EXPECT_EQ(lines.size(), 10u);
  // The next window follows a full one, so this call writes the count of 15 and not its own line.
  // It is held back itself and becomes the 1 in the next report.
  now += std::chrono::milliseconds(1500);
  EXPECT_FALSE(pipeline.check_key("wrong"));
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines.back(),
            "invoke key mismatch: 15 more were not shown; those invocations were dropped\n");
  // After a quiet spell the log opens again. The count and the line for this call arrive in a
  // single write, hence one new entry holding two lines.
  now += std::chrono::seconds(5);
  EXPECT_FALSE(pipeline.check_key("wrong"));
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines.back(),
            "invoke key mismatch: 1 more were not shown; those invocations were dropped\n"
            "invoke key mismatch: __SHELL_INVOKE_KEY__ was \"wrong\"; the invocation is dropped\n");
  // A right key is accepted even straight after a flood of wrong ones, and leaves no trace in the
  // log.
  EXPECT_TRUE(pipeline.check_key(kKey));
  EXPECT_EQ(lines.size(), 12u);
}

// Counts its own destruction: stands for whatever a backend's responder holds (a native request).
struct DropCounter {
  // Copying is deleted, so exactly one destructor can run for each object made and the counter
  // can't be raised by a temporary.
  explicit DropCounter(std::atomic<int>* c) : count(c) {}
  DropCounter(const DropCounter&) = delete;
  ~DropCounter() { ++*count; }
  std::atomic<int>* count;
};

TEST_F(PipelineTest, ADroppedResponderReleasesItsCaptures) {
  std::atomic<int> released{0};
  {
    // Both callbacks below hold a share of this object. Its use count therefore shows whether
    // either of them is still alive somewhere in the pipeline.
    auto capture = std::make_shared<DropCounter>(&released);
    bool called = false;
    ::testing::internal::CaptureStderr();
    bridge::handle_scheme_request(
        pipeline_, scheme_call("greet", kHub, "bad"), true, "main",
        base::OneShot<http::Response>([capture, &called](http::Response) { called = true; }));
    bridge::handle_posted_message(pipeline_, testing_support::incoming(message("greet", "bad")),
                                  true, "main", [capture, &called](std::string) { called = true; });
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(called);
    EXPECT_EQ(capture.use_count(), 1);  // both transports let go of theirs already
  }
  // The last share went with the scope above. A count of 1 means that the object was destroyed
  // once and not kept by the pipeline, which is still alive here.
  EXPECT_EQ(released.load(), 1);
}

// A command that answers later, from other threads, in the reverse order of arrival: each answer
// goes to the callbacks of its own invocation.
TEST(PipelineThreads, AnswersArriveLaterFromOtherThreadsMatchedByCallbackIds) {
  std::mutex mutex;
  std::vector<std::pair<InvokeRequest, bridge::Responder>> pending;
  bridge::PipelineConfig config;
  config.invoke_key = std::string(kKey);
  config.frontend_base = base::Url::parse("https://learn.quillmere.com/").value();
  config.permissions = std::make_shared<permissions::PermissionStore>();
  // Keeps the request together with its responder and returns without answering. The invocation
  // stays open until someone calls the responder.
  config.app_commands = [&](InvokeRequest request, bridge::Responder responder) {
    std::lock_guard lock(mutex);
    pending.emplace_back(std::move(request), std::move(responder));
  };
  bridge::Pipeline pipeline(std::move(config));

  std::mutex answers_mutex;
  std::vector<http::Response> responses;
  std::vector<std::string> scripts;
  // Every id is different: 10 and 11 for requests, 30 and 31 for messages, with the error ids at
  // 20 and 40 upwards. An answer that reached the wrong invocation would show up by its number.
  for (int i = 0; i < 2; ++i) {
    http::Request request = valid_request("ipc://localhost/work");
    request.headers.set("Shell-Callback", std::to_string(10 + i));
    request.headers.set("Shell-Error", std::to_string(20 + i));
    bridge::handle_scheme_request(pipeline, std::move(request), true, "main",
                                  base::OneShot<http::Response>([&](http::Response r) {
                                    std::lock_guard lock(answers_mutex);
                                    responses.push_back(std::move(r));
                                  }));
    base::Json m = {{"cmd", "work"},
                    {"callback", 30 + i},
                    {"error", 40 + i},
                    {"payload", i},
                    {"__SHELL_INVOKE_KEY__", kKey}};
    bridge::handle_posted_message(pipeline, testing_support::incoming(m.dump()), true, "main",
                                  [&](std::string s) {
                                    std::lock_guard lock(answers_mutex);
                                    scripts.push_back(std::move(s));
                                  });
  }
  // The handler ran inside the four calls above, so all the invocations are already stored. No
  // answer may exist yet, because no responder has been called.
  ASSERT_EQ(pending.size(), 4u);
  EXPECT_TRUE(responses.empty());
  EXPECT_TRUE(scripts.empty());

  // All at once, from threads of their own, in the reverse order of arrival.
  std::vector<std::thread> threads;
  // The test compares i before lowering it, so the body sees 3, 2, 1, 0 and the unsigned index
  // never wraps below zero.
  for (size_t i = pending.size(); i-- > 0;) {
    auto& [request, responder] = pending[i];
    // The answer names the callback id of its own request, which lets the results be matched
    // whatever order they arrive in.
    std::string answer = "\"done " + std::to_string(request.callback) + "\"";
    // The responder is moved into the thread's function, which then owns it. The lambda is mutable
    // because calling the responder may change it.
    threads.emplace_back([responder = std::move(responder), answer]() mutable {
      responder(InvokeResponse::ok_json(answer));
    });
  }
  // Waiting for all the threads comes before the lists are read. From here on no other thread
  // touches them, so the checks need no lock.
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(responses.size(), 2u);
  std::vector<std::string> bodies = {text_of(responses[0].body), text_of(responses[1].body)};
  // The order in which threads finish is not fixed, even though they were started in reverse.
  // Sorting makes the comparison independent of it.
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{"\"done 10\"", "\"done 11\""}));
  EXPECT_EQ(responses[0].headers.get("Shell-Response"), "ok");
  // Each script carries its own callback id with the answer made for that id.
  std::sort(scripts.begin(), scripts.end());
  EXPECT_EQ(scripts,
            (std::vector<std::string>{"window.__SHELL_INTERNALS__.runCallback(30, \"done 30\")",
                                      "window.__SHELL_INTERNALS__.runCallback(31, \"done 31\")"}));
}

}  // namespace
