/*
 * parse_json feeds the library's SAX events to a JsonBuilder, which grows one tree under root_.
 * Each value goes where the top of stack_ says: the root, the end of the open array, or the slot
 * that key chose. Inside an object, key must therefore run before each value.
 */
#include "bridge/json_sax.h"

namespace bridge::detail {

std::string json_error_message(const base::Json::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    size_t end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

base::Json* JsonBuilder::put(base::Json&& value) {
  started_ = true;
  if (stack_.empty()) {
    root_ = std::move(value);
    return &root_;
  }
  base::Json* container = stack_.back();
  if (container->is_array()) {
    container->get_ref<base::Json::array_t&>().push_back(std::move(value));
    return &container->get_ref<base::Json::array_t&>().back();
  }
  *slot_ = std::move(value);
  return slot_;
}

bool JsonBuilder::start_object(size_t) {
  // The pushed pointer aims into the parent's storage. It stays valid because the parent gains no
  // further element until this container is popped.
  stack_.push_back(put(base::Json::object()));
  return true;
}

bool JsonBuilder::key(std::string& name) {
  // A repeated name keeps its first place and takes the last value, as the library's own parser
  // does.
  slot_ = &stack_.back()->get_ref<base::Json::object_t&>()[std::move(name)];
  return true;
}

bool JsonBuilder::end_object() {
  stack_.pop_back();
  return true;
}

bool JsonBuilder::start_array(size_t) {
  stack_.push_back(put(base::Json::array()));
  return true;
}

bool JsonBuilder::end_array() {
  stack_.pop_back();
  return true;
}

bool JsonBuilder::parse_error(size_t, const std::string&, const base::Json::exception& error) {
  error_ = json_error_message(error);
  return false;
}

base::Result<base::Json, std::string> parse_json(std::string_view text) {
  JsonBuilder builder;
  if (!base::Json::sax_parse(text.begin(), text.end(), &builder) || !builder.done())
    return base::Err<std::string>{builder.error()};
  return builder.take();
}

}  // namespace bridge::detail
