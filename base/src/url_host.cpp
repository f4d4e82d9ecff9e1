// The host parser of the URL parser: IPv4 and IPv6 addresses (parsed and serialised), opaque
// hosts, and domains mapped to ASCII (base/idna.h).
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "base/idna.h"
#include "base/text.h"
#include "url_internal.h"

namespace base::url_internal {
namespace {

// Turns the host text cut out of a URL into its serialised form, or nullopt where it is refused.
// parse_host picks the route: bracketed text goes through parse_ipv6 and serialize_ipv6, an opaque
// host is checked and encoded byte by byte, and the rest is percent-decoded, repaired to UTF-8 and
// mapped by domain_to_ascii. The numeric test comes last, on the mapped text, so digits that
// arrived escaped still reach parse_ipv4. The functions share no state, and a failure travels up
// as an empty optional.
bool is_hex(int c) {
  return hex_digit_value(c) >= 0;
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Forbidden code points

bool is_forbidden_host_code_point(unsigned char c) {
  // The explicit length keeps the leading NUL in the set; a view built from the bare literal would
  // stop there and be empty.
  static constexpr std::string_view kForbidden("\0\t\n\r #/:<>?@[\\]^|", 17);
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// ---------------------------------------------------------------------------------------------
// IPv4

// Numbers past 2^32 only ever fail the IPv4 checks, so the value saturates instead of wrapping.
constexpr uint64_t kIpv4Saturated = uint64_t{1} << 40;

// A leading 0x selects hex and any other leading 0 octal, so "0x1F" is 31 and "010" is 8. A prefix
// with nothing after it counts as 0, while empty input is refused.
std::optional<uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char ch : in) {
    int digit = 0;
    if (radix == 16 && is_hex(ch)) {
      digit = hex_digit_value(ch);
    } else if (is_digit(ch) && ch - '0' < radix) {
      digit = ch - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
    // Clamping after each digit keeps the next multiplication, by 16 at most, under 2^45.
    if (value > kIpv4Saturated) value = kIpv4Saturated;
  }
  return value;
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split(domain, '.');
  // One trailing dot is ignored, so the part before it decides.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char ch : last) all_digits = all_digits && is_digit(ch);
    // Digits alone are enough, even when they form no valid number: "a.09" is bad octal but still
    // answers true, which makes parse_host refuse it instead of keeping it as a domain.
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view in) {
  auto parts = split(in, '.');
  // Drops one trailing dot only; a second one leaves an empty part, which parse_ipv4_number
  // refuses.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills the bytes the earlier ones leave. With two numbers the limit is 2^24, so
  // "1.2" becomes 0x01000002, serialised as 1.0.0.2.
  const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(ipv4);
}

std::string serialize_ipv4(uint32_t address) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) out += '.';
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// IPv6

using Ipv6 = std::array<uint16_t, 8>;

// The dotted IPv4 address that ends an IPv6 address, read from `p` into the pieces from `piece` on
// (left just past them); false where it is malformed or does not fit.
bool parse_ipv4_in_ipv6(std::string_view in, size_t p, Ipv6& address, size_t& piece) {
  auto at = [&](size_t i) -> int {
    return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof;
  };
  // Four numbers need two pieces, so the last possible start is 6; this also keeps the writes
  // below inside the array.
  if (piece > 6) return false;
  int numbers_seen = 0;
  while (at(p) != kEof) {
    std::optional<unsigned> ipv4_piece;
    if (numbers_seen > 0) {
      if (at(p) == '.' && numbers_seen < 4) {
        ++p;
      } else {
        return false;
      }
    }
    if (!is_digit(at(p))) return false;
    while (is_digit(at(p))) {
      const unsigned number = static_cast<unsigned>(at(p) - '0');
      if (!ipv4_piece) {
        ipv4_piece = number;
      } else if (*ipv4_piece == 0) {
        // A digit after a leading zero is refused, so "0" passes and "01" does not.
        return false;
      } else {
        ipv4_piece = *ipv4_piece * 10 + number;
      }
      if (*ipv4_piece > 255) return false;
      ++p;
    }
    // Two numbers share one piece, high byte first: 1 then 2 gives 0x0102. The piece must be zero
    // beforehand, which the caller's zeroed array provides.
    address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *ipv4_piece);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) ++piece;
  }
  return numbers_seen == 4;
}

std::optional<Ipv6> parse_ipv6(std::string_view in) {
  Ipv6 address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  auto at = [&](size_t i) -> int {
    return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof;
  };

  if (at(p) == ':') {
    // A leading colon is valid only as half of "::".
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      // Marks the first piece after the gap; the piece just skipped stays zero. A second "::" is
      // refused above because the gap's length would be ambiguous.
      compress = piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits were already consumed as hex, so the position goes back by length to read them
      // again as decimal.
      if (!parse_ipv4_in_ipv6(in, p - length, address, piece)) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon at the end promises a piece that never comes.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces read after the gap to the end of the array. For "1::2" compress is 2 and
    // piece is 3, so one swap takes the 2 from index 2 to index 7 and leaves zeros between.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // Compress the first longest run of two or more zero pieces.
  std::optional<size_t> compress;
  // Starting at 1 leaves a lone zero piece uncompressed, and the strict comparison below keeps the
  // first of equal runs.
  size_t best = 1;
  for (size_t i = 0; i < 8;) {
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // After the first piece a colon has already been written, so one more completes the "::".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (address[i] >> shift) & 0xF;
      // Skips leading zeros but writes the last digit regardless: 0x00a0 gives "a0" and 0 gives
      // "0".
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Domains

// UTS #46 ToASCII with the lenient settings of the URL Standard (base/idna.h). Longer domains are
// refused before any work is done on them.
std::optional<std::string> unicode_to_ascii(const std::string& domain) {
  if (domain.size() > 0x10000) return std::nullopt;
  auto out = idna::to_ascii(domain);
  if (!out || !is_ascii(*out)) return std::nullopt;
  return out;
}

// Domain to ASCII. ASCII domains are only lower-cased, even where a label starts with "xn--" and
// is not valid Punycode: the web platform accepts such hosts as they are.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  std::optional<std::string> result;
  if (is_ascii(domain)) {
    result = domain;
    for (char& ch : *result) ch = ascii_lower(ch);
  } else {
    result = unicode_to_ascii(domain);
  }
  if (!result || result->empty()) return std::nullopt;
  for (char ch : *result) {
    // Runs after mapping, so delimiters that came out of percent-decoding, such as "/" from "%2F",
    // are caught here.
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) return std::nullopt;
  }
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Hosts

// The host parser; returns the serialised host.
std::optional<std::string> parse_host(std::string_view in, bool is_opaque) {
  if (!in.empty() && in.front() == '[') {
    if (in.size() < 2 || in.back() != ']') return std::nullopt;
    auto address = parse_ipv6(in.substr(1, in.size() - 2));
    if (!address) return std::nullopt;
    return "[" + serialize_ipv6(*address) + "]";
  }
  if (is_opaque) {
    std::string out;
    for (char ch : in) {
      const auto c = static_cast<unsigned char>(ch);
      // "%" is not in this set, so escapes in an opaque host stay as written.
      if (is_forbidden_host_code_point(c)) return std::nullopt;
      append_encoded(out, c, EncodeSet::kC0Control);
    }
    return out;
  }
  const std::string domain = utf8_lossy(percent_decode(in));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // Once the last label is numeric there is no way back to a domain: a failed parse_ipv4 fails the
  // host.
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
  }
  return ascii;
}

}  // namespace base::url_internal
