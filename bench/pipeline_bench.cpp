// One invocation end to end through the core on each transport: what a backend hands over (an HTTP
// request, or a posted message text) in, decode, key check, permission check, command, and the
// encoded answer (HTTP response or callback script) out. Small calls and 1 MiB bodies.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/url.h"
#include "bridge/pipeline.h"
#include "support/pipeline_fixture.h"

namespace {

namespace http = base::http;

using testing_support::kKey;

// Random callback ids, as a page picks them; the refusal's answer carries them back.
constexpr testing_support::CallIds kIds{3318127890, 1278341234};

bridge::Pipeline make_pipeline() {
  return bridge::Pipeline(testing_support::pipeline_config());
}

// What the backend builds from the engine's request: method, URL, headers and body bytes.
http::Request scheme_request(std::string_view command, std::string_view content_type,
                             const std::string& body) {
  http::Request request =
      testing_support::scheme_call(command, testing_support::kHub, kKey, content_type, body, kIds);
  request.headers.append("Accept", "*/*");
  request.headers.append("User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15");
  return request;
}

std::string message(std::string_view command, const std::string& payload_json) {
  return testing_support::message_text(command, kKey, payload_json,
                                       "{\"customProtocolIpcBlocked\":true}", kIds);
}

// A JSON array of byte values of about `bytes` of text, as a page's Uint8Array payload becomes.
std::string json_byte_array(size_t bytes) {
  std::string out = "[";
  for (unsigned i = 0; out.size() < bytes; ++i) {
    if (i) out.push_back(',');
    out += std::to_string((i * 37) % 256);
  }
  out.push_back(']');
  return out;
}

// In the shell, the engine's own work between two calls takes the caches: each call finds the
// core's code and data cold. The cold figures write over a buffer larger than the caches before
// each call (outside the timing), so that what the core touches shows, not only what it computes.
void evict_caches() {
  static std::vector<unsigned char> buffer(16 << 20);
  static unsigned char value = 0;
  ++value;
  for (size_t i = 0; i < buffer.size(); i += 64) buffer[i] = value;
  benchmark::ClobberMemory();
}

enum class Caches { kWarm, kCold };

void run_scheme(benchmark::State& state, std::string_view command, std::string_view content_type,
                const std::string& body, Caches caches = Caches::kWarm) {
  bridge::Pipeline pipeline = make_pipeline();
  benchmark::IterationCount answered = 0;
  for (auto _ : state) {
    if (caches == Caches::kCold) state.PauseTiming();
    http::Request request = scheme_request(command, content_type, body);
    if (caches == Caches::kCold) {
      evict_caches();
      state.ResumeTiming();
    }
    bridge::handle_scheme_request(pipeline, std::move(request), true, "main",
                                  base::OneShot<http::Response>([&](http::Response r) {
                                    benchmark::DoNotOptimize(r.body.data());
                                    ++answered;
                                  }));
  }
  if (answered != state.iterations()) state.SkipWithError("not every call was answered");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void run_post(benchmark::State& state, const std::string& text, bool answered_each = true) {
  bridge::Pipeline pipeline = make_pipeline();
  benchmark::IterationCount answered = 0;
  for (auto _ : state) {
    bridge::handle_posted_message(pipeline, testing_support::incoming(text), true, "main",
                                  [&](std::string script) {
                                    benchmark::DoNotOptimize(script.data());
                                    ++answered;
                                  });
  }
  if (answered != (answered_each ? state.iterations() : 0))
    state.SkipWithError(answered_each ? "not every call was answered" : "a call was answered");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

constexpr size_t kMiB = 1 << 20;

// What a caller without the key can post: just under the size limit, the payload's name written
// with an escape (nothing can be told from the names as written), and `key_member` at the end.
std::string flood(std::string_view key_member) {
  std::string text = R"({"cmd":"flood","callback":1,"error":2,"p\u0061yload":[)";
  const size_t room = 16 * kMiB - 100 - key_member.size();
  while (text.size() + 2 < room) text += "0,";
  text += "0]";
  text += key_member;
  text += "}";
  return text;
}

void BM_Scheme_Small_Refused(benchmark::State& state) {
  run_scheme(state, "plugin%3Awindow%7Cinner_size", "application/json", "{}");
}
void BM_Scheme_Small_AppCommand(benchmark::State& state) {
  run_scheme(state, "greet", "application/json", "{\"name\":\"Ada\",\"n\":[1,2,3]}");
}
void BM_Scheme_Small_ChannelFetch(benchmark::State& state) {
  run_scheme(state, "plugin%3A__SHELL_CHANNEL__%7Cfetch", "application/json", "{}");
}
void BM_Scheme_Small_Refused_Cold(benchmark::State& state) {
  run_scheme(state, "plugin%3Awindow%7Cinner_size", "application/json", "{}", Caches::kCold);
}
void BM_Scheme_1MiB_Raw(benchmark::State& state) {
  run_scheme(state, "plugin%3Awindow%7Cinner_size", "application/octet-stream",
             std::string(kMiB, 'x'));
}
void BM_Scheme_1MiB_Json(benchmark::State& state) {
  run_scheme(state, "plugin%3Awindow%7Cinner_size", "application/json", json_byte_array(kMiB));
}
void BM_Post_Small_Refused(benchmark::State& state) {
  run_post(state, message("plugin:window|inner_size", "{}"));
}
void BM_Post_1MiB_Json(benchmark::State& state) {
  run_post(state, message("plugin:window|inner_size", json_byte_array(kMiB)));
}
void BM_Post_16MiB_WrongKey(benchmark::State& state) {
  run_post(state, flood(R"(,"__SHELL_INVOKE_KEY__":"wrongwrongwrongwrong")"), false);
}
void BM_Post_16MiB_NoKey(benchmark::State& state) {
  run_post(state, flood(""));
}
void BM_Post_16MiB_KeyNotAString(benchmark::State& state) {
  run_post(state, flood(R"(,"__SHELL_INVOKE_KEY__":5)"));
}
// For scale: what the backend does before the core sees anything (building the request from the
// engine's), which the scheme figures above include.
void BM_Baseline_BuildSchemeRequest(benchmark::State& state) {
  const std::string body = "{}";
  for (auto _ : state) {
    http::Request request =
        scheme_request("plugin%3Awindow%7Cinner_size", "application/json", body);
    benchmark::DoNotOptimize(request.body.data());
  }
}
// For scale: the JSON library's own parser on the 1 MiB JSON body.
void BM_Baseline_LibraryParse1MiB(benchmark::State& state) {
  const std::string text = json_byte_array(kMiB);
  for (auto _ : state) benchmark::DoNotOptimize(base::Json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
// For scale: copying 1 MiB once, which any backend does to get the body out of the engine.
void BM_Baseline_Copy1MiB(benchmark::State& state) {
  const std::string source(kMiB, 'x');
  for (auto _ : state) {
    http::Bytes copy(source.begin(), source.end());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}
// The parse of a caller's origin: an ASCII host, and a non-ASCII one that takes the host's
// international-domain step (mapping, NFC, the label checks, Punycode).
void run_url_parse(benchmark::State& state, const std::string& url) {
  for (auto _ : state) {
    auto parsed = base::Url::parse(url);
    if (!parsed) state.SkipWithError("the URL did not parse");
    benchmark::DoNotOptimize(parsed);
  }
}
void BM_Url_Parse_AsciiHost(benchmark::State& state) {
  run_url_parse(state, "https://learn.example.com:8443/");
}
void BM_Url_Parse_NonAsciiHost(benchmark::State& state) {
  run_url_parse(state,
                "https://b\xC3\xBC"
                "cher.beispiel.example:8443/");
}

BENCHMARK(BM_Scheme_Small_Refused);
BENCHMARK(BM_Scheme_Small_AppCommand);
BENCHMARK(BM_Scheme_Small_ChannelFetch);
BENCHMARK(BM_Scheme_Small_Refused_Cold)->Iterations(3000);
BENCHMARK(BM_Scheme_1MiB_Raw);
BENCHMARK(BM_Scheme_1MiB_Json)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Post_Small_Refused);
BENCHMARK(BM_Post_1MiB_Json)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Post_16MiB_WrongKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Post_16MiB_NoKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Post_16MiB_KeyNotAString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Url_Parse_AsciiHost);
BENCHMARK(BM_Url_Parse_NonAsciiHost);
BENCHMARK(BM_Baseline_BuildSchemeRequest);
BENCHMARK(BM_Baseline_LibraryParse1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_Copy1MiB);

}  // namespace
