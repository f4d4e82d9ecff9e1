/*
 * Implements the header map, the media type parser and writer, and the character checks for header
 * names, values and numbers. The token test underlies much of it: it validates header names, media
 * type parts and parameter names, and decides which parameter values need quotes. Parsing works on
 * a string_view that shrinks from the front as pieces are consumed, and any syntax error yields
 * nullopt instead of a partial result.
 */
#include "base/http.h"

#include "base/text.h"

#include <algorithm>

namespace base::http {
namespace {

// RFC 9110 tchar: the characters of a token (header names, media type names, parameter names).
bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool is_token(std::string_view text) {
  // The explicit empty check is needed because all_of is true for an empty range.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return is_tchar(static_cast<unsigned char>(c));
  });
}

bool is_ows(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && is_ows(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ows(text.back())) text.remove_suffix(1);
  return text;
}

// Reads one parameter value at the start of `rest` (a token or a quoted string) and advances past
// it.
std::optional<std::string> take_param_value(std::string_view& rest) {
  if (rest.empty()) return std::nullopt;
  if (rest.front() != '"') {
    size_t end = 0;
    while (end < rest.size() && rest[end] != ';' && !is_ows(rest[end])) ++end;
    // An empty token is refused, so "a=;b=1" fails, while the quoted form a="" gives an empty
    // value.
    std::string_view token = rest.substr(0, end);
    if (!is_token(token)) return std::nullopt;
    rest.remove_prefix(end);
    return std::string(token);
  }
  // The closing quote is consumed but not stored, and a backslash makes the next character
  // literal: from "a\"b";q=1 the value is a"b and `rest` becomes ;q=1.
  std::string value;
  size_t i = 1;
  while (i < rest.size()) {
    unsigned char c = static_cast<unsigned char>(rest[i]);
    if (c == '"') {
      rest.remove_prefix(i + 1);
      return value;
    }
    if (c == '\\') {
      // A backslash as the last character has nothing to escape.
      if (++i == rest.size()) return std::nullopt;
      c = static_cast<unsigned char>(rest[i]);
    }
    // qdtext and quoted-pair: tab, visible ASCII and obs-text; no other control characters.
    if (c != '\t' && (c < 0x20 || c == 0x7F)) return std::nullopt;
    value.push_back(static_cast<char>(c));
    ++i;
  }
  return std::nullopt;  // unterminated quoted string
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  return ascii_iequals(a, b);
}

void HeaderMap::append(std::string name, std::string value) {
  entries_.emplace_back(std::move(name), std::move(value));
}

void HeaderMap::set(std::string_view name, std::string value) {
  auto first = std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& e) { return iequals(e.first, name); });
  if (first == entries_.end()) {
    entries_.emplace_back(std::string(name), std::move(value));
    return;
  }
  // The first match keeps its place and the spelling of its name; later matches go. With A:1, b:2,
  // a:3, setting "a" to 9 leaves A:9, b:2.
  first->second = std::move(value);
  entries_.erase(std::remove_if(first + 1, entries_.end(),
                                [&](const Entry& e) { return iequals(e.first, name); }),
                 entries_.end());
}

std::optional<std::string_view> HeaderMap::get(std::string_view name) const {
  // The returned view points into the entry, so it must not be used after the map is changed or
  // destroyed.
  for (const Entry& e : entries_)
    if (iequals(e.first, name)) return std::string_view(e.second);
  return std::nullopt;
}

void HeaderMap::remove(std::string_view name) {
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [&](const Entry& e) { return iequals(e.first, name); }),
                 entries_.end());
}

