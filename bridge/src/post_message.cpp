#include "bridge/post_message.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "base/text.h"
#include "bridge/json_builder.h"
#include "bridge/json_scan.h"
#include "bridge/texts.h"

namespace bridge {
namespace {

using base::Json;

// Reads the message text for the JSON library while recording how far it has read, so that a fault
// found while a value is handed over can say where it is. It can pass over spans of the text,
// values already checked: the library then reads a single "0" in the place of each.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;
  using Span = std::pair<const char*, const char*>;

  CountingIterator() = default;
  // `skips`: in text order, not overlapping; it must outlive the iterator.
  CountingIterator(const char* p, const char** read_end, const std::vector<Span>* skips = nullptr)
      : p_(p), read_end_(read_end), skips_(skips) {}
  reference operator*() const { return at_skip() ? kStandIn : *p_; }
  CountingIterator& operator++() {
    if (at_skip())
      p_ = (*skips_)[next_skip_++].second;
    else
      ++p_;
    *read_end_ = p_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& other) const { return p_ == other.p_; }

 private:
  bool at_skip() const {
    return skips_ != nullptr && next_skip_ < skips_->size() && p_ == (*skips_)[next_skip_].first;
  }

  static constexpr char kStandIn = '0';
  const char* p_ = nullptr;
  const char** read_end_ = nullptr;
  const std::vector<Span>* skips_ = nullptr;
  size_t next_skip_ = 0;
};

enum class Field { kCmd, kCallback, kError, kPayload, kOptions, kKey, kUnknown };
constexpr size_t kFieldCount = 6;
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "cmd", "callback", "error", "payload", "options", text::kInvokeKeyField};
// Reported in this order when several are missing.
constexpr std::array<Field, 5> kRequiredFields = {Field::kCmd, Field::kCallback, Field::kError,
                                                  Field::kPayload, Field::kKey};

constexpr std::string_view kExpectMessage = "an invoke message (object or array)";
constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectCallbackId = "a 32-bit unsigned integer";
constexpr std::string_view kExpectOptions = "an options object or null";
constexpr std::string_view kExpectHeaders = "an object of header names to strings";
constexpr std::string_view kExpectBoolean = "a boolean";

Field field_named(std::string_view name) {
  for (size_t i = 0; i < kFieldCount; ++i)
    if (kFieldNames[i] == name) return static_cast<Field>(i);
  return Field::kUnknown;
}

std::string_view field_name(Field field) {
  return kFieldNames[static_cast<size_t>(field)];
}

// The SAX consumer that turns the message text into a DecodedMessage, failing at the first member
// that is missing or of the wrong type. It is a typed decode with no intermediate document: only
// the payload is built as a JSON value, directly in place (unless it was passed over).
class MessageDecoder {
 public:
  MessageDecoder(std::string_view text, const char* const* read_end, bool build_payload)
      : text_(text), read_end_(read_end), build_payload_(build_payload) {}

  bool null() {
    return accept({Kind::kNull}, [](detail::JsonBuilder& b) { return b.null(); });
  }
  bool boolean(bool value) {
    Value v{Kind::kBool};
    v.b = value;
    return accept(v, [value](detail::JsonBuilder& b) { return b.boolean(value); });
  }
  bool number_integer(Json::number_integer_t value) {
    Value v{Kind::kInt};
    v.i = value;
    return accept(v, [value](detail::JsonBuilder& b) { return b.number_integer(value); });
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    Value v{Kind::kUint};
    v.u = value;
    return accept(v, [value](detail::JsonBuilder& b) { return b.number_unsigned(value); });
  }
  bool number_float(Json::number_float_t value, const std::string& token) {
    Value v{Kind::kFloat};
    v.token = &token;
    return accept(v, [&](detail::JsonBuilder& b) { return b.number_float(value, token); });
  }
  bool string(std::string& value) {
    Value v{Kind::kString};
    v.s = &value;
    return accept(v, [&](detail::JsonBuilder& b) { return b.string(value); });
  }
  bool binary(Json::binary_t& value) {
    return accept({Kind::kBinary}, [&](detail::JsonBuilder& b) { return b.binary(value); });
  }
  bool start_object(size_t size) {
    return accept({Kind::kObject}, [size](detail::JsonBuilder& b) { return b.start_object(size); });
  }
  bool start_array(size_t size) {
    return accept({Kind::kArray}, [size](detail::JsonBuilder& b) { return b.start_array(size); });
  }
  bool end_object() {
    return end_container([](detail::JsonBuilder& b) { return b.end_object(); });
  }
  bool end_array() {
    return end_container([](detail::JsonBuilder& b) { return b.end_array(); });
  }

