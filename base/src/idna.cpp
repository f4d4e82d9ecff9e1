// UTS #46 ToASCII for the URL host parser: the domain is mapped and put in NFC, split into labels,
// each label checked (Punycode labels decoded first) and the non-ASCII ones encoded as Punycode.
// The outcome is the one the engine's own host parser gives for the same domain, so a page and the
// shell agree on which non-ASCII hosts exist and what they are called.
#include "base/idna.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/text.h"
#include "idna_tables.h"

namespace base::idna {
namespace {

namespace t = idna_tables;

// ---------------------------------------------------------------------------------------------
// Table look-ups

// The range of `ranges` that holds `c`, searched for among the ranges of c's block.
template <typename Range>
const Range& range_of(const Range* ranges, const uint16_t* blocks, char32_t c) {
  const size_t block = c >> 8;
  const Range* first = ranges + blocks[block];
  const Range* last = ranges + blocks[block + 1] + 1;
  const Range* it =
      std::upper_bound(first, last, c, [](char32_t v, const Range& r) { return v < r.first; });
  return *(it - 1);  // the block's first code point is in `first`
}

const t::MappingRange& mapping_of(char32_t c) {
  return range_of(t::kMappingRanges, t::kMappingBlocks, c);
}

const t::PropertyRange& properties_of(char32_t c) {
  return range_of(t::kPropertyRanges, t::kPropertyBlocks, c);
}

uint8_t combining_class(char32_t c) {
  return c < 0x300 ? 0 : properties_of(c).combining_class;
}

// ---------------------------------------------------------------------------------------------
// Mapping and NFC

// Hangul syllables decompose and compose by arithmetic, not by table.
constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28;
constexpr char32_t kNCount = kVCount * kTCount, kSCount = kLCount * kNCount;

// No code point below these decomposes, or comes second in a composition (the table generator
// checks both), which spares ASCII and Latin-1 text the table look-ups.
constexpr char32_t kFirstDecomposed = 0xC0;
constexpr char32_t kFirstComposedSecond = 0x300;

void append_decomposition(char32_t c, std::u32string& out) {
  if (c < kFirstDecomposed) {
    out += c;
    return;
  }
  if (c >= kSBase && c < kSBase + kSCount) {
    const char32_t s = c - kSBase;
    out += kLBase + s / kNCount;
    out += kVBase + s % kNCount / kTCount;
    if (s % kTCount != 0) out += kTBase + s % kTCount;
    return;
  }
  const auto* end = t::kDecompositions + t::kDecompositionCount;
  const auto* it =
      std::lower_bound(t::kDecompositions, end, c,
                       [](const t::Decomposition& d, char32_t v) { return d.code_point < v; });
  if (it != end && it->code_point == c) {
    out.append(t::kDecompositionPool + it->offset, it->length);
  } else {
    out += c;
  }
}

// The primary composite of the pair, or 0 when there is none.
char32_t compose(char32_t first, char32_t second) {
  if (second < kFirstComposedSecond) return 0;
  if (first >= kLBase && first < kLBase + kLCount && second >= kVBase &&
      second < kVBase + kVCount) {
    return kSBase + ((first - kLBase) * kVCount + (second - kVBase)) * kTCount;
  }
  if (first >= kSBase && first < kSBase + kSCount && (first - kSBase) % kTCount == 0 &&
      second > kTBase && second < kTBase + kTCount) {
    return first + (second - kTBase);
  }
  const auto* end = t::kCompositions + t::kCompositionCount;
  const auto* it = std::lower_bound(t::kCompositions, end, std::pair{first, second},
                                    [](const t::Composition& c, std::pair<char32_t, char32_t> v) {
                                      return std::pair{c.first, c.second} < v;
                                    });
  return it != end && it->first == first && it->second == second ? it->composite : 0;
}

std::u32string to_nfc(std::u32string_view in) {
  std::u32string text;
  text.reserve(in.size());
  for (char32_t c : in) append_decomposition(c, text);
  // Canonical order: each run of non-starters sorted by combining class, keeping equal classes in
  // their order.
  for (size_t i = 1; i < text.size(); ++i) {
    const uint8_t cc = combining_class(text[i]);
    if (cc == 0) continue;
    for (size_t j = i; j > 0 && combining_class(text[j - 1]) > cc; --j) {
      std::swap(text[j], text[j - 1]);
    }
  }
  // Canonical composition: a character joins the last starter unless a character between them
  // has a class of zero or not lower than its own.
  std::u32string out;
  out.reserve(text.size());
  size_t starter = std::u32string::npos;
  uint8_t last_class = 0;
  for (char32_t c : text) {
    const uint8_t cc = combining_class(c);
    if (starter != std::u32string::npos && (last_class < cc || last_class == 0)) {
      if (const char32_t composite = compose(out[starter], c)) {
        out[starter] = composite;
        continue;
      }
    }
    if (cc == 0) starter = out.size();
    last_class = cc;
    out += c;
  }
  return out;
}

// The mapping step followed by NFC; false where a code point is disallowed.
bool map_and_normalize(std::u32string_view in, bool std3_rules, std::u32string& out) {
  std::u32string mapped;
  mapped.reserve(in.size());
  for (char32_t c : in) {
    // Lower-case letters, digits, the hyphen and the full stop are valid in every mode.
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.') {
      mapped += c;
      continue;
    }
    if (c >= 'A' && c <= 'Z') {
      mapped += c - 'A' + 'a';
      continue;
    }
    const t::MappingRange& range = mapping_of(c);
    switch (range.status) {
      case t::Status::kStd3Valid:
        if (std3_rules) return false;
        [[fallthrough]];
      case t::Status::kValid:
        mapped += c;
        break;
      case t::Status::kIgnored:
        break;
      case t::Status::kStd3Mapped:
        if (std3_rules) return false;
        [[fallthrough]];
      case t::Status::kMapped:
        mapped.append(t::kMappingPool + range.offset, range.length);
        break;
      case t::Status::kDisallowed:
        return false;
    }
  }
  out = to_nfc(mapped);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Label checks

constexpr uint32_t bit(t::Bidi b) {
  return uint32_t{1} << static_cast<unsigned>(b);
}
constexpr uint32_t kL = bit(t::Bidi::kL), kR = bit(t::Bidi::kR), kAL = bit(t::Bidi::kAL),
                   kEN = bit(t::Bidi::kEN), kES = bit(t::Bidi::kES), kET = bit(t::Bidi::kET),
                   kAN = bit(t::Bidi::kAN), kCS = bit(t::Bidi::kCS), kNSM = bit(t::Bidi::kNSM),
                   kBN = bit(t::Bidi::kBN), kON = bit(t::Bidi::kON);

uint32_t bidi_bit(char32_t c) {
  return bit(properties_of(c).bidi);
}

// The Bidi rule (RFC 5893, section 2) for one non-empty label; `rtl` is set when the label holds
// a right-to-left character, which makes the rule apply to every label of the domain.
bool label_meets_bidi_rule(std::u32string_view label, bool& rtl) {
  const uint32_t first = bidi_bit(label.front());
  uint32_t last = first;
  for (size_t end = label.size(); end > 1;) {
    const uint32_t b = bidi_bit(label[--end]);
    if (b != kNSM) {
      last = b;
      break;
    }
  }
  uint32_t all = 0;
  for (char32_t c : label) all |= bidi_bit(c);
  if ((all & (kR | kAL | kAN)) != 0) rtl = true;

  if ((first & (kL | kR | kAL)) == 0) return false;  // 1
  if (first == kL) {
    return (all & ~(kL | kEN | kES | kCS | kET | kON | kBN | kNSM)) == 0 &&  // 5
           (last & (kL | kEN)) != 0;                                         // 6
  }
  return (all & ~(kR | kAL | kAN | kEN | kES | kCS | kET | kON | kBN | kNSM)) == 0 &&  // 2
         (last & (kR | kAL | kEN | kAN)) != 0 &&                                       // 3
         (all & (kEN | kAN)) != (kEN | kAN);                                           // 4
}

// The joiner rules (RFC 5892, appendix A.1 and A.2): a zero-width joiner only after a virama; a
// zero-width non-joiner after a virama, or between characters that join towards it.
bool label_meets_joiner_rules(std::u32string_view label) {
  for (size_t i = 0; i < label.size(); ++i) {
    if (label[i] != 0x200C && label[i] != 0x200D) continue;
    if (i == 0) return false;
    if (combining_class(label[i - 1]) == 9) continue;
    if (label[i] == 0x200D) return false;
    bool before = false;
    for (size_t j = i; j > 0;) {
      const t::Joining type = properties_of(label[--j]).joining;
      if (type == t::Joining::kT) continue;
      before = type == t::Joining::kL || type == t::Joining::kD;
      break;
    }
    if (!before) return false;
    bool after = false;
    for (size_t j = i + 1; j < label.size(); ++j) {
      const t::Joining type = properties_of(label[j]).joining;
      if (type == t::Joining::kT) continue;
      after = type == t::Joining::kR || type == t::Joining::kD;
      break;
    }
    if (!after) return false;
  }
  return true;
}

bool is_ascii(std::u32string_view text) {
  return std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; });
}

