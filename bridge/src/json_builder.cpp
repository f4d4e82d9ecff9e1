/*
 * Builds a JSON value from parser events and words the parser's errors for callers. JsonBuilder
 * keeps a stack of the open containers, while parse_json() runs the parse, rejects stray NUL bytes
 * and hands over the finished value.
 */
#include "bridge/json_builder.h"

namespace bridge::detail {

std::string json_error_message(const base::Json::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    size_t end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

bool JsonBuilder::start_object(size_t) {
  put(base::Json::value_t::object);
  // Only the innermost container grows while it is open, so the pointers to the containers around
  // it stay valid.
  stack_.push_back(last_);
  return true;
}

bool JsonBuilder::key(std::string& name) {
  // A repeated name keeps its first place and takes the last value, as the library's own parser
  // does.
  slot_ = &(*stack_.back()->get_ptr<base::Json::object_t*>())[std::move(name)];
  return true;
}

bool JsonBuilder::end_object() {
  stack_.pop_back();
  return true;
}

bool JsonBuilder::start_array(size_t) {
  put(base::Json::value_t::array);
  stack_.push_back(last_);
  return true;
}

bool JsonBuilder::end_array() {
  stack_.pop_back();
  return true;
}

bool JsonBuilder::parse_error(size_t, const std::string&, const base::Json::exception& error) {
  error_ = json_error_message(error);
  // Returning false stops the parse; parse_json() then reads the message kept in error_.
  return false;
}

std::optional<std::string> nul_byte_error(std::string_view text) {
  size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < nul; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "parse error at line " + std::to_string(line) + ", column " +
         std::to_string(nul - line_start + 1) +
         ": syntax error while parsing value - invalid character U+0000; expected end of input";
}

base::Result<base::Json, std::string> parse_json(std::string_view text) {
  JsonBuilder builder;
  if (!base::sax_parse_text(text.begin(), text.end(), &builder) || !builder.done())
    return base::Err<std::string>{builder.error()};
  // The library's lexer takes a NUL for the end of input, so "{}" followed by a NUL and more text
  // would otherwise pass as complete.
  if (auto nul = nul_byte_error(text)) return base::Err<std::string>{std::move(*nul)};
  return builder.take();
}

}  // namespace bridge::detail
