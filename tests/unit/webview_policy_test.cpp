#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/json.h"
#include "native/webview_policy.h"

namespace native {
namespace {

// ---- Navigation policy -----------------------------------------------------------------------

// Deciders that record which of them were asked, each answering as told.
struct Recorder {
  std::vector<int> asked;
  std::vector<UrlDecider> deciders(std::vector<bool> answers) {
    std::vector<UrlDecider> out;
    for (size_t i = 0; i < answers.size(); ++i) {
      bool answer = answers[i];
      out.push_back([this, i, answer](const base::Url&) {
        asked.push_back(static_cast<int>(i));
        return answer;
      });
    }
    return out;
  }
};

PolicyRequest navigation(std::string url, bool marked_download = false, bool main_frame = true) {
  PolicyRequest request;
  request.kind = PolicyKind::Navigation;
  request.url = std::move(url);
  request.marked_download = marked_download;
  request.main_frame = main_frame;
  return request;
}

struct NavigationRow {
  const char* what;
  PolicyRequest request;
  std::vector<bool> answers;
  PolicyDecision expected;
  std::vector<int> asked;
};

TEST(NavigationPolicy, OrderAndOutcomes) {
  using D = PolicyDecision;
  const std::vector<NavigationRow> rows = {
      {"a download is cancelled before any decider is asked",
       navigation("https://127.0.0.1/file.bin", true),
       {true, true},
       D::Cancel,
       {}},
      {"an unparsable URL is allowed without asking",
       navigation("not a url"),
       {false},
       D::Allow,
       {}},
      {"an unparsable download is still cancelled",
       navigation("::", true, false),
       {true},
       D::Cancel,
       {}},
      {"every decider agrees: allowed, all asked in order",
       navigation("https://example.test/a"),
       {true, true, true},
       D::Allow,
       {0, 1, 2}},
      {"the first that declines cancels; later ones are not asked",
       navigation("https://example.test/a"),
       {true, false, true},
       D::Cancel,
       {0, 1}},
      {"a child frame's navigation goes through the same deciders",
       navigation("https://example.test/frame", false, false),
       {false, true},
       D::Cancel,
       {0}},
      {"no deciders: allowed", navigation("https://example.test/"), {}, D::Allow, {}},
  };
  for (const auto& row : rows) {
    Recorder recorder;
    auto deciders = recorder.deciders(row.answers);
    EXPECT_EQ(decide_policy(row.request, deciders), row.expected) << row.what;
    EXPECT_EQ(recorder.asked, row.asked) << row.what;
  }
}

TEST(NavigationPolicy, DeciderSeesTheParsedUrl) {
  std::string seen;
  std::vector<UrlDecider> deciders = {[&](const base::Url& url) {
    seen = std::string(url.href());
    return true;
  }};
  EXPECT_EQ(decide_policy(navigation("HTTPS://Example.TEST/a/../b"), deciders),
            PolicyDecision::Allow);
  EXPECT_EQ(seen, "https://example.test/b");
}

// New windows and downloads are never the deciders' to allow: there is no handler for either.
// Responses are left to the engine, whatever their type.
TEST(WebviewPolicy, NewWindowsDownloadsAndResponses) {
  Recorder recorder;
  auto everyone_agrees = recorder.deciders({true, true});
  PolicyRequest request;
  request.url = "https://example.test/popup";
  request.kind = PolicyKind::NewWindow;
  EXPECT_EQ(decide_policy(request, everyone_agrees), PolicyDecision::Cancel);
  request.kind = PolicyKind::Download;
  EXPECT_EQ(decide_policy(request, everyone_agrees), PolicyDecision::Cancel);
  request.kind = PolicyKind::Response;
  for (bool displayable : {true, false}) {
    request.displayable = displayable;
    request.mime_type = displayable ? "text/html" : "application/x-unknown";
    EXPECT_EQ(decide_policy(request, everyone_agrees), PolicyDecision::Allow) << displayable;
  }
  EXPECT_TRUE(recorder.asked.empty());
}

TEST(WebviewPolicy, CapturePromptTextsAndDecision) {
  struct Row {
    bool audio, video, display;
    const char* title;
    const char* question;
  };
  const Row rows[] = {
      {true, false, false, "Camera and Microphone", "Allow this page to use your microphone?"},
      {false, true, false, "Camera and Microphone", "Allow this page to use your camera?"},
      {true, true, false, "Camera and Microphone",
       "Allow this page to use your camera and microphone?"},
      {false, false, true, "Screen Sharing", "Allow this page to share your screen?"},
  };
  for (const Row& row : rows) {
    CaptureRequest request{row.audio, row.video, row.display, std::nullopt, "https://hub.example"};
    CaptureDecision decision = decide_capture(request);
    ASSERT_EQ(decision.action, CaptureDecision::Action::Prompt) << row.question;
    EXPECT_EQ(decision.prompt.title, row.title);
    EXPECT_EQ(decision.prompt.question, row.question);
    EXPECT_EQ(decision.prompt.detail, "https://hub.example");
    // Deny comes first and is what Return chooses.
    ASSERT_EQ(decision.prompt.buttons.size(), 2u);
    EXPECT_EQ(decision.prompt.buttons[0].answer, PromptAnswer::Deny);
    EXPECT_EQ(decision.prompt.buttons[0].label, "Deny");
    EXPECT_EQ(decision.prompt.buttons[1].answer, PromptAnswer::Allow);
    EXPECT_EQ(decision.prompt.buttons[1].label, "Allow");
    EXPECT_EQ(decision.prompt.default_answer, PromptAnswer::Deny);
  }
  // A frame of the top-level origin is named as the one asking; a frame of another origin is
  // refused without a question that would name someone else.
  CaptureRequest same{false, true, false, "https://hub.example", "https://hub.example"};
  EXPECT_EQ(decide_capture(same).action, CaptureDecision::Action::Prompt);
  CaptureRequest other{false, true, false, "https://ads.example", "https://hub.example"};
  EXPECT_EQ(decide_capture(other).action, CaptureDecision::Action::Deny);

  EXPECT_TRUE(capture_granted(PromptAnswer::Allow));
  EXPECT_FALSE(capture_granted(PromptAnswer::Deny));
  EXPECT_FALSE(capture_granted(std::nullopt));  // the prompt was closed
}

TEST(WebviewPolicy, FilePickerAsTheInputAsks) {
  struct Row {
    FilePickerRequest request;
    const char* title;
  };
  const Row rows[] = {
      {{false, false}, "Open File"},
      {{true, false}, "Open Files"},
      {{false, true}, "Open Folder"},
      {{true, true}, "Open Folders"},
  };
  for (const Row& row : rows) {
    FilePicker picker = plan_file_picker(row.request);
    EXPECT_EQ(picker.title, row.title);
    EXPECT_EQ(picker.multiple, row.request.multiple);
    EXPECT_EQ(picker.directories, row.request.directories);
    EXPECT_EQ(picker.accept_label, "Open");
    EXPECT_EQ(picker.cancel_label, "Cancel");
  }
}

TEST(WebviewPolicy, PointerLockAndClosingByThePage) {
  EXPECT_FALSE(pointer_lock_allowed());
  // Only an automation client may end the shell by closing its view.
  EXPECT_TRUE(webview_close_closes_window(true));
  EXPECT_FALSE(webview_close_closes_window(false));
}

MouseButtonReport button_event(MouseButtonPhase phase, int button, std::uint32_t time,
                               double x = 10, double y = 10) {
  MouseButtonReport report;
  report.phase = phase;
  report.button = button;
  report.time_ms = time;
  report.x = x;
  report.y = y;
  return report;
}

TEST(ExtraButtons, CountsClicksAndKeepsHeldButtons) {
  using P = MouseButtonPhase;
  ExtraButtonTracker tracker;
  // Press, release, press again quickly at the same place: a double click.
  ExtraMouseButtonEvent e = tracker.track(button_event(P::Press, kBackButton, 1000));
  EXPECT_EQ(e.click_count, 1);
  EXPECT_EQ(e.pressed_buttons, 1u << kBackButton);
  e = tracker.track(button_event(P::Release, kBackButton, 1050));
  EXPECT_EQ(e.click_count, 1);
  EXPECT_EQ(e.pressed_buttons, 0u);
  e = tracker.track(button_event(P::Press, kBackButton, 1200));
  EXPECT_EQ(e.click_count, 2);
  e = tracker.track(button_event(P::Release, kBackButton, 1250));
  EXPECT_EQ(e.click_count, 2);
  // Too late, too far, or another button: a new count.
  EXPECT_EQ(tracker.track(button_event(P::Press, kBackButton, 2000)).click_count, 1);
  tracker.track(button_event(P::Release, kBackButton, 2010));
  EXPECT_EQ(tracker.track(button_event(P::Press, kBackButton, 2100, 40, 10)).click_count, 1);
  tracker.track(button_event(P::Release, kBackButton, 2110, 40, 10));
  e = tracker.track(button_event(P::Press, kForwardButton, 2200, 40, 10));
  EXPECT_EQ(e.click_count, 1);
  // Held: the forward button, and the primary button the toolkit reports with the event.
  MouseButtonReport with_primary = button_event(P::Press, kBackButton, 2300, 40, 10);
  with_primary.held_other_buttons = 1u << 0;
  e = tracker.track(with_primary);
  EXPECT_EQ(e.pressed_buttons, (1u << 0) | (1u << kBackButton) | (1u << kForwardButton));
  // A platform that counts and knows the held buttons itself is taken at its word.
  MouseButtonReport counted = button_event(P::Release, kBackButton, 2400);
  counted.click_count = 3;
  counted.pressed_buttons = 1u << 1;
  e = tracker.track(counted);
  EXPECT_EQ(e.click_count, 3);
  EXPECT_EQ(e.pressed_buttons, 1u << 1);
}

TEST(ApplicationScheme, AnswersNotFound) {
  auto response = application_file_not_found();
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.headers.get("access-control-allow-origin"), "*");
  EXPECT_FALSE(response.body.empty());
}

// ---- Extra mouse buttons ---------------------------------------------------------------------

// Runs each script in node against a minimal stand-in for the page globals it touches, and returns
// what each run did: the point asked for, the event type and init dictionary, where it was
// dispatched, and the history steps taken. The page engine's real behaviour is covered end to end;
// this checks that the text parses and carries the right values.
base::Json run_in_node(const std::vector<std::string>& scripts, const std::vector<bool>& prevent,
                       const std::vector<bool>& empty_document) {
  base::Json cases = base::Json::array();
  for (size_t i = 0; i < scripts.size(); ++i)
    cases.push_back(
        {{"script", scripts[i]}, {"prevent", prevent[i]}, {"empty", empty_document[i]}});
  const std::string program = R"JS(
const cases = )JS" + cases.dump() +
                              R"JS(;
const results = [];
for (const c of cases) {
  const log = { history: [] };
  const element = { dispatchEvent(ev) { log.target = 'element'; return record(ev); } };
  const doc = {
    elementFromPoint(x, y) { log.point = [x, y]; return c.empty ? null : element; },
    dispatchEvent(ev) { log.target = 'document'; return record(ev); },
  };
  function record(ev) {
    const init = Object.assign({}, ev.init);
    init.view = ev.init.view === globalThis.window ? 'window' : String(ev.init.view);
    log.type = ev.type;
    log.init = init;
    if (c.prevent) ev.defaultPrevented = true;
    return !ev.defaultPrevented;
  }
  globalThis.window = { screenX: 100, screenY: 50 };
  globalThis.document = doc;
  globalThis.history = { back() { log.history.push('back'); }, forward() { log.history.push('forward'); } };
  globalThis.MouseEvent = class { constructor(type, init) { this.type = type; this.init = init; this.defaultPrevented = false; } };
  (0, eval)(c.script);
  results.push(log);
}
process.stdout.write(JSON.stringify(results));
)JS";
  char path[] = "/tmp/webview_policy_test_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return nullptr;
  close(fd);
  std::ofstream(path) << program;
  std::string command = std::string("node ") + path + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  if (pipe) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  std::remove(path);
  auto parsed = base::Json::parse(out, nullptr, false);
  if (parsed.is_discarded()) {
    ADD_FAILURE() << "node output is not JSON: " << out;
    return nullptr;
  }
  return parsed;
}