std::optional<MediaType> MediaType::parse(std::string_view text) {
  std::string_view rest = trim_ows(text);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view type = rest.substr(0, slash);
  rest.remove_prefix(slash + 1);
  size_t subtype_end = 0;
  while (subtype_end < rest.size() && rest[subtype_end] != ';' && !is_ows(rest[subtype_end]))
    ++subtype_end;
  std::string_view full_subtype = rest.substr(0, subtype_end);
  rest.remove_prefix(subtype_end);
  // This also refuses empty halves and a second slash, as "/" is not a token character: "text/"
  // and "a/b/c" both fail.
  if (!is_token(type) || !is_token(full_subtype)) return std::nullopt;

  MediaType out;
  out.type = ascii_lowercase(type);
  // A structured-syntax suffix ("+json", "+xml") is the part after the last "+"; both halves must
  // be non-empty for the name to mean anything.
  size_t plus = full_subtype.rfind('+');
  // "image/svg+xml" gives subtype "svg" and suffix "xml"; "a/b+c+d" splits at the last plus into
  // "b+c" and "d"; "a/+json" is refused.
  if (plus != std::string_view::npos) {
    if (plus == 0 || plus + 1 == full_subtype.size()) return std::nullopt;
    out.subtype = ascii_lowercase(full_subtype.substr(0, plus));
    out.suffix = ascii_lowercase(full_subtype.substr(plus + 1));
  } else {
    out.subtype = ascii_lowercase(full_subtype);
  }
  // "*" stands only for a whole type or subtype, and a wildcard type needs a wildcard subtype.
  if (out.type == "*" && out.subtype != "*") return std::nullopt;
  if ((out.type.find('*') != std::string::npos && out.type != "*") ||
      (out.subtype.find('*') != std::string::npos && out.subtype != "*"))
    return std::nullopt;

  // Each turn consumes one ";name=value". Whatever follows a value must be whitespace, another ";"
  // or the end, so a="x"y is refused on the next turn.
  while (true) {
    rest = trim_ows(rest);
    if (rest.empty()) break;
    if (rest.front() != ';') return std::nullopt;
    rest.remove_prefix(1);
    rest = trim_ows(rest);
    if (rest.empty()) break;  // a trailing ";" is tolerated
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view name = rest.substr(0, eq);
    // No whitespace is allowed before "=": in "q =1" the name would be "q ", which is not a token.
    // An empty parameter, as in ";;q=1", fails here too.
    if (!is_token(name)) return std::nullopt;
    rest.remove_prefix(eq + 1);
    auto value = take_param_value(rest);
    if (!value) return std::nullopt;
    // Only the name is lower-cased, since a value's case may matter. Repeated names are all kept,
    // in order.
    out.params.emplace_back(ascii_lowercase(name), std::move(*value));
  }
  return out;
}

std::string MediaType::essence() const {
  std::string out = type + "/" + subtype;
  if (!suffix.empty()) out += "+" + suffix;
  return out;
}

std::string MediaType::to_string() const {
  std::string out = essence();
  for (const auto& [name, value] : params) {
    out += "; " + name + "=";
    // An empty value is not a token, so it is written as "", which parse() reads back; a bare
    // "name=" would be refused.
    if (is_token(value)) {
      out += value;
    } else {
      out += '"';
      for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
    }
  }
  return out;
}

bool is_visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

std::optional<uint32_t> parse_decimal_u32(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  // Catches both an empty text and a lone "+".
  if (value.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps n within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap however long the text is. Leading zeros are accepted: "007" is 7.
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(n);
}

bool is_valid_header_name(std::string_view name) {
  return is_token(name);
}

bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would fail
    // the range test. An empty value is valid.
    unsigned char c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}

BodySource body_at_hand(Bytes body) {
  // `mutable` lets the captured body be moved out rather than copied, so a second call would find
  // it emptied; this relies on the reader being called at most once. `done` runs before the reader
  // returns, and a body of exactly `limit` bytes is accepted.
  return [body = std::move(body)](std::size_t limit, BodyDone done) mutable {
    if (body.size() > limit) return done(base::Err<BodyError>{BodyError::kTooLarge});
    done(std::move(body));
  };
}

}  // namespace base::http