  bool key(std::string& name) {
    after_number_ = false;
    switch (mode_) {
      case Mode::kPayload:
        return feed_payload([&](detail::JsonBuilder& b) { return b.key(name); });
      case Mode::kRoot: {
        Field f = field_named(name);
        if (f != Field::kUnknown && seen_[static_cast<size_t>(f)])
          return fail("duplicate field `" + name + "`");
        field_ = f;
        return true;
      }
      case Mode::kOptions:
        option_ = name == "headers"                    ? Option::kHeaders
                  : name == "customProtocolIpcBlocked" ? Option::kBlocked
                                                       : Option::kUnknown;
        return true;
      case Mode::kHeaders:
        header_name_ = std::move(name);
        return true;
      case Mode::kBeforeRoot:
      case Mode::kSkip:
      case Mode::kDone:
        return true;
    }
    return true;
  }

  bool parse_error(size_t, const std::string&, const Json::exception& error) {
    error_ = detail::json_error_message(error);
    return false;
  }

  bool finished() const { return mode_ == Mode::kDone; }
  const std::string& error() const { return error_; }
  DecodedMessage take() { return std::move(out_); }

 private:
  enum class Mode { kBeforeRoot, kRoot, kPayload, kSkip, kOptions, kHeaders, kDone };
  enum class Option { kHeaders, kBlocked, kUnknown };
  enum class Kind { kNull, kBool, kInt, kUint, kFloat, kString, kBinary, kObject, kArray };

  // One value event as the typed members see it.
  struct Value {
    Kind kind;
    bool b = false;
    int64_t i = 0;
    uint64_t u = 0;
    std::string* s = nullptr;
    const std::string* token = nullptr;

    bool container() const { return kind == Kind::kObject || kind == Kind::kArray; }
  };

  static std::string describe(const Value& v) {
    switch (v.kind) {
      case Kind::kNull:
        return "null";
      case Kind::kBool:
        return v.b ? "boolean `true`" : "boolean `false`";
      case Kind::kInt:
        return "integer `" + std::to_string(v.i) + "`";
      case Kind::kUint:
        return "integer `" + std::to_string(v.u) + "`";
      case Kind::kFloat:
        return "floating point `" + *v.token + "`";
      case Kind::kString:
        return "string " + to_json_text(Json(*v.s));
      case Kind::kBinary:
        return "bytes";
      case Kind::kObject:
        return "map";
      case Kind::kArray:
        return "sequence";
    }
    return {};
  }

  template <class Feed>
  bool feed_payload(Feed&& feed) {
    bool ok = feed(payload_);
    if (ok && payload_.done()) {
      out_.payload = InvokeBody(payload_.take());
      mode_ = Mode::kRoot;
    }
    return ok;
  }

  template <class Feed>
  bool accept(const Value& v, Feed&& feed) {
    after_number_ = v.kind == Kind::kInt || v.kind == Kind::kUint || v.kind == Kind::kFloat;
    switch (mode_) {
      case Mode::kSkip:
        if (v.container()) ++skip_depth_;
        return true;
      case Mode::kPayload:
        return feed_payload(feed);
      case Mode::kBeforeRoot:
        if (!v.container()) return fail_type(v, kExpectMessage);
        root_is_array_ = v.kind == Kind::kArray;
        mode_ = Mode::kRoot;
        return true;
      case Mode::kRoot: {
        Field f = begin_field();
        if (f == Field::kPayload) {
          if (!build_payload_) {
            // Read for its syntax only; it is built later, once the caller proved it holds the key.
            if (v.container()) skip_from(Mode::kRoot);
            return true;
          }
          mode_ = Mode::kPayload;
          return feed_payload(feed);
        }
        return root_member(f, v);
      }
      case Mode::kOptions:
        return option_member(v);
      case Mode::kHeaders:
        return header_value(v);
      case Mode::kDone:
        return true;
    }
    return true;
  }

  // The field the next value at the root belongs to, marked as seen.
  Field begin_field() {
    Field f = field_;
    if (root_is_array_) {
      f = index_ < kFieldCount ? static_cast<Field>(index_) : Field::kUnknown;
      ++index_;
    }
    field_ = Field::kUnknown;
    if (f != Field::kUnknown) seen_.set(static_cast<size_t>(f));
    return f;
  }