bool have_node() {
  return std::system("node --version >/dev/null 2>&1") == 0;
}

struct ButtonRow {
  ExtraMouseButtonEvent event;
  bool prevent = false;
  bool empty_document = false;
  // expected
  double x, y;
  std::vector<std::string> history;
  std::string target = "element";
};

TEST(ExtraMouseButtonScript, DispatchesTheEventAndStepsHistory) {
  if (!have_node())
    FAIL() << "node is needed to run the page scripts (scripts/setup.sh installs it)";
  using P = MouseButtonPhase;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<ButtonRow> rows = {
      // Press of back: mousedown, no history step.
      {{P::Press, 3, 1u << 3, 1, 10, 20, {}}, false, false, 10, 20, {}},
      // Release of back: mouseup, then back.
      {{P::Release, 3, 0, 1, 10, 20, {}}, false, false, 10, 20, {"back"}},
      // Release of forward with the primary button still held, a double click, fractions.
      {{P::Release, 4, 1u << 0, 2, 0.5, 799.25, {}}, false, false, 0.5, 799.25, {"forward"}},
      // Press of forward with every modifier.
      {{P::Press, 4, (1u << 4) | (1u << 1), 1, 1279, 859, {true, true, true, true}},
       false,
       false,
       1279,
       859,
       {}},
      // The page prevents the mouseup: no history step.
      {{P::Release, 3, 0, 1, 5, 5, {false, false, true, false}}, true, false, 5, 5, {}},
      {{P::Release, 4, 0, 1, 5, 5, {false, true, false, false}}, true, false, 5, 5, {}},
      // Values that have no literal, or a long one, still make a valid script.
      {{P::Release, 3, 0, 1, nan, inf, {true, false, false, false}}, false, false, 0, 0, {"back"}},
      {{P::Press, 3, 8, 1, -inf, 1e300, {false, false, false, true}}, false, false, 0, 1e300, {}},
      {{P::Press, 3, 8, 1, -0.0, 0.1 + 0.2, {}}, false, false, 0, 0.1 + 0.2, {}},
      // An empty document: the event still goes to the document, and history still moves.
      {{P::Release, 4, 0, 1, 3, 4, {}}, false, true, 3, 4, {"forward"}, "document"},
  };
  std::vector<std::string> scripts;
  std::vector<bool> prevent, empty;
  for (const auto& row : rows) {
    scripts.push_back(extra_mouse_button_script(row.event));
    prevent.push_back(row.prevent);
    empty.push_back(row.empty_document);
  }
  base::Json results = run_in_node(scripts, prevent, empty);
  ASSERT_TRUE(results.is_array());
  ASSERT_EQ(results.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    const auto& e = row.event;
    const base::Json& got = results[i];
    SCOPED_TRACE("row " + std::to_string(i) + ":\n" + scripts[i]);
    ASSERT_TRUE(got.contains("init")) << got.dump();
    const base::Json& init = got["init"];
    EXPECT_EQ(got["type"], e.phase == P::Press ? "mousedown" : "mouseup");
    EXPECT_EQ(got["target"], row.target);
    EXPECT_EQ(got["point"], base::Json::array({row.x, row.y}));
    EXPECT_EQ(init["button"], e.button);
    EXPECT_EQ(init["buttons"], e.pressed_buttons);
    EXPECT_EQ(init["detail"], e.click_count);
    for (const char* key : {"x", "clientX", "layerX", "pageX"}) EXPECT_EQ(init[key], row.x) << key;
    for (const char* key : {"y", "clientY", "layerY", "pageY"}) EXPECT_EQ(init[key], row.y) << key;
    EXPECT_EQ(init["screenX"], 100 + row.x);
    EXPECT_EQ(init["screenY"], 50 + row.y);
    EXPECT_EQ(init["ctrlKey"], e.modifiers.control);
    EXPECT_EQ(init["metaKey"], e.modifiers.command);
    EXPECT_EQ(init["shiftKey"], e.modifiers.shift);
    EXPECT_EQ(init["altKey"], e.modifiers.option);
    EXPECT_EQ(init["bubbles"], true);
    EXPECT_EQ(init["cancelable"], true);
    EXPECT_EQ(init["composed"], true);
    EXPECT_EQ(init["view"], "window");
    EXPECT_EQ(got["history"], base::Json(row.history));
  }
}

