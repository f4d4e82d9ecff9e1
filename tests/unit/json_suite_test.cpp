// The public JSON parsing conformance files, fed through both transports: every file that must be
// accepted is, every file that must be refused is refused with the parser's message, and none of
// them (the implementation-defined ones included) crashes the decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bridge/ipc_scheme.h"
#include "bridge/json_builder.h"
#include "bridge/json_scan.h"
#include "bridge/post_message.h"

namespace {

namespace fs = std::filesystem;
namespace http = base::http;

struct SuiteFile {
  std::string name;
  std::string text;
};

std::vector<SuiteFile> suite_files() {
  std::vector<SuiteFile> files;
  const fs::path dir = fs::path(SHELL_TESTDATA_DIR) / "json-test-suite" / "test_parsing";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files.push_back(
        {entry.path().filename().string(), std::string(std::istreambuf_iterator<char>(in), {})});
  }
  std::sort(files.begin(), files.end(),
            [](const SuiteFile& a, const SuiteFile& b) { return a.name < b.name; });
  // A missing or emptied copy of the suite must fail every test that reads it, never pass them.
  if (files.size() < 300)
    ADD_FAILURE() << "the JSON test suite is missing from " << dir << " (" << files.size()
                  << " files)";
  return files;
}

http::Request json_request(std::string_view body) {
  http::Request request;
  request.method = "POST";
  request.uri = "ipc://localhost/greet";
  request.headers.append("Content-Type", "application/json");
  request.headers.append("Origin", "https://learn.quillmere.com");
  request.headers.append("Shell-Callback", "1");
  request.headers.append("Shell-Error", "2");
  request.headers.append("Shell-Invoke-Key", "k");
  request.body.assign(body.begin(), body.end());
  return request;
}

// What the JSON library itself says about the text, without its exception tag.
std::string library_message(const std::string& text) {
  try {
    const base::Json parsed = base::Json::parse(text);
    (void)parsed;
    return {};
  } catch (const base::Json::exception& e) {
    std::string what = e.what();
    return what.substr(what.find("] ") + 2);
  }
}

TEST(JsonSuite, SchemeBodiesAreAcceptedOrRefusedWithTheParsersMessage) {
  const auto files = suite_files();
  ASSERT_GT(files.size(), 300u);
  for (const SuiteFile& f : files) {
    auto decoded = bridge::decode_scheme_request(json_request(f.text), true, "main");
    if (f.name.starts_with("y_")) {
      ASSERT_TRUE(decoded.ok()) << f.name << ": "
                                << std::string(decoded.error().body.begin(),
                                               decoded.error().body.end());
      ASSERT_TRUE(decoded.value().body.is_json()) << f.name;
      EXPECT_EQ(decoded.value().body.json(), base::Json::parse(f.text)) << f.name;
    } else if (f.text.empty()) {
      // An empty JSON body stands for an empty object on this transport.
      ASSERT_TRUE(decoded.ok()) << f.name;
      EXPECT_EQ(decoded.value().body.json(), base::Json::object());
    } else if (f.name.starts_with("n_")) {
      ASSERT_FALSE(decoded.ok()) << f.name;
      EXPECT_EQ(decoded.error().status, 500) << f.name;
      const std::string body(decoded.error().body.begin(), decoded.error().body.end());
      // The library takes a NUL byte for the end of the text; the bridge refuses it itself.
      std::string expected = library_message(f.text);
      if (expected.empty()) expected = bridge::detail::nul_byte_error(f.text).value();
      EXPECT_EQ(body, expected) << f.name;
      EXPECT_FALSE(body.empty()) << f.name;
    }
  }
}

// The bridge's fast check keeps checked JSON as text and builds it later, so it must never be
// certain of a text the parser refuses; most valid files should not need the parser to decide.
TEST(JsonSuite, TheFastCheckIsCertainOnlyOfWhatTheParserAccepts) {
  for (const SuiteFile& f : suite_files()) {
    if (!bridge::detail::certainly_valid_json(f.text)) {
      EXPECT_FALSE(f.name.starts_with("y_") && f.name.find("number") == std::string::npos &&
                   f.name.find("bom") == std::string::npos)
          << f.name << " is plain valid JSON";
      continue;
    }
    EXPECT_FALSE(f.name.starts_with("n_")) << f.name;
    EXPECT_TRUE(library_message(f.text).empty()) << f.name;
    EXPECT_EQ(f.text.find('\0'), std::string::npos) << f.name;
  }
}

TEST(JsonSuite, PostedMessagesCarryEveryValidPayloadAndRefuseTheRest) {
  for (const SuiteFile& f : suite_files()) {
    // The file as a whole message: no conformance file is an invoke message.
    auto whole = bridge::decode_posted_message(f.text);
    EXPECT_FALSE(whole.ok()) << f.name;
    EXPECT_FALSE(whole.error().empty()) << f.name;

    // The file as the payload of a message.
    const std::string message = "{\"cmd\":\"c\",\"callback\":1,\"error\":2,\"payload\":" + f.text +
                                ",\"__SHELL_INVOKE_KEY__\":\"k\"}";
    auto embedded = bridge::decode_posted_message(message);
    if (f.name.starts_with("y_")) {
      ASSERT_TRUE(embedded.ok()) << f.name << ": " << embedded.error();
      EXPECT_EQ(embedded.value().payload.json(), base::Json::parse(f.text)) << f.name;
      EXPECT_EQ(embedded.value().command, "c");
    } else if (f.name.starts_with("n_")) {
      EXPECT_FALSE(embedded.ok()) << f.name;
    }
  }
}

}  // namespace