  bool root_member(Field f, const Value& v) {
    switch (f) {
      case Field::kCmd:
      case Field::kKey:
        if (v.kind != Kind::kString) return fail_type(v, kExpectString);
        (f == Field::kCmd ? out_.command : out_.invoke_key) = std::move(*v.s);
        return true;
      case Field::kCallback:
      case Field::kError: {
        if (v.kind == Kind::kInt || (v.kind == Kind::kUint && v.u > kMaxCallbackId))
          return fail("invalid value: " + describe(v) + ", expected " +
                      std::string(kExpectCallbackId));
        if (v.kind != Kind::kUint) return fail_type(v, kExpectCallbackId);
        (f == Field::kCallback ? out_.callback : out_.error) = static_cast<CallbackId>(v.u);
        return true;
      }
      case Field::kOptions:
        if (v.kind == Kind::kNull) return true;
        if (v.kind != Kind::kObject) return fail_type(v, kExpectOptions);
        mode_ = Mode::kOptions;
        return true;
      case Field::kUnknown:
        if (v.container()) skip_from(Mode::kRoot);
        return true;
      case Field::kPayload:
        return true;  // handled by the caller
    }
    return true;
  }

  bool option_member(const Value& v) {
    Option o = std::exchange(option_, Option::kUnknown);
    switch (o) {
      case Option::kHeaders:
        if (v.kind == Kind::kNull) return true;
        if (v.kind != Kind::kObject) return fail_type(v, kExpectHeaders);
        mode_ = Mode::kHeaders;
        return true;
      case Option::kBlocked:
        if (v.kind != Kind::kBool) return fail_type(v, kExpectBoolean);
        out_.custom_protocol_ipc_blocked = v.b;
        return true;
      case Option::kUnknown:
        if (v.container()) skip_from(Mode::kOptions);
        return true;
    }
    return true;
  }

  bool header_value(const Value& v) {
    if (v.kind != Kind::kString) return fail_type(v, kExpectString);
    if (!base::http::is_valid_header_name(header_name_) || !base::http::is_valid_header_value(*v.s))
      return fail("invalid header `" + header_name_ + "` `" + *v.s + "`");
    out_.headers.append(std::move(header_name_), std::move(*v.s));
    header_name_.clear();
    return true;
  }

  template <class Feed>
  bool end_container(Feed&& feed) {
    after_number_ = false;
    switch (mode_) {
      case Mode::kPayload:
        return feed_payload(feed);
      case Mode::kSkip:
        if (--skip_depth_ == 0) mode_ = skip_return_;
        return true;
      case Mode::kHeaders:
        mode_ = Mode::kOptions;
        return true;
      case Mode::kOptions:
        mode_ = Mode::kRoot;
        return true;
      case Mode::kRoot:
        mode_ = Mode::kDone;
        return root_complete();
      case Mode::kBeforeRoot:
      case Mode::kDone:
        return true;
    }
    return true;
  }

  bool root_complete() {
    if (root_is_array_) {
      if (index_ == kFieldCount) return true;
      return fail("invalid length " + std::to_string(index_) + ", expected an array of " +
                  std::to_string(kFieldCount) + " elements");
    }
    for (Field f : kRequiredFields)
      if (!seen_[static_cast<size_t>(f)])
        return fail("missing field `" + std::string(field_name(f)) + "`");
    return true;
  }

  void skip_from(Mode back) {
    skip_return_ = back;
    skip_depth_ = 1;
    mode_ = Mode::kSkip;
  }

  bool fail_type(const Value& v, std::string_view expected) {
    return fail("invalid type: " + describe(v) + ", expected " + std::string(expected));
  }

  // Records the fault with the line and column of where the reader is: just past the key or value
  // being handed over. The end of a number is only known once the next character has been read, so
  // the reader is then one character further on, unless the text ended with the number.
  bool fail(std::string message) {
    size_t pos = static_cast<size_t>(*read_end_ - text_.data());
    if (after_number_ && pos > 0 &&
        (pos < text_.size() || text_.back() < '0' || text_.back() > '9'))
      --pos;
    error_ = std::move(message) + " at " + base::line_and_column(text_, pos);
    return false;
  }

  static constexpr uint64_t kMaxCallbackId = std::numeric_limits<CallbackId>::max();

  std::string_view text_;
  const char* const* read_end_;
  bool build_payload_;
  Mode mode_ = Mode::kBeforeRoot;
  bool root_is_array_ = false;
  Field field_ = Field::kUnknown;
  size_t index_ = 0;
  std::bitset<kFieldCount> seen_;
  Option option_ = Option::kUnknown;
  Mode skip_return_ = Mode::kRoot;
  size_t skip_depth_ = 0;
  std::string header_name_;
  bool after_number_ = false;
  detail::JsonBuilder payload_;
  DecodedMessage out_;
  std::string error_;
};