// Labels longer than this many code points are refused, as the engine's host parser does.
constexpr size_t kMaxLabelCodePoints = 1000;

// Checks one label of the mapped domain and appends its ASCII form to `out`.
bool process_label(std::u32string_view label, bool std3_rules, bool& rtl, bool& bidi_ok,
                   std::string& out) {
  std::u32string decoded;
  std::u32string_view text = label;
  const bool punycode = label.size() >= 4 && label.substr(0, 4) == U"xn--";
  if (punycode) {
    if (!is_ascii(label)) return false;
    std::string ascii(label.begin() + 4, label.end());
    auto unicode = punycode_decode(ascii);
    if (!unicode) return false;
    // The decoded label must be one the mapping would have produced itself: only valid code
    // points, in NFC, and not plain ASCII (that label has only one spelling, its own).
    std::u32string normalized;
    if (!map_and_normalize(*unicode, std3_rules, normalized) || normalized != *unicode ||
        is_ascii(*unicode)) {
      return false;
    }
    if (unicode->find(U'.') != std::u32string::npos) return false;
    decoded = std::move(*unicode);
    text = decoded;
  }
  if (text.empty()) return true;  // an empty label stays so (no DNS length rules)
  if (properties_of(text.front()).is_mark) return false;
  if (!label_meets_bidi_rule(text, rtl)) bidi_ok = false;
  if (!label_meets_joiner_rules(text)) return false;

  if (punycode || is_ascii(text)) {
    for (char32_t c : label) out += static_cast<char>(c);
    return true;
  }
  if (text.size() > kMaxLabelCodePoints) return false;
  auto encoded = punycode_encode(text);
  if (!encoded) return false;
  out += "xn--";
  out += *encoded;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Punycode (RFC 3492)

constexpr uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr uint32_t kInitialBias = 72, kInitialN = 0x80;
// Deltas are kept below this, as a signed 32-bit implementation would.
constexpr uint32_t kMaxDelta = 0x7FFFFFFF;

uint32_t adapt(uint32_t delta, uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

uint32_t threshold(uint32_t k, uint32_t bias) {
  return k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
}

int digit_value(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '0' && c <= '9') return c - '0' + 26;
  return -1;
}

char digit_char(uint32_t d) {
  return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

bool is_scalar(char32_t c) {
  return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

}  // namespace

std::optional<std::u32string> punycode_decode(std::string_view label) {
  for (char c : label) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  // The basic code points come before the last delimiter; one in first place delimits nothing.
  const size_t delimiter = label.rfind('-');
  const size_t basic = delimiter == std::string_view::npos ? 0 : delimiter;
  std::u32string out(label.begin(), label.begin() + static_cast<std::ptrdiff_t>(basic));
  uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  for (size_t p = basic > 0 ? basic + 1 : 0; p < label.size();) {
    const uint32_t old_i = i;
    uint32_t w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      if (p >= label.size()) return std::nullopt;
      const int value = digit_value(label[p++]);
      if (value < 0) return std::nullopt;
      const auto digit = static_cast<uint32_t>(value);
      if (digit > (kMaxDelta - i) / w) return std::nullopt;
      i += digit * w;
      const uint32_t th = threshold(k, bias);
      if (digit < th) break;
      if (w > kMaxDelta / (kBase - th)) return std::nullopt;
      w *= kBase - th;
    }
    const auto count = static_cast<uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, count, old_i == 0);
    if (i / count > kMaxDelta - n) return std::nullopt;
    n += i / count;
    i %= count;
    if (!is_scalar(n)) return std::nullopt;
    out.insert(out.begin() + i, n);
    ++i;
  }
  return out;
}

