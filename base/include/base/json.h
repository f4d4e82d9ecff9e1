// JSON for the whole shell: nlohmann/json, in one place so the choice can change in one place.
#pragma once

#include <nlohmann/json.hpp>

#include <utility>

namespace base {
using Json = nlohmann::json;

// Reads JSON text into a SAX handler, as Json::sax_parse does for the JSON format: the whole text
// is one value (strict), no comments, a fault reported to the handler. Json::sax_parse takes the
// format as an argument, so every handler type it is called with also compiles the library's
// readers of its binary formats (CBOR, MessagePack, UBJSON, BJData): about 40 KB of code the shell
// never runs, and the program's code is resident memory. This calls the text parser alone.
template <typename Iterator, typename Handler>
bool sax_parse_text(Iterator first, Iterator last, Handler* handler) {
  auto input = nlohmann::detail::input_adapter(std::move(first), std::move(last));
  return nlohmann::detail::parser<Json, decltype(input)>(std::move(input), nullptr,
                                                         /*allow_exceptions_=*/true,
                                                         /*skip_comments=*/false)
      .sax_parse(handler, /*strict=*/true);
}
}  // namespace base