// What of a message that is certainly valid JSON can be passed over unread: the payload (exactly
// one root member named "payload", however the name is written, or the fourth value of a root
// array) and the values of root members that are none of the message's fields. Nothing when the
// text is not certainly valid: then only the library can tell where it fails.
struct Skippable {
  std::optional<std::pair<size_t, size_t>> payload;
  std::vector<std::pair<size_t, size_t>> others;
};

std::optional<Skippable> skippable_values(std::string_view text) {
  Skippable found;
  bool repeated = false;
  const bool valid = detail::certainly_valid_json(text, [&](const detail::RootValue& value) {
    Field field = Field::kUnknown;
    if (!value.member) {
      field = value.index < kFieldCount ? static_cast<Field>(value.index) : Field::kUnknown;
    } else if (value.name.find('\\') == std::string_view::npos) {
      field = field_named(value.name);
    } else if (auto name = detail::decode_json_string(value.name)) {
      field = field_named(*name);
    }
    if (field == Field::kPayload) {
      if (found.payload) repeated = true;  // the decoder reports it
      found.payload.emplace(value.begin, value.end);
    } else if (field == Field::kUnknown && value.member && value.end - value.begin > 1) {
      found.others.emplace_back(value.begin, value.end);
    }
  });
  if (!valid) return std::nullopt;
  if (repeated) found.payload.reset();
  return found;
}

}  // namespace

namespace {

base::Result<DecodedMessage, std::string> decode(std::string_view text, bool build_payload) {
  // Checked values are passed over by the decoder: a page may post megabytes of arguments (kept as
  // text), and a refused call never needs them built; members the message does not have are never
  // needed at all.
  const auto skippable = skippable_values(text);
  std::vector<CountingIterator::Span> skips;
  const char* payload_begin = nullptr;
  const char* payload_end = nullptr;
  if (skippable) {
    if (skippable->payload) {
      payload_begin = text.data() + skippable->payload->first;
      payload_end = text.data() + skippable->payload->second;
    }
    skips.reserve(skippable->others.size() + 1);
    for (const auto& [begin, end] : skippable->others)
      skips.emplace_back(text.data() + begin, text.data() + end);
    if (payload_begin != nullptr) skips.emplace_back(payload_begin, payload_end);
    std::sort(skips.begin(), skips.end());
  }

  const char* read_end = text.data();
  MessageDecoder decoder(text, &read_end, build_payload);
  CountingIterator first(text.data(), &read_end, &skips);
  CountingIterator last(text.data() + text.size(), &read_end);
  if (!base::sax_parse_text(first, last, &decoder) || !decoder.finished())
    return base::Err<std::string>{decoder.error()};
  if (auto nul = detail::nul_byte_error(text)) return base::Err<std::string>{std::move(*nul)};
  DecodedMessage message = decoder.take();
  if (payload_begin != nullptr) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(payload_begin);
    message.payload = InvokeBody::checked_json_text(
        base::http::Bytes(bytes, bytes + (payload_end - payload_begin)));
  } else if (!build_payload) {
    message.payload_deferred = true;
  }
  return message;
}

}  // namespace

base::Result<DecodedMessage, std::string> decode_posted_message(std::string_view text) {
  return decode(text, /*build_payload=*/true);
}

base::Result<DecodedMessage, std::string> decode_posted_message_head(std::string_view text) {
  return decode(text, /*build_payload=*/false);
}

PostedKey find_posted_invoke_key(std::string_view text) {
  detail::RootString found =
      detail::find_root_string(text, field_name(Field::kKey), static_cast<size_t>(Field::kKey));
  switch (found.kind) {
    case detail::RootString::Kind::kString:
      return {std::move(found.value), std::nullopt};
    case detail::RootString::Kind::kAbsent:
      return {std::nullopt, "missing field `" + std::string(field_name(Field::kKey)) + "` at " +
                                base::line_and_column(text, found.root_end)};
    case detail::RootString::Kind::kUnknown:
      return {};
  }
  return {};
}

InvokeBody decode_deferred_payload(std::string_view text) {
  auto full = decode(text, /*build_payload=*/true);
  // The head of this same text decoded, so the whole does too; null stands in should that ever
  // not hold.
  return full ? std::move(full.value().payload) : InvokeBody(base::Json());
}

std::string console_error_script(std::string_view message) {
  return "console.error(" + to_json_text(Json(std::string(message))) + ")";
}

Responder make_post_message_responder(CallbackId callback, CallbackId error,
                                      std::function<void(std::string script)> evaluate) {
  return Responder([callback, error, evaluate = std::move(evaluate)](InvokeResponse response) {
    CallbackCall call = callback_for(std::move(response), callback, error);
    evaluate(callback_script(call.id, call.json_text));
  });
}

}  // namespace bridge
