// Byte-level text helpers shared by the URL parser and the bridge's decoders: hex digits,
// percent-decoding and UTF-8 well-formedness, each written once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// The value of a hex digit (either case), or -1 for any other character.
int hex_digit_value(int c);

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

}  // namespace base
