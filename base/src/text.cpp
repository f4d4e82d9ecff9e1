/*
 * Helpers for ASCII case, for hex, percent and Base64 decoding, for UTF-8 repair and for text
 * positions; none keeps state between calls. utf8_step is the base of the UTF-8 work: it judges
 * one sequence at a time, and utf8_lossy advances by the length it reports, well-formed or not.
 */
#include "base/text.h"

#include <algorithm>

namespace base {

int hex_digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Decodes in one pass and leaves malformed escapes as they are: "%41%zz" gives "A%zz", and "%2541"
// gives "%41", not "A". The result can hold arbitrary bytes.
std::string percent_decode(std::string_view in) {
  if (in.find('%') == std::string_view::npos) return std::string(in);
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    int hi, lo;
    if (in[i] == '%' && i + 2 < in.size() && (hi = hex_digit_value(in[i + 1])) >= 0 &&
        (lo = hex_digit_value(in[i + 2])) >= 0) {
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// Needs a non-empty `text`. For an ill-formed sequence the length covers the bytes that fitted
// before the break and is at least 1, so callers always move on: E0 A0 41 gives {false, 2}, and 41
// is then read on its own.
Utf8Step utf8_step(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {true, 1};
  // Bytes after the lead, and the bounds of the first of them (Unicode table 3-7).
  size_t continuation;
  unsigned char lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    // The narrowed bounds shut out overlong forms (after E0 and F0), surrogates (after ED) and
    // values above U+10FFFF (after F4).
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return {false, 1};
  }
  size_t length = 1;
  for (; length <= continuation && length < text.size(); ++length) {
    const auto b = static_cast<unsigned char>(text[length]);
    if (b < lower || b > upper) break;
    lower = 0x80;
    upper = 0xBF;
  }
  return {length == continuation + 1, length};
}

std::string utf8_lossy(std::string_view bytes) {
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; }))
    return std::string(bytes);
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const Utf8Step step = utf8_step(bytes.substr(i));
    if (step.valid)
      out.append(bytes.substr(i, step.length));
    else
      out.append(kReplacement);
    i += step.length;
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  int filled = 0;   // sextets in `group`
  int padding = 0;  // "=" seen; only at the end of the last group
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '=') {
      // Padding needs at least two sextets before it, and the group may not grow past four
      // characters.
      if (filled < 2 || ++padding + filled > 4) return std::nullopt;
      continue;
    }
    const int v = value(c);
    if (v < 0 || padding > 0) return std::nullopt;
    group = (group << 6) | static_cast<std::uint32_t>(v);
    if (++filled == 4) {
      out.push_back(static_cast<std::uint8_t>(group >> 16));
      out.push_back(static_cast<std::uint8_t>(group >> 8));
      out.push_back(static_cast<std::uint8_t>(group));
      group = 0;
      filled = 0;
    }
  }
  if (filled == 0 && padding == 0) return out;
  if (filled + padding != 4 || filled < 2) return std::nullopt;
  // Shifts a short last group to where a full one would stand: "TQ==" gives 19 * 64 + 16 = 1232,
  // shifted by 12 bits, whose top byte is 77, "M".
  group <<= 6 * (4 - filled);
  out.push_back(static_cast<std::uint8_t>(group >> 16));
  if (filled == 3) out.push_back(static_cast<std::uint8_t>(group >> 8));
  return out;
}

std::string line_and_column(std::string_view text, size_t pos) {
  text = text.substr(0, pos);
  size_t line = 1;
  size_t line_start = 0;
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
    ++line;
    line_start = at + 1;
  }
  return "line " + std::to_string(line) + " column " + std::to_string(text.size() - line_start);
}

}  // namespace base
