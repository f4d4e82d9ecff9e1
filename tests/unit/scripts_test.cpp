// The start-up script renderer. The escaping is checked by evaluating what the renderer produced
// in a real JavaScript engine (node), since a string comparison cannot show that a quote, a
// backslash or a line separator survives the trip into a script; what the scripts do in a page
// is tested in WebKit by the end-to-end tests.
#include "bridge/scripts.h"
#include "bridge/invoke.h"
#include "bridge/post_message.h"
#include "native/document_rule.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using base::Json;

struct NodeRun {
  int status = -1;
  std::string output;
};

// Runs `program` (or, with check_only, only parses it) in node and returns its standard output.
NodeRun run_node(const std::string& program, bool check_only = false) {
  char path[] = "/tmp/shell-scripts-test-XXXXXX.js";
  int fd = mkstemps(path, 3);
  if (fd < 0) return {};
  close(fd);
  {
    std::ofstream file(path, std::ios::binary);
    file << program;
  }
  std::string command = std::string("node ") + (check_only ? "--check " : "") + path + " 2>&1";
  NodeRun run;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    run.status = pclose(pipe);
  }
  std::remove(path);
  return run;
}

class ScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("node --version >/dev/null 2>&1") != 0)
      FAIL() << "node is needed to run the page scripts (scripts/setup.sh installs it)";
  }
};

// Texts that break naive quoting: quotes of both kinds, backslashes (also before a quote), JS
// line terminators, control characters, non-ASCII text and would-be placeholders.
const std::vector<std::string> kTrickyTexts = {
    "main",
    "",
    "it's",
    "say \"hi\"",
    "back\\slash",
    "\\'",
    "\\\\\"'",
    "line\nbreak\r\ttab",
    "sep\u2028arator\u2029",
    "Grüße · 日本語 😀",
    "</script><script>alert(1)</script>",
    std::string("nul\0byte", 8),
    "') + alert(1) + ('",
    "__TEMPLATE_pattern__",
    "${window.x}`",
};

TEST_F(ScriptsTest, JsonParseExpressionYieldsTheValueInAJavaScriptEngine) {
  Json values = Json::array();
  for (const auto& text : kTrickyTexts) values.push_back(text);
  values.push_back(Json{{"pattern", "brownfield"}});
  values.push_back(Json{{"a'b", {1, 2.5, nullptr, true, "x\\y"}}, {"\u2028", {{"k", "'\""}}}});
  values.push_back(42);

  std::string program = "const values = [\n";
  for (const auto& value : values) program += bridge::json_parse_expression(value) + ",\n";
  program += "];\nprocess.stdout.write(JSON.stringify(values));\n";

  NodeRun run = run_node(program);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(Json::parse(run.output), values);
}

TEST_F(ScriptsTest, JsonParseExpressionHasTheDocumentedForm) {
  EXPECT_EQ(bridge::json_parse_expression(Json("macos")), "JSON.parse('\"macos\"')");
  EXPECT_EQ(bridge::json_parse_expression(Json("a'b\\c")), R"(JSON.parse('"a\'b\\\\c"'))");
  // Nothing outside ASCII reaches the literal: line separators arrive escaped.
  for (const auto& text : kTrickyTexts) {
    for (unsigned char c : bridge::json_parse_expression(Json(text))) EXPECT_LT(c, 0x80) << text;
  }
}

TEST_F(ScriptsTest, LabelsArePlainStringLiteralsThatYieldTheLabel) {
  Json labels = Json::array();
  std::string program = "const labels = [\n";
  for (const auto& text : kTrickyTexts) {
    labels.push_back(text);
    program += bridge::json_string_literal(text) + ",\n";
  }
  program += "];\nprocess.stdout.write(JSON.stringify(labels));\n";
  NodeRun run = run_node(program);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(Json::parse(run.output), labels);
}

