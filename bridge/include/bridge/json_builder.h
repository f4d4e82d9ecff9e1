// Reading JSON for the bridge on top of the SAX interface of the JSON library: errors come back as
// values with the parser's own message (position included), and containers are built without
// recursion, so a deeply nested body from a page cannot exhaust the stack while it is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace bridge::detail {

// The parser's message without the library's "[json.exception...] " tag.
std::string json_error_message(const base::Json::exception& error);

// Builds one JSON value from SAX events. `done()` turns true when the value is complete.
class JsonBuilder {
 public:
  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(base::Json::number_integer_t value) { return put(value); }
  bool number_unsigned(base::Json::number_unsigned_t value) { return put(value); }
  bool number_float(base::Json::number_float_t value, const std::string&) { return put(value); }
  bool string(std::string& value) { return put(std::move(value)); }
  bool binary(base::Json::binary_t& value) { return put(base::Json::binary(std::move(value))); }
  bool start_object(size_t);
  bool key(std::string& name);
  bool end_object();
  bool start_array(size_t);
  bool end_array();
  bool parse_error(size_t, const std::string&, const base::Json::exception& error);

  bool done() const { return started_ && stack_.empty(); }
  base::Json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // Places a value built from `value` where the next value goes, constructing it in place (a large
  // array of numbers must not pay for a temporary per element), and remembers where it went.
  template <class V>
  bool put(V&& value) {
    started_ = true;
    if (stack_.empty()) {
      root_ = base::Json(std::forward<V>(value));
      last_ = &root_;
    } else if (auto* array = stack_.back()->get_ptr<base::Json::array_t*>()) {
      array->emplace_back(std::forward<V>(value));
      last_ = &array->back();
    } else {
      *slot_ = base::Json(std::forward<V>(value));
      last_ = slot_;
    }
    return true;
  }

  base::Json* last_ = nullptr;  // the value placed last

  base::Json root_;
  std::vector<base::Json*> stack_;
  base::Json* slot_ = nullptr;  // where the next value of the open object goes
  bool started_ = false;
  std::string error_;
};

// The JSON library takes a NUL byte outside a string for the end of the text, so "1\0 garbage"
// would pass as 1. A raw NUL is never valid JSON: after a successful parse, this is the error for
// a text that holds one (nullopt when there is none).
std::optional<std::string> nul_byte_error(std::string_view text);

// Parses a whole text as one JSON value; the error is the parser's message.
base::Result<base::Json, std::string> parse_json(std::string_view text);

}  // namespace bridge::detail
