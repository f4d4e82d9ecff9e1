#include "bridge/json_scan.h"

#include <string>

#include "base/text.h"

namespace bridge::detail {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The scan behind certainly_valid_json. Containers are tracked on a stack of their closing
// characters rather than by recursion, so nesting depth costs memory, not stack.
class Scanner {
 public:
  Scanner(std::string_view text, const std::function<void(const RootValue&)>& root_value)
      : begin_(text.data()),
        p_(text.data()),
        end_(text.data() + text.size()),
        root_value_(root_value) {}

  bool run() {
    skip_whitespace();
    for (;;) {
      // A value starts here, inside the container on top of the stack (none for the root).
      if (stack_.size() == 1) value_begin_ = p_;
      if (p_ == end_) return false;
      switch (*p_) {
        case '{':
          ++p_;
          skip_whitespace();
          if (p_ != end_ && *p_ == '}') {
            ++p_;
            break;
          }
          stack_.push_back('}');
          if (!member_name()) return false;
          continue;
        case '[':
          ++p_;
          skip_whitespace();
          if (p_ != end_ && *p_ == ']') {
            ++p_;
            break;
          }
          stack_.push_back(']');
          continue;
        case '"':
          if (!string()) return false;
          break;
        case 't':
          if (!literal("true")) return false;
          break;
        case 'f':
          if (!literal("false")) return false;
          break;
        case 'n':
          if (!literal("null")) return false;
          break;
        default:
          if (!number()) return false;
          break;
      }
      // The value is complete: close every container that ends after it.
      for (;;) {
        if (stack_.size() == 1) root_value_done();
        skip_whitespace();
        if (stack_.empty()) return p_ == end_;
        if (p_ == end_) return false;
        if (*p_ == ',') {
          ++p_;
          skip_whitespace();
          if (stack_.back() == '}' && !member_name()) return false;
          break;
        }
        if (*p_ != stack_.back()) return false;
        ++p_;
        stack_.pop_back();
      }
    }
  }

 private:
  void skip_whitespace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  void root_value_done() {
    if (root_value_) {
      RootValue value;
      value.member = stack_.front() == '}';
      value.name = name_;
      value.index = index_;
      value.begin = static_cast<size_t>(value_begin_ - begin_);
      value.end = static_cast<size_t>(p_ - begin_);
      root_value_(value);
    }
    ++index_;
  }

  // A member's name and its colon, up to the value.
  bool member_name() {
    if (p_ == end_ || *p_ != '"') return false;
    const char* start = p_ + 1;
    if (!string()) return false;
    if (stack_.size() == 1) name_ = std::string_view(start, static_cast<size_t>(p_ - 1 - start));
    skip_whitespace();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    skip_whitespace();
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
      return false;
    p_ += word.size();
    return true;
  }

  bool number() {
    if (*p_ == '-') ++p_;
    if (p_ == end_ || !is_digit(*p_)) return false;
    long digits = 0;  // of the integer part, without a lone leading zero
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && is_digit(*p_)) ++p_, ++digits;
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return false;
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    long exponent = 0;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      bool negative = false;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) negative = *p_++ == '-';
      if (p_ == end_ || !is_digit(*p_)) return false;
      for (; p_ != end_ && is_digit(*p_); ++p_)
        if (exponent < 100000) exponent = exponent * 10 + (*p_ - '0');
      if (negative) exponent = -exponent;
    }
    // The library refuses a number too large for a double; stay well inside the range and leave
    // anything near its ends to the library.
    return digits <= 300 && exponent >= -300 && digits + exponent <= 300;
  }

  bool string() {
    ++p_;  // the opening quote
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!escape()) return false;
      } else if (c < 0x20) {
        return false;
      } else if (c < 0x80) {
        ++p_;
      } else {
        // Multi-byte characters must be well formed: shortest form, no surrogates, nothing
        // above U+10FFFF.
        const base::Utf8Step step =
            base::utf8_step(std::string_view(p_, static_cast<size_t>(end_ - p_)));
        if (!step.valid) return false;
        p_ += step.length;
      }
    }
    return false;
  }

  // Four hex digits after "\u" at p_; -1 when they are not there.
  int code_unit() {
    if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return -1;
    int value = 0;
    for (int i = 2; i < 6; ++i) {
      int digit = base::hex_digit_value(p_[i]);
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    p_ += 6;
    return value;
  }

  bool escape() {
    if (end_ - p_ < 2) return false;
    switch (p_[1]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        p_ += 2;
        return true;
      case 'u': {
        int unit = code_unit();
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          int low = code_unit();
          return low >= 0xDC00 && low <= 0xDFFF;
        }
        return true;
      }
      default:
        return false;
    }
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  const std::function<void(const RootValue&)>& root_value_;
  // A string, not a vector: the few levels a message nests fit in its own room, so the scan of
  // an ordinary call allocates nothing.
  std::string stack_;
  const char* value_begin_ = nullptr;
  std::string_view name_;
  size_t index_ = 0;
};