bridge::StartupListInput sample_input() {
  bridge::StartupListInput input;
  input.window_label = "main";
  input.webview_label = "main";
  input.os_name = "macos";
  input.pattern = Json{{"pattern", "brownfield"}};
  input.invoke_transport = bridge::render_invoke_transport_script(
      "macos", "plugin:__SHELL_CHANNEL__|fetch", "0123456789abcdefghij");
  for (auto group : {"path", "event", "window", "webview", "app", "resources", "image", "menu",
                     "__SHELL_CHANNEL__"}) {
    if (auto script = bridge::plugin_startup_script(group))
      input.plugin_scripts.emplace_back(*script);
  }
  return input;
}

TEST_F(ScriptsTest, OnlyThePathEventWindowAndWebviewGroupsHaveAScript) {
  for (auto group : {"path", "event", "window", "webview"})
    EXPECT_TRUE(bridge::plugin_startup_script(group).has_value()) << group;
  for (auto group : {"app", "resources", "image", "menu", "__SHELL_CHANNEL__", ""})
    EXPECT_FALSE(bridge::plugin_startup_script(group).has_value()) << group;
}

TEST_F(ScriptsTest, TheListKeepsItsOrderAndEveryEntryIsMainFrameOnly) {
  bridge::StartupListInput input = sample_input();
  input.application_scripts = {"window.fromApp = 1;"};
  input.webview_scripts = {"window.fromWebview = 1;"};
  auto list = bridge::build_startup_scripts(input);

  // bootstrap, transport, metadata, core bundle, four group scripts, application, webview.
  ASSERT_EQ(list.size(), 10u);
  for (const auto& entry : list) EXPECT_TRUE(entry.main_frame_only);
  EXPECT_NE(list[0].text.find("'isShell'"), std::string::npos);
  EXPECT_EQ(list[1].text, input.invoke_transport);
  EXPECT_NE(list[2].text.find("'metadata'"), std::string::npos);
  EXPECT_NE(list[3].text.find("'convertFileSrc'"), std::string::npos);
  const char* group_markers[] = {"'path'", "__SHELL_EVENT_PLUGIN_INTERNALS__",
                                 "data-shell-drag-region", "window.print"};
  for (size_t i = 0; i < 4; ++i) {
    const std::string& text = list[4 + i].text;
    EXPECT_EQ(text.rfind("(function () { ", 0), 0u) << i;
    EXPECT_TRUE(text.ends_with(" })();")) << i;
    EXPECT_NE(text.find(group_markers[i]), std::string::npos) << i;
  }
  EXPECT_EQ(list[8].text, "window.fromApp = 1;");
  EXPECT_EQ(list[9].text, "window.fromWebview = 1;");

  // Every placeholder is filled, and every entry (and the shim) is a well-formed script.
  std::string all(bridge::webview_ipc_shim());
  for (const auto& entry : list) all += "\n" + entry.text;
  EXPECT_EQ(all.find("__TEMPLATE_"), std::string::npos);
  EXPECT_EQ(all.find("__RAW_"), std::string::npos);
  for (const auto& entry : list) {
    NodeRun run = run_node(entry.text, /*check_only=*/true);
    EXPECT_EQ(run.status, 0) << run.output << "\n" << entry.text;
  }
  EXPECT_EQ(run_node(std::string(bridge::webview_ipc_shim()), true).status, 0);
}

TEST_F(ScriptsTest, PrototypeFreezingIsPresentOnlyWhenConfigured) {
  bridge::StartupListInput input = sample_input();
  EXPECT_EQ(bridge::build_startup_scripts(input)[3].text.find("Object.freeze(Object.prototype)"),
            std::string::npos);
  input.freeze_prototype = true;
  EXPECT_NE(bridge::build_startup_scripts(input)[3].text.find("Object.freeze(Object.prototype)"),
            std::string::npos);
}

