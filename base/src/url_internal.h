// What the URL parser (url.cpp) and its host parser (url_host.cpp) share. Private to shell_base:
// nothing outside these two files includes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::url_internal {

// The code point past the end of the input.
constexpr int kEof = -1;

inline bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

// Appends `c`, percent-encoded when it is in `set`.
void append_encoded(std::string& out, unsigned char c, EncodeSet set);

// `s` cut at every `sep`; n separators give n + 1 parts, empty ones included.
std::vector<std::string_view> split(std::string_view s, char sep);

// The host parser: the serialised host, or nullopt where `in` is no valid host. Opaque hosts
// (those of non-special schemes) are only checked and percent-encoded; the others are IPv6
// addresses, IPv4 addresses or domains mapped to ASCII.
std::optional<std::string> parse_host(std::string_view in, bool is_opaque);

}  // namespace base::url_internal