void append_utf8(std::string& out, unsigned code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// Four hex digits at `p`; -1 when they are not there.
int hex4(std::string_view text, size_t at) {
  if (text.size() < at + 4) return -1;
  int value = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const int digit = base::hex_digit_value(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Passes over JSON text without reading it for anything but its nesting: strings (with their
// escapes) and brackets. It stops at the end of the text however malformed it is, so that it
// costs one pass at most.
class Skimmer {
 public:
  explicit Skimmer(std::string_view text) : text_(text) {}

  bool at_end() const { return at_ >= text_.size(); }
  size_t position() const { return at_; }
  char peek() const { return text_[at_]; }
  void advance() { ++at_; }

  void skip_whitespace() {
    while (!at_end() && (peek() == ' ' || peek() == '\n' || peek() == '\r' || peek() == '\t'))
      ++at_;
  }

  // A string at the opening quote: what is written between its quotes; nullopt if it never ends.
  std::optional<std::string_view> string() {
    const size_t begin = ++at_;
    while (!at_end()) {
      const char c = text_[at_];
      if (c == '"') return text_.substr(begin, at_++ - begin);
      at_ += c == '\\' ? 2 : 1;
    }
    return std::nullopt;
  }

  // Any value: a string, a container with everything inside it, or a run of other characters up
  // to the next separator.
  bool value() {
    if (at_end()) return false;
    if (peek() == '"') return string().has_value();
    if (peek() != '{' && peek() != '[') {
      while (!at_end() && peek() != ',' && peek() != '}' && peek() != ']' && peek() != ' ' &&
             peek() != '\n' && peek() != '\r' && peek() != '\t')
        ++at_;
      return true;
    }
    size_t depth = 0;
    while (!at_end()) {
      const char c = peek();
      if (c == '"') {
        if (!string()) return false;
        continue;
      }
      ++at_;
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return true;
      }
    }
    return false;
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

std::optional<std::string> decode_json_string(std::string_view written) {
  std::string out;
  out.reserve(written.size());
  for (size_t i = 0; i < written.size();) {
    const auto c = static_cast<unsigned char>(written[i]);
    if (c < 0x20 || c == '"') return std::nullopt;
    if (c != '\\') {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (i + 1 >= written.size()) return std::nullopt;
    const char kind = written[i + 1];
    i += 2;
    switch (kind) {
      case '"':
      case '\\':
      case '/':
        out.push_back(kind);
        continue;
      case 'b':
        out.push_back('\b');
        continue;
      case 'f':
        out.push_back('\f');
        continue;
      case 'n':
        out.push_back('\n');
        continue;
      case 'r':
        out.push_back('\r');
        continue;
      case 't':
        out.push_back('\t');
        continue;
      case 'u':
        break;
      default:
        return std::nullopt;
    }
    const int unit = hex4(written, i);
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return std::nullopt;
    i += 4;
    unsigned code_point = static_cast<unsigned>(unit);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= written.size() || written[i] != '\\' || written[i + 1] != 'u')
        return std::nullopt;
      const int low = hex4(written, i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      i += 6;
      code_point = 0x10000 + ((static_cast<unsigned>(unit) - 0xD800) << 10) +
                   (static_cast<unsigned>(low) - 0xDC00);
    }
    append_utf8(out, code_point);
  }
  return out;
}

RootString find_root_string(std::string_view text, std::string_view name, size_t index) {
  RootString unknown;
  Skimmer skim(text);
  skim.skip_whitespace();
  if (skim.at_end() || (skim.peek() != '{' && skim.peek() != '[')) return unknown;
  const bool object = skim.peek() == '{';
  const char close = object ? '}' : ']';
  skim.advance();
  // The root closes (at its start, or after a value) without the member: absent from an object;
  // an array too short to hold it is the decoder's to describe.
  const auto closed = [&]() -> RootString {
    if (!object) return unknown;
    skim.advance();
    return {RootString::Kind::kAbsent, {}, skim.position()};
  };
  skim.skip_whitespace();
  if (!skim.at_end() && skim.peek() == close) return closed();
  for (size_t i = 0;; ++i) {
    skim.skip_whitespace();
    if (skim.at_end()) return unknown;
    bool wanted = i == index && !object;
    if (object) {
      if (skim.peek() != '"') return unknown;
      const auto written = skim.string();
      if (!written) return unknown;
      // Most names are written plainly; only one that is not needs decoding to be compared.
      if (written->find('\\') == std::string_view::npos) {
        wanted = *written == name;
      } else {
        const auto decoded = decode_json_string(*written);
        wanted = decoded && *decoded == name;
      }
      skim.skip_whitespace();
      if (skim.at_end() || skim.peek() != ':') return unknown;
      skim.advance();
      skim.skip_whitespace();
    }
    if (wanted) {
      if (skim.at_end() || skim.peek() != '"') return unknown;
      const auto written = skim.string();
      if (!written) return unknown;
      auto decoded = decode_json_string(*written);
      if (!decoded) return unknown;
      return {RootString::Kind::kString, std::move(*decoded), 0};
    }
    if (!skim.value()) return unknown;
    skim.skip_whitespace();
    if (skim.at_end()) return unknown;
    if (skim.peek() == close) return closed();
    if (skim.peek() != ',') return unknown;
    skim.advance();
  }
}

bool certainly_valid_json(std::string_view text,
                          const std::function<void(const RootValue&)>& root_value) {
  return Scanner(text, root_value).run();
}

}  // namespace bridge::detail