// The metadata entry, run against a bare `window` object: the labels arrive intact, whatever
// they contain, and a label that looks like a placeholder stays a label.
TEST_F(ScriptsTest, MetadataCarriesAnyLabelIntact) {
  for (const auto& label : kTrickyTexts) {
    bridge::StartupListInput input = sample_input();
    input.window_label = label;
    input.webview_label = label + "'\\";
    auto list = bridge::build_startup_scripts(input);
    std::string program = "globalThis.window = { __SHELL_INTERNALS__: {} };\n" + list[2].text +
                          "\nconst m = window.__SHELL_INTERNALS__.metadata;\n"
                          "process.stdout.write(JSON.stringify([m.currentWindow.label, "
                          "m.currentWebview.label]));\n";
    NodeRun run = run_node(program);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Json::parse(run.output), (Json{label, label + "'\\"})) << label;
  }
}

TEST_F(ScriptsTest, TheTransportCarriesTheKeyOnceAndOutsideEveryFunction) {
  const std::string key = "k.-:+=^!/*?&<>()[]{}";
  std::string script =
      bridge::render_invoke_transport_script("macos", "plugin:__SHELL_CHANNEL__|fetch", key);
  const std::string expression = "JSON.parse('\"" + key + "\"')";
  size_t at = script.find(expression);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(script.find(key), at + expression.find(key));
  EXPECT_EQ(script.find(key, at + expression.size()), std::string::npos);
  EXPECT_NE(script.find("JSON.parse('\"macos\"')"), std::string::npos);
  EXPECT_NE(script.find("JSON.parse('\"plugin:__SHELL_CHANNEL__|fetch\"')"), std::string::npos);
  EXPECT_EQ(script.find("__RAW_"), std::string::npos);
  EXPECT_EQ(run_node(script, true).status, 0);
}

// An answer that calls the bridge's callback is split into its id and the JSON text of its value,
// and the function a backend makes once per document does with them what the script does: in
// Node, both run against one window whose bridge records its calls. Any other script stays a
// script.
TEST_F(ScriptsTest, CallbackAnswersSplitAndTheDocumentsFunctionDoesWhatTheScriptDoes) {
  namespace rule = native::document_rule;
  const std::string value = R"J({"a":[1,"\u2028"],"b":"x, y)","n":-0.5})J";
  const std::string script = bridge::callback_script(4294967295u, value);
  const auto call = rule::callback_answer(script);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 4294967295u);
  EXPECT_EQ(call->value, value);
  for (const std::string& other :
       {bridge::console_error_script("missing field `cmd`"), std::string("alert(1)"),
        std::string("window.__SHELL_INTERNALS__.runCallback(x, 1)"),
        std::string("window.__SHELL_INTERNALS__.runCallback(4294967296, 1)"),
        std::string("window.__SHELL_INTERNALS__.runCallback(-1, 1)"),
        std::string("window.__SHELL_INTERNALS__.runCallback(, 1)"),
        std::string("window.__SHELL_INTERNALS__.runCallback(7, 1);")})
    EXPECT_EQ(rule::callback_answer(other), std::nullopt) << other;

  const auto js = [](std::string_view text) { return Json(std::string(text)).dump(); };
  const std::string program =
      "'use strict';\n"
      "const calls = [];\n"
      "globalThis.window = { __SHELL_INTERNALS__: { runCallback(...args) {\n"
      "  calls.push({ self: this === window.__SHELL_INTERNALS__, args }); } } };\n"
      "(0, eval)(" +
      js(script) +
      ");\n"
      "(0, eval)(" +
      js(rule::kRunCallbackScript) + ")(" + std::to_string(call->id) + ", JSON.parse(" +
      js(call->value) +
      "));\n"
      "process.stdout.write(JSON.stringify(calls));\n";
  NodeRun run = run_node(program);
  ASSERT_EQ(run.status, 0) << run.output;
  const Json calls = Json::parse(run.output);
  ASSERT_EQ(calls.size(), 2u) << run.output;
  EXPECT_EQ(calls[0], calls[1]);
  EXPECT_EQ(calls[1]["self"], true);
  EXPECT_EQ(calls[1]["args"], Json::array({4294967295u, Json::parse(value)}));
}