// ---- Page dialogs ----------------------------------------------------------------------------

TEST(PageDialogs, WhoAsksButtonsAndDefaults) {
  using K = PageDialogKind;
  using A = PageDialogAnswer;
  const std::string top = "https://learn.quillmere.com";
  const struct {
    PageDialogRequest request;
    std::string title;
    std::string message;
    bool text_field;
    std::vector<std::string> labels;
    A default_answer;
  } rows[] = {
      {{K::Alert, "Saved.", "", std::nullopt, top},
       "learn.quillmere.com says",
       "Saved.",
       false,
       {"OK"},
       A::Accept},
      {{K::Confirm, "Leave this quiz?", "", top, top},
       "learn.quillmere.com says",
       "Leave this quiz?",
       false,
       {"Cancel", "OK"},
       A::Accept},
      {{K::Prompt, "Your name", "Ada", std::nullopt, "https://127.0.0.1:8443"},
       "127.0.0.1:8443 says",
       "Your name",
       true,
       {"Cancel", "OK"},
       A::Accept},
      // A frame of another origin is named as such, not as the hub.
      {{K::Alert, "hi", "", "https://ads.example", top},
       "An embedded page at ads.example says",
       "hi",
       false,
       {"OK"},
       A::Accept},
      // An opaque origin (a sandboxed frame, a data: document) has no name to show.
      {{K::Confirm, "?", "", "null", top},
       "This page says",
       "?",
       false,
       {"Cancel", "OK"},
       A::Accept},
      // The page's text (markup included) is the message, never the title.
      {{K::Alert, "<b>x</b> says", "", std::nullopt, top},
       "learn.quillmere.com says",
       "<b>x</b> says",
       false,
       {"OK"},
       A::Accept},
      // Leaving: the shell's own words, Stay first and the default.
      {{K::LeavePage, "engine text", "", std::nullopt, top},
       "Leave this page?",
       "Changes you made may not be saved.",
       false,
       {"Stay", "Leave"},
       A::Cancel},
  };
  for (const auto& row : rows) {
    const PageDialog dialog = plan_page_dialog(row.request);
    SCOPED_TRACE(row.title);
    EXPECT_EQ(dialog.kind, row.request.kind);
    EXPECT_EQ(dialog.title, row.title);
    EXPECT_EQ(dialog.message, row.message);
    EXPECT_EQ(dialog.text_field, row.text_field);
    EXPECT_EQ(dialog.default_text, row.text_field ? row.request.default_text : "");
    std::vector<std::string> labels;
    for (const auto& button : dialog.buttons) labels.push_back(button.label);
    EXPECT_EQ(labels, row.labels);
    EXPECT_EQ(dialog.default_answer, row.default_answer);
    // The button that accepts comes last, where both platforms put the main action.
    EXPECT_EQ(dialog.buttons.back().answer, A::Accept);
  }
}

