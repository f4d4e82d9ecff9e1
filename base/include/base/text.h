// Byte-level text helpers shared by the URL parser and the bridge's decoders: hex digits,
// percent-decoding, UTF-8 well-formedness and base64, each written once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// The value of a hex digit (either case), or -1 for any other character.
int hex_digit_value(int c);

// ASCII case folding, which protocols and settings names use: other bytes are left as they are.
constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lowercase(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// Percent-decodes bytes: every "%" followed by two hex digits becomes that byte; everything else,
// a "%" without two hex digits included, stays as it is.
std::string percent_decode(std::string_view in);

// The UTF-8 sequence at the start of a non-empty `text`: `valid` when it is one well-formed
// character (shortest form, no surrogate, at most U+10FFFF; ASCII counts), and `length` its bytes;
// otherwise `length` covers its maximal ill-formed subpart (at least one byte), which stands for
// one replacement character.
struct Utf8Step {
  bool valid = false;
  size_t length = 1;
};
Utf8Step utf8_step(std::string_view text);

// The text with each maximal ill-formed UTF-8 subpart replaced by U+FFFD, so that only scalar
// values remain.
std::string utf8_lossy(std::string_view bytes);

// Where byte `pos` of `text` lies, as a parser reports it: "line 2 column 5", lines counted from 1
// and columns as the bytes before `pos` on its line.
std::string line_and_column(std::string_view text, size_t pos);

// Standard base64 (RFC 4648, "+/" with "=" padding) to bytes; ASCII whitespace between groups is
// skipped. nullopt for any other character, or a text that does not end on a whole group.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace base
