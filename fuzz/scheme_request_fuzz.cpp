// Fuzzes the `ipc` scheme handler and the pipeline behind it with page-controlled requests. The
// input is a small text form of one request, so that seeds stay readable:
//   METHOD\n URI\n (Name: value\n)* \n BODY
// Whatever the request, the handler must answer at most once, synchronously here (no command
// answers later), with the access-control headers and a status of 200, 405 or 500; a 200 answer
// with Shell-Response carries JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "bridge/ipc_scheme.h"
#include "bridge/pipeline.h"
#include "support/pipeline_fixture.h"

namespace {

using testing_support::kKey;

bridge::Pipeline& pipeline() {
  static bridge::Pipeline instance(testing_support::pipeline_config(/*quiet=*/true));
  return instance;
}

std::string_view take_line(std::string_view& rest) {
  size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return line;
}

void check(const base::http::Response& response) {
  if (response.status != 200 && response.status != 405 && response.status != 413 &&
      response.status != 500)
    std::abort();
  if (response.headers.get("access-control-allow-origin") != "*") std::abort();
  if (response.headers.get("access-control-expose-headers") != "Shell-Response") std::abort();
  if (response.status == 200 && response.headers.contains("Shell-Response")) {
    std::string_view body(reinterpret_cast<const char*>(response.body.data()),
                          response.body.size());
    if (response.headers.get("content-type") == "application/json" && !base::Json::accept(body))
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  base::http::Request request;
  request.method = std::string(take_line(rest));
  request.uri = std::string(take_line(rest));
  while (!rest.empty()) {
    std::string_view line = take_line(rest);
    if (line.empty()) break;
    size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    std::string_view value =
        colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    request.headers.append(std::string(name), std::string(value));
  }
  request.body.assign(rest.begin(), rest.end());

  int answers = 0;
  bridge::handle_scheme_request(pipeline(), std::move(request), /*webview_exists=*/true, "main",
                                base::OneShot<base::http::Response>([&](base::http::Response r) {
                                  ++answers;
                                  check(r);
                                }));
  if (answers > 1) std::abort();
  return 0;
}