// The document rule where the engine names frames: the page's world and the shell's world share one
// window, whose events both hear; each runs its scripts with its own globals. In Node, one
// EventTarget stands for the window and each world gets its own set of globals around it. What is
// shown: the page's post reaches the shell's handler with the document's token, only that token
// delivers an answer, and an answer does what the core's answer script would.
TEST_F(ScriptsTest, TheShellsWorldTagsPostsAndDeliversOnlyItsOwnDocumentsAnswers) {
  namespace rule = native::document_rule;
  const auto callback =
      rule::answer_event_detail(bridge::callback_script(7, R"({"a":[1,"\u2028"]})"));
  const auto error = rule::answer_event_detail(bridge::console_error_script("missing field `cmd`"));
  ASSERT_TRUE(callback && error);
  EXPECT_EQ(rule::answer_event_detail("alert(1)"), std::nullopt);
  EXPECT_EQ(rule::answer_event_detail("window.__SHELL_INTERNALS__.runCallback(x, 1)"),
            std::nullopt);
  const std::string deliver = rule::deliver_answer_script("t\"1", *callback);

  const auto js = [](std::string_view text) { return Json(std::string(text)).dump(); };
  std::string program = R"JS(
'use strict';
// What a page's window has and Node's globals may not (Node 18 has no CustomEvent and no global
// crypto), handed to each world.
const { webcrypto } = require('crypto');
const CustomEventOf = globalThis.CustomEvent || class extends Event {
  constructor(type, init) { super(type, init); this.detail = init ? init.detail : null; }
};
const shared = new EventTarget();
const seen = { posts: [], callbacks: [], errors: [] };
// The page's world: the window itself, with the page's globals.
shared.__SHELL_INTERNALS__ = { runCallback: (id, value) => seen.callbacks.push([id, value]) };
const pageConsole = { error: (m) => seen.errors.push(m) };
const inPage = (source) =>
  new Function('window', 'console', 'CustomEvent', source)(shared, pageConsole, CustomEventOf);
// The shell's world: the same window's events, its own globals and handler.
const shellWindow = {
  addEventListener: shared.addEventListener.bind(shared),
  dispatchEvent: shared.dispatchEvent.bind(shared),
  webkit: { messageHandlers: { ipc: { postMessage: (m) => seen.posts.push(m) } } },
};
const inShell = (source) =>
  new Function('window', 'CustomEvent', 'crypto', source)(shellWindow, CustomEventOf, webcrypto);
)JS";
  program += "inPage(" + js(bridge::webview_ipc_shim()) + ");\n";
  program += "inShell(" + js(rule::kWorldScript) + ");\n";
  program += "inPage(" + js(rule::kPageAnswerScript) + ");\n";
  program += R"JS(
shared.ipc.postMessage('first');
shared.ipc.postMessage(42);  // the page's own doing: not a string, not passed on
const token = seen.posts[0].token;
const delivered = [
  shellWindow.deliverAnswer('not' + token, )JS" +
             js(*callback) + R"JS(),
  shellWindow.deliverAnswer(token, )JS" +
             js(*callback) + R"JS(),
  shellWindow.deliverAnswer(token, )JS" +
             js(*error) + R"JS(),
];
// The script the backend evaluates hands its arguments over intact.
let args = null;
new Function('deliverAnswer', )JS" +
             js(deliver) + R"JS()((...a) => { args = a; });
process.stdout.write(JSON.stringify({ seen, delivered, tokenLength: token.length, args }));
)JS";
  NodeRun run = run_node(program);
  ASSERT_EQ(run.status, 0) << run.output;
  const Json out = Json::parse(run.output);
  EXPECT_EQ(out["seen"]["posts"].size(), 1u) << out;
  EXPECT_EQ(out["seen"]["posts"][0]["body"], "first");
  EXPECT_EQ(out["tokenLength"], 32);
  EXPECT_EQ(out["delivered"], Json::parse("[false, true, true]"));
  EXPECT_EQ(out["seen"]["callbacks"], Json::parse(R"([[7, {"a": [1, "\u2028"]}]])"));
  EXPECT_EQ(out["seen"]["errors"], Json::parse(R"(["missing field `cmd`"])"));
  EXPECT_EQ(out["args"], (Json{"t\"1", *callback}));
}

}  // namespace