std::optional<std::string> punycode_encode(std::u32string_view label) {
  if (label.size() > kMaxDelta / 2) return std::nullopt;
  std::string out;
  for (char32_t c : label) {
    if (!is_scalar(c)) return std::nullopt;
    if (c < 0x80) out += static_cast<char>(c);
  }
  const auto basic = static_cast<uint32_t>(out.size());
  uint32_t handled = basic;
  if (basic > 0) out += '-';
  uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
  while (handled < label.size()) {
    char32_t m = 0x10FFFF;
    for (char32_t c : label) {
      if (c >= n && c < m) m = c;
    }
    if (m - n > (kMaxDelta - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : label) {
      if (c < n && ++delta > kMaxDelta) return std::nullopt;
      if (c != n) continue;
      uint32_t q = delta;
      for (uint32_t k = kBase;; k += kBase) {
        const uint32_t th = threshold(k, bias);
        if (q < th) break;
        out += digit_char(th + (q - th) % (kBase - th));
        q = (q - th) / (kBase - th);
      }
      out += digit_char(q);
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::string> to_ascii(std::string_view domain, bool std3_rules) {
  std::u32string input;
  input.reserve(domain.size());
  while (!domain.empty()) {
    const Utf8Step step = utf8_step(domain);
    if (!step.valid) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(domain.data());
    char32_t c = step.length == 1 ? bytes[0] : bytes[0] & (0x7F >> step.length);
    for (size_t k = 1; k < step.length; ++k) c = (c << 6) | (bytes[k] & 0x3F);
    input += c;
    domain.remove_prefix(step.length);
  }
  std::u32string mapped;
  if (!map_and_normalize(input, std3_rules, mapped)) return std::nullopt;

  std::string out;
  bool rtl = false, bidi_ok = true;
  size_t start = 0;
  while (true) {
    const size_t dot = mapped.find(U'.', start);
    const size_t end = dot == std::u32string::npos ? mapped.size() : dot;
    const auto label = std::u32string_view(mapped).substr(start, end - start);
    if (!process_label(label, std3_rules, rtl, bidi_ok, out)) {
      return std::nullopt;
    }
    if (dot == std::u32string::npos) break;
    out += '.';
    start = dot + 1;
  }
  // The Bidi rule holds for every label once one of them is right-to-left.
  if (rtl && !bidi_ok) return std::nullopt;
  return out;
}

}  // namespace base::idna