TEST(PageDialogs, WhatThePageGetsBack) {
  using A = PageDialogAnswer;
  const auto dialog = [](PageDialogKind kind) {
    return plan_page_dialog({kind, "m", "d", std::nullopt, "https://hub.example"});
  };
  const PageDialog confirm = dialog(PageDialogKind::Confirm);
  EXPECT_TRUE(page_dialog_result(confirm, A::Accept, "").accepted);
  EXPECT_FALSE(page_dialog_result(confirm, A::Cancel, "").accepted);
  EXPECT_FALSE(page_dialog_result(confirm, std::nullopt, "").accepted);  // closed
  EXPECT_FALSE(page_dialog_result(confirm, A::Accept, "x").text.has_value());

  const PageDialog prompt = dialog(PageDialogKind::Prompt);
  EXPECT_EQ(page_dialog_result(prompt, A::Accept, "typed").text, "typed");
  EXPECT_EQ(page_dialog_result(prompt, A::Accept, "").text, "");  // an empty answer is not null
  EXPECT_FALSE(page_dialog_result(prompt, A::Cancel, "typed").text.has_value());
  EXPECT_FALSE(page_dialog_result(prompt, std::nullopt, "typed").text.has_value());

  const PageDialog leave = dialog(PageDialogKind::LeavePage);
  EXPECT_TRUE(page_dialog_result(leave, A::Accept, "").accepted);
  EXPECT_FALSE(page_dialog_result(leave, std::nullopt, "").accepted);  // closed: stay
}

