// A fast check of JSON text that builds nothing: whether the JSON library is certain to accept it,
// and where the values directly inside its root lie. Most of what a page sends is refused without
// its arguments ever being read, so checking must cost far less than building.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace bridge::detail {

// A value directly inside the root object or array, as `certainly_valid_json` found it.
struct RootValue {
  bool member = false;    // inside a root object (else a root array)
  std::string_view name;  // the member's name as written between its quotes, escapes undecoded
  size_t index = 0;       // the value's place in the root, from 0
  size_t begin = 0;       // where the value's text starts and ends in the scanned text
  size_t end = 0;
};

// Whether the JSON library is certain to accept `text` as one JSON value (NUL bytes excluded), by a
// scan that builds nothing, where the library's parser builds every value. It accepts a plain
// subset of JSON: numbers far inside a double's range, no byte-order mark; and says false for
// anything else, valid or not, which only the library can then tell apart, with its own message.
// `root_value`, when given, hears of each value directly inside a root object or array.
bool certainly_valid_json(std::string_view text,
                          const std::function<void(const RootValue&)>& root_value = nullptr);

// The text of a JSON string as written between its quotes, with its escapes decoded; nullopt when
// it is not well formed (a bad escape, a lone surrogate, a control character).
std::optional<std::string> decode_json_string(std::string_view written);

// What a root object holds under `name` (however the name is written: escapes count as what they
// stand for), or a root array at `index`; the first if there are several.
struct RootString {
  enum class Kind {
    kString,   // a string: `value`
    kAbsent,   // a root object that ends without the member: `root_end` is just past it
    kUnknown,  // anything else: another type, a root array, or a text this scan cannot follow
  };
  Kind kind = Kind::kUnknown;
  std::string value;
  size_t root_end = 0;
};

// A scan that builds and decodes nothing else, one pass at most over the text, and that does not
// need the rest of the text to be valid JSON: what a caller sent can be judged by this one value
// before anything else of it is read.
RootString find_root_string(std::string_view text, std::string_view name, size_t index);

}  // namespace bridge::detail
