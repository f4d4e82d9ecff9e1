// The HTTP model the shell speaks with its custom schemes: requests, responses, ordered
// case-insensitive header maps, media types and the small value rules the transport checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace base::http {

using Bytes = std::vector<uint8_t>;

// Header names compare case-insensitively; order of insertion is kept, and so is each name's case.
class HeaderMap {
 public:
  using Entry = std::pair<std::string, std::string>;

  void append(std::string name, std::string value);
  // Replaces every entry of that name with one entry (kept at the first one's place).
  void set(std::string_view name, std::string value);
  std::optional<std::string_view> get(std::string_view name) const;  // first value
  bool contains(std::string_view name) const { return get(name).has_value(); }
  void remove(std::string_view name);
  void reserve(size_t entries) { entries_.reserve(entries); }

  const std::vector<Entry>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

bool iequals(std::string_view a, std::string_view b);

struct Request {
  std::string method;
  std::string uri;
  HeaderMap headers;
  Bytes body;
};

struct Response {
  uint16_t status = 200;
  HeaderMap headers;
  Bytes body;
};

// Reads a request's body where the engine keeps it (in memory or as a stream): at most `limit`
// bytes. `done` is called once, possibly before the reader returns, with the whole body, TooLarge
// as soon as more than `limit` bytes were seen, or Failed; or, when the engine stops the request
// while its body is read, it is destroyed without being called, as nobody awaits the answer. The
// reader is called at most once.
enum class BodyError { kTooLarge, kFailed };
using BodyDone = std::function<void(base::Result<Bytes, BodyError>)>;
using BodySource = std::function<void(std::size_t limit, BodyDone done)>;

// A body already at hand, as a BodySource.
BodySource body_at_hand(Bytes body);

// A parsed media type: type and subtype lower-cased, the structured-syntax suffix after "+", and
// the parameters after ";". "*/*" is the any-type.
struct MediaType {
  std::string type;
  std::string subtype;
  std::string suffix;  // "" when absent
  std::vector<std::pair<std::string, std::string>> params;

  static std::optional<MediaType> parse(std::string_view text);
  bool is_any() const { return type == "*" && subtype == "*"; }
  // "type/subtype[+suffix]" without parameters.
  std::string essence() const;
  std::string to_string() const;  // essence plus "; name=value" parameters
};

// Every byte is a horizontal tab or in 0x20..0x7E.
bool is_visible_ascii(std::string_view value);
// Optional leading "+", then one or more ASCII digits, value at most 4294967295.
std::optional<uint32_t> parse_decimal_u32(std::string_view value);
// RFC 9110 token (header field name) and field value (no CR, LF or NUL; visible, space, tab,
// obs-text).
bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);

}  // namespace base::http