TEST(Authentication, PasswordChallengesAreAskedNamingTheServer) {
  using Action = AuthDecision::Action;
  const struct {
    AuthChallenge challenge;
    Action action;
    std::string title;
    std::string message;
  } rows[] = {
      {{true, "learn.quillmere.com", std::nullopt, "Quiz", false, false},
       Action::Prompt,
       "Sign in to learn.quillmere.com",
       "The server says: Quiz"},
      {{true, "127.0.0.1", 8443, "", false, false},
       Action::Prompt,
       "Sign in to 127.0.0.1:8443",
       "The server asks for a user name and password."},
      {{true, "proxy.example", 3128, "corp", true, false},
       Action::Prompt,
       "Sign in to the proxy proxy.example:3128",
       "The server says: corp"},
      // A refused answer asks again, and says so.
      {{true, "h.example", std::nullopt, "R", false, true},
       Action::Prompt,
       "Sign in to h.example",
       "The server says: R\nThe user name or password was not accepted."},
      // Certificates are not passwords: the engine's own handling.
      {{false, "h.example", std::nullopt, "", false, false}, Action::Default, "", ""},
  };
  for (const auto& row : rows) {
    const AuthDecision decision = decide_authentication(row.challenge);
    EXPECT_EQ(decision.action, row.action) << row.title;
    EXPECT_EQ(decision.prompt.title, row.title);
    EXPECT_EQ(decision.prompt.message, row.message);
    if (row.action == Action::Prompt) {
      EXPECT_EQ(decision.prompt.accept_label, "Sign In");
      EXPECT_EQ(decision.prompt.cancel_label, "Cancel");
    }
  }
}

