// The basic URL parser of the WHATWG URL Standard, as a state machine over the UTF-8 bytes of the
// input. Every decision of the machine is about ASCII characters, and every non-ASCII code point
// is percent-encoded byte by byte wherever it is kept, so working on bytes gives the same result
// as working on code points once the input is well-formed UTF-8 (ill-formed sequences are replaced
// with U+FFFD first, as the engine's string conversion does).
#include "base/url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "base/text.h"

namespace base {
namespace {

// Parses a URL string, optionally against a base, into a Url that holds its parts and the full
// href. UrlParser::run cleans the input and walks it with one state variable, filling a Record;
// the host states hand their text to parse_host, which returns a serialised IPv6, IPv4, domain or
// opaque host. from_url turns the base back into a Record so that relative input can inherit from
// it, and to_url serialises the finished Record. The getters then read the stored parts, and
// failure at any stage is an empty optional.
constexpr int kEof = -1;

// The character tests take an int so that the state machine can pass kEof, which lies outside each
// range.
bool is_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
bool is_alnum(int c) {
  return is_alpha(c) || is_digit(c);
}
bool is_hex(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Changes ASCII letters only, whatever the locale, so bytes of multi-byte characters pass through
// untouched.
char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Percent-encoding

enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

// The sets build on each other: userinfo contains path, and path and special query contain query.
// A character added to the query set is therefore encoded in those as well.
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;  // C0 controls and everything beyond ASCII "~"
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      return in_encode_set(c, EncodeSet::kQuery) || c == '\'';
    case EncodeSet::kPath:
      return in_encode_set(c, EncodeSet::kQuery) || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::kUserinfo:
      // The range from "[" to "^" takes in "[", "\", "]" and "^".
      return in_encode_set(c, EncodeSet::kPath) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

// "%" belongs to none of the sets, so escapes already in the input are kept and not encoded twice.
// A space becomes "%20": the high four bits give the first digit, the low four the second.
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// ---------------------------------------------------------------------------------------------
// Hosts

bool is_forbidden_host_code_point(unsigned char c) {
  // The length is spelled out because the set begins with NUL; a view made from the bare literal
  // would end there and hold nothing.
  static constexpr std::string_view kForbidden("\0\t\n\r #/:<>?@[\\]^|", 17);
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// Domains are tested after percent-decoding, so a "%" still present here is a literal one and is
// refused, unlike in opaque hosts.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// The parts are views into s, so the text behind s has to outlive them. The result has at least
// one part: an empty s gives one empty part, which is why callers can use back() unchecked.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// Numbers past 2^32 only ever fail the IPv4 checks, so the value saturates instead of wrapping.
constexpr uint64_t kIpv4Saturated = uint64_t{1} << 40;

// Reads one dotted part as decimal, as octal after a leading 0, or as hex after 0x. "0x1F" gives
// 31, "010" gives 8, and a bare "0x" gives 0 because the loop then has no digits to read; "08" is
// refused.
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
    // Clamped after each digit, the value times 16 stays below 2^45, so long input cannot wrap
    // round to a small, acceptable number.
    if (value > kIpv4Saturated) value = kIpv4Saturated;
  }
  return value;
}

// Decides between IPv4 and domain by the last label alone, ignoring one trailing dot. parse_host
// treats a true answer as final, so a host such as "a.1" fails in parse_ipv4 instead of becoming a
// domain.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char ch : last) all_digits = all_digits && is_digit(ch);
    // Catches labels such as "09", which are all digits but which parse_ipv4_number refuses as
    // octal.
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view in) {
  auto parts = split(in, '.');
  // Only one trailing dot is forgiven; any other empty part makes parse_ipv4_number fail.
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
  // The last number covers all bytes not given by earlier ones: one number may reach 2^32 - 1,
  // four leave 255 for the last. "1.2" thus passes with a limit of 2^24 and becomes 0x01000002, or
  // 1.0.0.2.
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

using Ipv6 = std::array<uint16_t, 8>;

// Fills pieces from the left and remembers where "::" stood; the pieces after the gap are moved to
// the right end once their number is known. The input comes without its brackets.
std::optional<Ipv6> parse_ipv6(std::string_view in) {
  Ipv6 address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  auto at = [&](size_t i) -> int {
    return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof;
  };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    // The gap stands for at least one zero piece, so piece moves on by one and compress marks the
    // first piece after it.
    compress = piece;
  }
  while (at(p) != kEof) {
    // Text remains though all eight pieces are taken. The check also guards the write to
    // address[piece] further down.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // Two gaps would leave the length of each undecided.
      if (compress) return std::nullopt;
      ++p;
      ++piece;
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
      // The first number was consumed as hex digits, so step back and read it again as decimal.
      p -= length;
      // The IPv4 part fills two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            // Numbers after the first need a dot before them, and a fourth number must end the
            // input.
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // Refuses leading zeros: "0" is fine, "01" is not.
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Packs two numbers into one piece, so 1 and 2 give 0x0102. This counts on the piece still
        // being zero from the initialisation of address.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        // The second and fourth numbers complete a piece.
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single trailing colon, as in "1:", is an error; after "1::" the second colon is taken by
      // the gap branch above.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Counts the pieces after the gap and swaps them to the end, last one first. For "1::2:3"
    // compress is 2 and piece is 4: index 3 goes to 7, then index 2 to 6, and zeros fill the
    // middle.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // With no gap the address has to name all eight pieces.
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // Compress the first longest run of two or more zero pieces.
  std::optional<size_t> compress;
  // A run must beat 1, so a lone zero piece is written as "0"; of equal runs the first wins
  // because the comparison is strict.
  size_t best = 1;
  for (size_t i = 0; i < 8;) {
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    // Jumps past a zero run, or ahead by one where there was none, so the loop makes progress
    // either way.
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // The piece before the run has already written one colon, so only a run at the very start
      // needs both.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (address[i] >> shift) & 0xF;
      // Drops leading zeros but keeps at least one digit: 0x00a0 prints as "a0" and 0 as "0".
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  return out;
}

// UTS #46 ToASCII with the lenient settings of the URL Standard: non-transitional, bidi and joiner
// checks on, STD3 rules, hyphen checks and DNS length limits off. ICU is also what the web
// engine uses, so both agree on which non-ASCII domains exist.
std::optional<std::string> unicode_to_ascii(const std::string& domain) {
  // Opened once, on first use, and shared by later calls; it is kept for the life of the process
  // and never closed. A failed opening is remembered too, as nullptr.
  static UIDNA* const idna = [] {
    UErrorCode error = U_ZERO_ERROR;
    UIDNA* handle =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &error);
    return U_SUCCESS(error) ? handle : nullptr;
  }();
  // Without ICU's data no non-ASCII domain can be checked, so none is accepted.
  if (idna == nullptr || domain.size() > 0x10000) return std::nullopt;
  // ICU reports these conditions whatever the options are, so they are masked out here to get the
  // lenient behaviour. Other error bits still refuse the domain.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // A first guess at the output size. The limit on the domain's size keeps this, and the casts to
  // int32_t below, well in range.
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode error = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &error);
    if (error == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the length it needs; the extra byte leaves room for the
      // terminator, and the second attempt uses the larger buffer.
      out.resize(static_cast<size_t>(length) + 1);
      continue;
    }
    // Two kinds of failure: error tells whether the call worked, while info.errors lists what is
    // wrong with the domain itself.
    if (U_FAILURE(error) || (info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<size_t>(length));
    if (!is_ascii(out)) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

// Domain to ASCII. ASCII domains are only lower-cased, even where a label starts with "xn--" and
// is not valid Punycode: the web platform accepts such hosts as they are.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  std::optional<std::string> result;
  if (is_ascii(domain)) {
    result = domain;
    for (char& ch : *result) ch = to_lower(ch);
  } else {
    result = unicode_to_ascii(domain);
  }
  // Mapping can leave nothing behind, so emptiness is tested on the result and not on the input.
  if (!result || result->empty()) return std::nullopt;
  for (char ch : *result) {
    // Looks at the mapped text, which catches delimiters that were escaped in the input: "a%2Fb"
    // has become "a/b" by now and is refused.
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) return std::nullopt;
  }
  return result;
}

// The host parser; returns the serialised host.
std::optional<std::string> parse_host(std::string_view in, bool is_opaque) {
  if (!in.empty() && in.front() == '[') {
    // A lone "[" would pass as its own closing bracket if only the last character were tested.
    if (in.size() < 2 || in.back() != ']') return std::nullopt;
    auto address = parse_ipv6(in.substr(1, in.size() - 2));
    if (!address) return std::nullopt;
    return "[" + serialize_ipv6(*address) + "]";
  }
  if (is_opaque) {
    std::string out;
    for (char ch : in) {
      const auto c = static_cast<unsigned char>(ch);
      if (is_forbidden_host_code_point(c)) return std::nullopt;
      // Escapes only controls and bytes above "~"; letter case and existing escapes are kept, and
      // an empty opaque host comes back as an empty string.
      append_encoded(out, c, EncodeSet::kC0Control);
    }
    return out;
  }
  // Decoding can produce arbitrary bytes, so the UTF-8 is repaired again before the domain is
  // mapped.
  const std::string domain = utf8_lossy(percent_decode(in));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // Tested on the mapped domain, so escaped digits count: "%31.2" decodes to "1.2" and is
  // serialised as 1.0.0.2.
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
  }
  return ascii;
}

