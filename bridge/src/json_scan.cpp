#include "bridge/json_scan.h"

#include <string>
#include <vector>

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
  std::vector<char> stack_;
  const char* value_begin_ = nullptr;
  std::string_view name_;
  size_t index_ = 0;
};

}  // namespace

bool certainly_valid_json(std::string_view text,
                          const std::function<void(const RootValue&)>& root_value) {
  return Scanner(text, root_value).run();
}

}  // namespace bridge::detail