TEST(JsNumber, ShortestFormThatReadsBack) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* expected;
  } rows[] = {
      // integers: plain up to where the exponent form is shorter
      {1, "1"},
      {-7, "-7"},
      {10000, "10000"},
      {100000, "1e+05"},
      {123456, "123456"},
      {1e16, "1e+16"},
      {9007199254740992.0, "9007199254740992"},  // 2^53
      // an integer written in full, not as its shortest digits padded with zeros
      {1152921504606846976.0, "1152921504606846976"},  // 2^60
      {123456789012345680.0, "123456789012345680"},
      // fractions
      {0.5, "0.5"},
      {-1.5, "-1.5"},
      {0.3, "0.3"},
      {4.35, "4.35"},
      {123456.7, "123456.7"},
      {1234567.125, "1234567.125"},
      {0.001, "0.001"},
      {0.00012, "0.00012"},  // as long as 1.2e-04: plain wins the tie
      // tiny and huge exponents
      {0.0001, "1e-04"},
      {-5e-5, "-5e-05"},
      {1e-7, "1e-07"},
      {1e21, "1e+21"},
      {1e23, "1e+23"},
      {1e300, "1e+300"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},  // the smallest normal double
      {5e-324, "5e-324"},                                    // the smallest subnormal
      {1.7976931348623157e308, "1.7976931348623157e+308"},   // the largest double
      // values that need 17 digits
      {0.1 + 0.2, "0.30000000000000004"},
      {-0.1 - 0.2, "-0.30000000000000004"},
      {2.0000000000000004, "2.0000000000000004"},
      // the nearest 16-digit decimal misses, its neighbour reads back (2^-1017: a power of two,
      // with the doubles below it twice as close as those above)
      {0x1p-1017, "7.120236347223045e-307"},
      // no literal, or none that is not a page global's name
      {0.0, "0"},
      {-0.0, "0"},
      {inf, "0"},
      {-inf, "0"},
      {std::numeric_limits<double>::quiet_NaN(), "0"},
  };
  for (const auto& row : rows) EXPECT_EQ(js_number(row.value), row.expected) << row.expected;
}

#if defined(__cpp_lib_to_chars)
// Where the standard library has std::to_chars for floating point (not the system library of
// the oldest macOS the program runs on), the same text as it for doubles of every magnitude.
TEST(JsNumber, SameAsToCharsWhereThereIsOne) {
  std::mt19937_64 random(24);
  std::vector<double> values;
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = random();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    values.push_back(value);
  }
  for (int e = -1074; e < 1024; e += 3) {
    const double power = std::ldexp(1.0, e);
    values.insert(values.end(), {power, std::nextafter(power, 0.0),
                                 std::nextafter(power, std::numeric_limits<double>::infinity())});
  }
  for (double value : values) {
    if (!std::isfinite(value) || value == 0) continue;
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    ASSERT_EQ(js_number(value), std::string(buffer, end)) << std::hexfloat << value;
  }
}
#endif

TEST(ExtraMouseButtonScript, OnlyBackAndForwardAreHistoryButtons) {
  for (int button = -1; button < 10; ++button)
    EXPECT_EQ(is_history_button(button), button == 3 || button == 4) << button;
}

}  // namespace
}  // namespace native