// ---------------------------------------------------------------------------------------------
// Schemes and paths

std::optional<uint16_t> default_port(std::string_view scheme) {
  // "file" is special but has no default port, so it falls through to nullopt.
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Accepts the "|" spelling too; the path state rewrites it to ":" when it stores the segment.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// The stored form only, for testing segments that are already in a path.
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// The two characters must end the text or be followed by a delimiter, so "C:/x" matches and "C:x"
// does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// Path text keeps its escapes, so the encoded spelling of a dot has to be recognised as well, in
// either case.
bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The parser

class UrlParser {
 public:
  // base may be null, in which case relative input fails.
  static std::optional<Url> run(std::string_view input, const Url* base);

 private:
  // The URL record while it is being built; a Url keeps only the serialised parts.
  struct Record {
    std::string scheme, username, password;
    // An empty host and no host differ: the first writes "//" into href, the second does not.
    std::optional<std::string> host;  // serialised
    // Empty when the URL names no port or names its scheme's default.
    std::optional<uint16_t> port;
    std::vector<std::string> path;
    // Chooses which path member counts: opaque_path when true, the path list when false.
    bool opaque = false;
    std::string opaque_path;
    std::optional<std::string> query, fragment;

    bool special() const { return is_special_scheme(scheme); }
    void shorten_path() {
      // A drive letter that is the whole file path survives "..": from "/C:", the segments ".."
      // and "x" lead to "/C:/x".
      if (scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
        return;
      }
      if (!path.empty()) path.pop_back();
    }
  };

  // Each state names what the current character is expected to belong to. The loop in run handles
  // one character per pass, and a state hands a character on to the next state by stepping p back.
  enum class State {
    kSchemeStart,
    kScheme,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
  };

  static Record from_url(const Url& url);
  static Url to_url(Record record);
};

// The reverse of to_url. It restores absent against empty from the has_ flags, which the state
// machine relies on when it copies base parts.
UrlParser::Record UrlParser::from_url(const Url& url) {
  Record r;
  r.scheme = url.scheme_;
  r.username = url.username_;
  r.password = url.password_;
  if (url.has_host_) r.host = url.host_;
  r.port = url.port_;
  r.opaque = url.opaque_path_;
  if (r.opaque) {
    r.opaque_path = url.path_;
  } else if (!url.path_.empty()) {
    // A list path serialises as "/" + segment for each segment; segments never hold "/".
    for (std::string_view segment : split(std::string_view(url.path_).substr(1), '/')) {
      r.path.emplace_back(segment);
    }
  }
  if (url.has_query_) r.query = url.query_;
  if (url.has_fragment_) r.fragment = url.fragment_;
  return r;
}

Url UrlParser::to_url(Record r) {
  Url url;
  url.scheme_ = std::move(r.scheme);
  url.username_ = std::move(r.username);
  url.password_ = std::move(r.password);
  url.has_host_ = r.host.has_value();
  url.host_ = r.host.value_or("");
  url.port_ = r.port;
  url.opaque_path_ = r.opaque;
  if (r.opaque) {
    url.path_ = std::move(r.opaque_path);
  } else {
    // An empty list leaves the path empty, while a list with one empty segment gives "/".
    for (const auto& segment : r.path) url.path_ += "/" + segment;
  }
  url.has_query_ = r.query.has_value();
  url.query_ = r.query.value_or("");
  url.has_fragment_ = r.fragment.has_value();
  url.fragment_ = r.fragment.value_or("");

  std::string& href = url.href_;
  href = url.scheme_ + ":";
  if (url.has_host_) {
    href += "//";
    if (!url.username_.empty() || !url.password_.empty()) {
      href += url.username_;
      // A password without a username is still written, as ":" and the password before the "@".
      if (!url.password_.empty()) href += ":" + url.password_;
      href += "@";
    }
    href += url.host_;
    if (url.port_) href += ":" + std::to_string(*url.port_);
  } else if (!r.opaque && r.path.size() > 1 && r.path[0].empty()) {
    // Without this a path starting with an empty segment would re-parse as a host.
    href += "/.";
  }
  // The "/." above goes into href only and not into path_, so from_url rebuilds the same segments.
  href += url.path_;
  // The flag decides, not the text, so an empty query still leaves its "?" in href.
  if (url.has_query_) href += "?" + url.query_;
  if (url.has_fragment_) href += "#" + url.fragment_;
  return url;
}

std::optional<Url> UrlParser::run(std::string_view raw, const Url* base_url) {
  // Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string stripped;
  stripped.reserve(raw.size());
  for (char ch : raw) {
    if (ch != '\t' && ch != '\n' && ch != '\r') stripped += ch;
  }
  const std::string in = utf8_lossy(stripped);
  // Signed, because p steps back to -1 when the first character is to be read again.
  const auto n = static_cast<std::ptrdiff_t>(in.size());

  std::optional<Record> base_record;
  // The record is a local copy, and base points into it for the whole loop.
  if (base_url) base_record = from_url(*base_url);
  const Record* base = base_record ? &*base_record : nullptr;

  Record url;
  State state = State::kSchemeStart;
  std::string buffer;
  // inside_brackets stops the colons of an IPv6 host from starting a port. password_token_seen
  // stays set across several "@" signs, so later text goes on filling the password.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  uint32_t port_value = 0;
  // Tells "no digits after the colon" apart from port 0.
  bool port_digits = false;

  // Looks one character beyond p, so it is false at the last character and at the end.
  auto remaining_starts_with = [&](std::ptrdiff_t p, char ch) {
    return p + 1 < n && in[static_cast<size_t>(p + 1)] == ch;
  };
  // p is capped at n, which gives an empty view at the end of the input.
  auto rest_from = [&](std::ptrdiff_t p) {
    return std::string_view(in).substr(static_cast<size_t>(std::min(p, n)));
  };

  // The increment runs after each state, so a state that does --p has the same character read
  // again by the next one. The end of input is a step of its own, with c equal to kEof, which lets
  // each state finish its work.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = p < n ? static_cast<unsigned char>(in[static_cast<size_t>(p)]) : kEof;
    switch (state) {
      case State::kSchemeStart:
        if (is_alpha(c)) {
          buffer += to_lower(static_cast<char>(c));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          --p;
        }
        break;

      case State::kScheme:
        if (is_alnum(c) || c == '+' || c == '-' || c == '.') {
          buffer += to_lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          // A moved-from string has unspecified contents, so it is cleared before reuse.
          buffer.clear();
          if (url.scheme == "file") {
            state = State::kFile;
          } else if (url.special() && base && base->scheme == url.scheme) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (url.special()) {
            state = State::kSpecialAuthoritySlashes;
          } else if (remaining_starts_with(p, '/')) {
            state = State::kPathOrAuthority;
            // Skips the slash just seen, so the next state decides on the character after it.
            ++p;
          } else {
            url.opaque = true;
            state = State::kOpaquePath;
          }
        } else {
          // What looked like a scheme was not one, for example "a/b", so the collected text is
          // dropped; the increment turns the -1 below into 0.
          buffer.clear();
          state = State::kNoScheme;
          p = -1;  // start over from the first code point
        }
        break;

      case State::kNoScheme:
        // Relative input needs a base, and an opaque base has no segments to resolve against, so
        // only a fragment can be applied to it.
        if (!base || (base->opaque && c != '#')) return std::nullopt;
        if (base->opaque && c == '#') {
          url.scheme = base->scheme;
          url.opaque = true;
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          url.fragment = "";
          state = State::kFragment;
        } else if (base->scheme != "file") {
          state = State::kRelative;
          --p;
        } else {
          state = State::kFile;
          --p;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with(p, '/')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kRelative:
        // base is not null here: both states that lead here have tested it.
        url.scheme = base->scheme;
        if (c == '/' || (url.special() && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          // Empty input ends with this copy, keeping the base's query but not its fragment.
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment = "";
            state = State::kFragment;
          } else if (c != kEof) {
            url.query.reset();
            // Removes the base's last segment: "c" against the path "/a/b" gives "/a/c".
            url.shorten_path();
            state = State::kPath;
            --p;
          }
        }
        break;

      case State::kRelativeSlash:
        if (url.special() && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          // One slash keeps the base's credentials, host and port and replaces the path.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        // Both branches lead to the same state, so a special URL may have too few or too many
        // slashes before its host.
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with(p, '/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          // An earlier "@" was part of the credentials after all, so it is put back in encoded
          // form: "a@b@h" gives the username "a%40b".
          if (at_sign_seen) buffer = "%40" + buffer;
          at_sign_seen = true;
          for (char ch : buffer) {
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              // Only the first colon separates; later ones join the password, encoded as "%3A".
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username,
                           static_cast<unsigned char>(ch), EncodeSet::kUserinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          // Credentials must be followed by a host.
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // The buffer holds what came after the last "@", which is the host, so go back to its
          // first byte. With "h" in the buffer and p at the "/" behind it, p drops by 2 and the
          // increment lands on "h".
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kHost:
        if (c == ':' && !inside_brackets) {
          // A port needs a host before it, whatever the scheme.
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !url.special());
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          --p;
          if (url.special() && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !url.special());
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::kPort:
        if (is_digit(c)) {
          // More digits only make it larger, so an oversized port fails at once.
          port_value = port_value * 10 + static_cast<uint32_t>(c - '0');
          // The check after each digit also keeps port_value far from overflowing.
          if (port_value > 65535) return std::nullopt;
          port_digits = true;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          if (port_digits) {
            const auto port = static_cast<uint16_t>(port_value);
            // The default port is stored as absent, so both spellings of a URL get the same href.
            // A colon without digits leaves the port unset.
            url.port = port == default_port(url.scheme) ? std::nullopt : std::optional(port);
          }
          state = State::kPathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::kFile:
        url.scheme = "file";
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment = "";
            state = State::kFragment;
          } else if (c != kEof) {
            url.query.reset();
            // A drive letter in the input replaces the base's path entirely; otherwise only the
            // last segment goes.
            if (!starts_with_windows_drive_letter(rest_from(p))) {
              url.shorten_path();
            } else {
              url.path.clear();
            }
            state = State::kPath;
            --p;
          }
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(rest_from(p)) && !base->path.empty() &&
                is_normalized_windows_drive_letter(base->path[0])) {
              // Input such as "/b" stays on the base's drive: against "/C:/a" it gives "/C:/b".
              url.path.push_back(base->path[0]);
            }
          }
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // "file://C|/" is a drive letter, not a host: the buffer becomes the first segment.
            state = State::kPath;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::kPathStart;
          } else {
            auto host = parse_host(buffer, !url.special());
            if (!host) return std::nullopt;
            // For file URLs "localhost" and no host mean the same, so they serialise alike.
            if (*host == "localhost") host = "";
            url.host = std::move(*host);
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kPathStart:
        if (url.special()) {
          state = State::kPath;
          // A special URL gets a path even when none is given: at the end of input the path state
          // stores one empty segment, which serialises as "/".
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment = "";
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath: {
        const bool slash = c == '/' || (url.special() && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          if (is_double_dot_segment(buffer)) {
            url.shorten_path();
            // Without a slash after it, the dot segment still names a directory, so an empty
            // segment keeps the trailing "/": "/a/b/.." gives "/a/".
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot_segment(buffer) && !slash) {
            // Likewise "/a/." gives "/a/", while "/a/./b" stores nothing for the dot and gives
            // "/a/b".
            url.path.emplace_back();
          } else if (!is_single_dot_segment(buffer)) {
            // Only the first segment of a file path can be a drive letter; "C|" is stored as "C:",
            // the form shorten_path looks for.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment = "";
            state = State::kFragment;
          }
        } else {
          // The buffer holds encoded text, so segments are stored as they will appear in href.
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::kPath);
        }
        break;
      }

      case State::kOpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment = "";
          state = State::kFragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is encoded, so that the path keeps its
          // trailing space when those are taken away.
          const bool before_end = remaining_starts_with(p, '?') || remaining_starts_with(p, '#');
          url.opaque_path += before_end ? "%20" : " ";
        } else if (c != kEof) {
          append_encoded(url.opaque_path, static_cast<unsigned char>(c), EncodeSet::kC0Control);
        }
        break;

      case State::kQuery:
        if (c == '#') {
          url.fragment = "";
          state = State::kFragment;
        } else if (c != kEof) {
          // The query is set to an empty string on each way into this state, so the optional holds
          // a value here; the fragment below works the same way.
          append_encoded(*url.query, static_cast<unsigned char>(c),
                         url.special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
        }
        break;

      case State::kFragment:
        if (c != kEof) {
          append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::kFragment);
        }
        break;
    }
    // Tested after the state has run, so kEof is handled first. A state that stepped p back at the
    // end gets another pass, and the state it chose sees kEof too.
    if (p >= n) break;
  }
  return to_url(std::move(url));
}

// ---------------------------------------------------------------------------------------------
// Url

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  return UrlParser::run(input, base);
}

// A base that does not parse fails the call, even if the input is absolute and would not need it.
std::optional<Url> Url::parse(std::string_view input, std::string_view base) {
  auto base_url = UrlParser::run(base, nullptr);
  if (!base_url) return std::nullopt;
  return UrlParser::run(input, &*base_url);
}

std::string_view Url::scheme() const {
  return scheme_;
}
std::string Url::protocol() const {
  return scheme_ + ":";
}
std::string_view Url::username() const {
  return username_;
}
std::string_view Url::password() const {
  return password_;
}
std::string_view Url::host() const {
  return host_;
}
std::string_view Url::pathname() const {
  return path_;
}

// The query and fragment sit at the end of href, so the getters are views into it.
std::string_view Url::search() const {
  // An empty query reads as no query here, although href keeps its "?".
  if (!has_query_ || query_.empty()) return {};
  const size_t tail = has_fragment_ ? fragment_.size() + 1 : 0;
  // Counts back from the end of href: the fragment with its "#", then the query with its "?". For
  // the ending "?a#b" the tail is 2, so the view starts 4 from the end and is 2 long. The view
  // lasts only as long as this Url's href.
  return std::string_view(href_).substr(href_.size() - tail - query_.size() - 1, query_.size() + 1);
}

std::string_view Url::hash() const {
  if (!has_fragment_ || fragment_.empty()) return {};
  return std::string_view(href_).substr(href_.size() - fragment_.size() - 1);
}

bool Url::is_special() const {
  return is_special_scheme(scheme_);
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL created by a page carries the origin of its creator in its path.
    auto inner = parse(pathname());
    // Only http and https are passed on, so a nested blob URL gives "null" and the call goes one
    // level deep.
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
      scheme_ == "ftp") {
    std::string out = scheme_ + "://" + host_;
    // The port appears only when it is not the default, since the parser stores no default port.
    if (port_) out += ":" + std::to_string(*port_);
    return out;
  }
  // Covers "file" as well, which is special but has no origin of its own here.
  return "null";
}

}  // namespace base
