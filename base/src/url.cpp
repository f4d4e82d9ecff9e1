// The basic URL parser of the WHATWG URL Standard, as a state machine over the UTF-8 bytes of the
// input. Every decision of the machine is about ASCII characters, and every non-ASCII code point
// is percent-encoded byte by byte wherever it is kept, so working on bytes gives the same result
// as working on code points once the input is well-formed UTF-8 (ill-formed sequences are replaced
// with U+FFFD first, as the engine's string conversion does). Hosts are parsed in url_host.cpp.
#include "base/url.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/text.h"
#include "url_internal.h"

namespace base {

// ---------------------------------------------------------------------------------------------
// Percent-encoding, and splitting, which the host parser shares

namespace url_internal {
namespace {

// The sets build on one another: user info takes in the path set, which takes in the query set.
// "%" is in none of them, so an escape already in the input, such as "%20", passes through instead
// of becoming "%2520".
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
      return in_encode_set(c, EncodeSet::kPath) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

}  // namespace

// Works on one byte, so a multi-byte character gives one escape per byte: U+00E9 arrives as C3 A9
// and leaves as "%C3%A9".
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

// Gives one part more than there are separators, empty parts included: "a//b" splits into "a", ""
// and "b", and an empty string into one empty part. The parts are views into `s`, which has to
// outlive them.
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

}  // namespace url_internal

namespace {

using url_internal::append_encoded;
using url_internal::EncodeSet;
using url_internal::is_alpha;
using url_internal::is_digit;
using url_internal::kEof;
using url_internal::parse_host;
using url_internal::split;

bool is_alnum(int c) {
  return is_alpha(c) || is_digit(c);
}

// ---------------------------------------------------------------------------------------------
// Schemes and paths

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// The two characters must be a whole segment: "C:/x" and "C|" count, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Escapes in the input stay as they were typed, so a dot can reach the path states as "%2e" in
// either case. It has to count as a dot, or "/a/%2e%2e/b" would keep its first segment.
bool is_single_dot_segment(std::string_view s) {
  return s == "." || ascii_iequals(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The parser

class UrlParser {
 public:
  static std::optional<Url> run(std::string_view input, const Url* base);

 private:
  // The URL record while it is being built; a Url keeps only the serialised parts.
  struct Record {
    // An empty user name or password is the same as none.
    std::string scheme, username, password;
    std::optional<std::string> host;  // serialised
    std::optional<uint16_t> port;
    // Used when `opaque` is false. A trailing slash is an empty last segment, so "/a/" is held as
    // "a" and "".
    std::vector<std::string> path;
    bool opaque = false;
    std::string opaque_path;
    std::optional<std::string> query, fragment;

    // Depends on `scheme`, so it is false until a state has set that.
    bool special() const { return is_special_scheme(scheme); }
    void shorten_path() {
      if (scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
        return;
      }
      if (!path.empty()) path.pop_back();
    }
  };

  // An absolute URL goes from the scheme through the slashes, authority, host and port to the
  // path, query and fragment. Input without a scheme goes through kNoScheme, which needs a base,
  // and joins that chain at the point where it stops inheriting from the base. File URLs have
  // their own states up to the path, since their host may be empty or turn out to be a drive
  // letter.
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

  // Keeps a view of the input and a pointer to the base record, so both must outlive the parser.
  // `base` is null when there is no base URL.
  UrlParser(std::string_view in, const Record* base)
      : in_(in), n_(static_cast<std::ptrdiff_t>(in.size())), base_(base) {}

  static Record from_url(const Url& url);
  static Url to_url(Record record);

  // Runs the machine one code point a step, the last step on kEof. Each state's handler below
  // takes the code point `c` at `p_` and returns false where the input is no URL; a handler that
  // moves `p_` back makes the next state see the same code point again.
  bool parse();
  bool step(int c);

  // Scheme.
  bool scheme_start_state(int c);
  bool scheme_state(int c);
  bool no_scheme_state(int c);

  // Relative URLs and the slashes before an authority.
  bool special_relative_or_authority_state(int c);
  bool path_or_authority_state(int c);
  bool relative_state(int c);
  bool relative_slash_state(int c);
  bool special_authority_slashes_state(int c);
  bool special_authority_ignore_slashes_state(int c);
  bool authority_state(int c);

  // Host and port.
  bool host_state(int c);
  bool port_state(int c);

  // File URLs.
  bool file_state(int c);
  bool file_slash_state(int c);
  bool file_host_state(int c);

  // Path, query and fragment.
  bool path_start_state(int c);
  bool path_state(int c);
  bool opaque_path_state(int c);
  bool query_state(int c);
  bool fragment_state(int c);

  // Looks at the code point after the current one, and is false at the end. Handlers skip ahead
  // with `++p_` only after this has returned true, so they cannot jump over the kEof step.
  bool remaining_starts_with(char ch) const {
    return p_ + 1 < n_ && in_[static_cast<size_t>(p_ + 1)] == ch;
  }
  // The input from the current code point on; empty on the kEof step.
  std::string_view rest() const { return in_.substr(static_cast<size_t>(std::min(p_, n_))); }
  // Where the authority (user info, host or port) ends.
  bool ends_authority(int c) const {
    // A backslash acts as a slash in special schemes only, so url_.scheme has to be set before
    // this is asked.
    return c == kEof || c == '/' || c == '?' || c == '#' || (url_.special() && c == '\\');
  }

  const std::string_view in_;
  const std::ptrdiff_t n_;
  const Record* const base_;
  Record url_;
  State state_ = State::kSchemeStart;
  // Signed, because a handler may step back to -1 and rely on the loop's increment to reach the
  // first code point.
  std::ptrdiff_t p_ = 0;
  // Text gathered by the current state. A state clears it before handing over, except that
  // kSchemeStart passes on the first letter of the scheme and kFileHost passes a drive letter on
  // to kPath.
  std::string buffer_;
  // The first and last of these are never reset, so a parser serves one input only.
  bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
  uint32_t port_value_ = 0;
  // Tells "h:" from "h:0": both leave port_value_ at 0, but only the second has a port.
  bool port_digits_ = false;
};

// Undoes to_url, so that a finished Url can serve as a base. The parts are already encoded and are
// copied as they stand.
UrlParser::Record UrlParser::from_url(const Url& url) {
  Record r;
  r.scheme = url.scheme_;
  r.username = url.username_;
  r.password = url.password_;
  // The has_ flags carry the difference between absent and empty, which the strings alone would
  // lose.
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

// Builds the parts first and href from them last. The "/." that may be put into href is not part
// of path_, so from_url need not remove it.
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
    // No segments give an empty path, while one empty segment gives "/".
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
      if (!url.password_.empty()) href += ":" + url.password_;
      href += "@";
    }
    href += url.host_;
    if (url.port_) href += ":" + std::to_string(*url.port_);
  } else if (!r.opaque && r.path.size() > 1 && r.path[0].empty()) {
    // Without this a path starting with an empty segment would re-parse as a host.
    href += "/.";
  }
  href += url.path_;
  if (url.has_query_) href += "?" + url.query_;
  if (url.has_fragment_) href += "#" + url.fragment_;
  return url;
}

// Cleans the input, turns the base back into a record, runs the machine and serialises the result.
// No value means that the input is no URL, or that it is relative and the base is missing or
// cannot be built on.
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

  std::optional<Record> base_record;
  if (base_url) base_record = from_url(*base_url);

  // `in` and `base_record` are locals of this function because the parser only refers to them.
  UrlParser parser(in, base_record ? &*base_record : nullptr);
  if (!parser.parse()) return std::nullopt;
  return to_url(std::move(parser.url_));
}

bool UrlParser::parse() {
  for (p_ = 0;; ++p_) {
    const int c = p_ < n_ ? static_cast<unsigned char>(in_[static_cast<size_t>(p_)]) : kEof;
    if (!step(c)) return false;
    // Compares p_ as the handler left it, not as it was when `c` was read.
    if (p_ >= n_) return true;
  }
}

bool UrlParser::step(int c) {
  switch (state_) {
    case State::kSchemeStart:
      return scheme_start_state(c);
    case State::kScheme:
      return scheme_state(c);
    case State::kNoScheme:
      return no_scheme_state(c);
    case State::kSpecialRelativeOrAuthority:
      return special_relative_or_authority_state(c);
    case State::kPathOrAuthority:
      return path_or_authority_state(c);
    case State::kRelative:
      return relative_state(c);
    case State::kRelativeSlash:
      return relative_slash_state(c);
    case State::kSpecialAuthoritySlashes:
      return special_authority_slashes_state(c);
    case State::kSpecialAuthorityIgnoreSlashes:
      return special_authority_ignore_slashes_state(c);
    case State::kAuthority:
      return authority_state(c);
    case State::kHost:
      return host_state(c);
    case State::kPort:
      return port_state(c);
    case State::kFile:
      return file_state(c);
    case State::kFileSlash:
      return file_slash_state(c);
    case State::kFileHost:
      return file_host_state(c);
    case State::kPathStart:
      return path_start_state(c);
    case State::kPath:
      return path_state(c);
    case State::kOpaquePath:
      return opaque_path_state(c);
    case State::kQuery:
      return query_state(c);
    case State::kFragment:
      return fragment_state(c);
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Scheme states

bool UrlParser::scheme_start_state(int c) {
  if (is_alpha(c)) {
    buffer_ += ascii_lower(static_cast<char>(c));
    state_ = State::kScheme;
  } else {
    // The character is no part of a scheme, so it is given back for kNoScheme to read.
    state_ = State::kNoScheme;
    --p_;
  }
  return true;
}

// Gathers the scheme in lower case until ":". Anything else, the end included, means that there
// was no scheme, and the whole input is read again as relative: "a/b" gets here with "a" in the
// buffer.
bool UrlParser::scheme_state(int c) {
  if (is_alnum(c) || c == '+' || c == '-' || c == '.') {
    buffer_ += ascii_lower(static_cast<char>(c));
  } else if (c == ':') {
    url_.scheme = std::move(buffer_);
    // A moved-from string has an unspecified value, so the buffer is emptied explicitly.
    buffer_.clear();
    if (url_.scheme == "file") {
      state_ = State::kFile;
    } else if (url_.special() && base_ && base_->scheme == url_.scheme) {
      // With a base of the same special scheme, "http:x" is relative to it; without one, the
      // branch below reads "x" as the host.
      state_ = State::kSpecialRelativeOrAuthority;
    } else if (url_.special()) {
      state_ = State::kSpecialAuthoritySlashes;
    } else if (remaining_starts_with('/')) {
      state_ = State::kPathOrAuthority;
      ++p_;
    } else {
      url_.opaque = true;
      state_ = State::kOpaquePath;
    }
  } else {
    buffer_.clear();
    state_ = State::kNoScheme;
    p_ = -1;  // start over from the first code point
  }
  return true;
}

bool UrlParser::no_scheme_state(int c) {
  // Relative input needs a base, and an opaque path such as that of "mailto:x" has no segments to
  // resolve against, so only a fragment can be added to it.
  if (!base_ || (base_->opaque && c != '#')) return false;
  if (base_->opaque && c == '#') {
    url_.scheme = base_->scheme;
    url_.opaque = true;
    url_.opaque_path = base_->opaque_path;
    url_.query = base_->query;
    url_.fragment = "";
    state_ = State::kFragment;
  } else if (base_->scheme != "file") {
    state_ = State::kRelative;
    --p_;
  } else {
    state_ = State::kFile;
    --p_;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Relative and authority states

bool UrlParser::special_relative_or_authority_state(int c) {
  // Two slashes start a new authority. Anything else, a single slash included, is given back to be
  // resolved against the base.
  if (c == '/' && remaining_starts_with('/')) {
    state_ = State::kSpecialAuthorityIgnoreSlashes;
    ++p_;
  } else {
    state_ = State::kRelative;
    --p_;
  }
  return true;
}

bool UrlParser::path_or_authority_state(int c) {
  // The first slash is already behind p_. A second one starts an authority, and otherwise the path
  // begins here.
  if (c == '/') {
    state_ = State::kAuthority;
  } else {
    state_ = State::kPath;
    --p_;
  }
  return true;
}

bool UrlParser::relative_state(int c) {
  // Set before the test below, since special() reads it and decides whether a backslash counts as
  // a slash.
  url_.scheme = base_->scheme;
  if (c == '/' || (url_.special() && c == '\\')) {
    state_ = State::kRelativeSlash;
  } else {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == '?') {
      url_.query = "";
      state_ = State::kQuery;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::kFragment;
    } else if (c != kEof) {
      url_.query.reset();
      url_.shorten_path();
      state_ = State::kPath;
      --p_;
    }
  }
  return true;
}

bool UrlParser::relative_slash_state(int c) {
  if (url_.special() && (c == '/' || c == '\\')) {
    state_ = State::kSpecialAuthorityIgnoreSlashes;
  } else if (c == '/') {
    state_ = State::kAuthority;
  } else {
    // After a single slash only the authority is inherited. The path is left empty, so "/x"
    // replaces the base's whole path.
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
    state_ = State::kPath;
    --p_;
  }
  return true;
}

bool UrlParser::special_authority_slashes_state(int c) {
  state_ = State::kSpecialAuthorityIgnoreSlashes;
  if (c == '/' && remaining_starts_with('/')) {
    ++p_;
  } else {
    --p_;
  }
  return true;
}

bool UrlParser::special_authority_ignore_slashes_state(int c) {
  if (c != '/' && c != '\\') {
    state_ = State::kAuthority;
    --p_;
  }
  return true;
}

// Reads on to the end of the authority, because only an "@" shows that the text before it was user
// info. What follows the last "@" is then read again as host and port.
bool UrlParser::authority_state(int c) {
  if (c == '@') {
    // An earlier "@" turns out to belong to the user info and is put back encoded: in "a@b@h" the
    // second "@" finds "b" in the buffer, and the user name becomes "a%40b".
    if (at_sign_seen_) buffer_ = "%40" + buffer_;
    at_sign_seen_ = true;
    for (char ch : buffer_) {
      // Only the first ":" separates name from password. Later ones are part of the password and
      // get encoded: "a:b:c@h" has the password "b%3Ac".
      if (ch == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      append_encoded(password_token_seen_ ? url_.password : url_.username,
                     static_cast<unsigned char>(ch), EncodeSet::kUserinfo);
    }
    buffer_.clear();
  } else if (ends_authority(c)) {
    if (at_sign_seen_ && buffer_.empty()) return false;
    p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::kHost;
  } else {
    buffer_ += static_cast<char>(c);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Host and port states

bool UrlParser::host_state(int c) {
  // Inside brackets a colon belongs to the address, so "[::1]:80" splits at the last colon only.
  if (c == ':' && !inside_brackets_) {
    // A port needs a host before it, in every scheme.
    if (buffer_.empty()) return false;
    auto host = parse_host(buffer_, !url_.special());
    if (!host) return false;
    url_.host = std::move(*host);
    buffer_.clear();
    state_ = State::kPort;
  } else if (ends_authority(c)) {
    --p_;
    // A special URL cannot do without a host; for other schemes parse_host gets the empty text and
    // decides.
    if (url_.special() && buffer_.empty()) return false;
    auto host = parse_host(buffer_, !url_.special());
    if (!host) return false;
    url_.host = std::move(*host);
    buffer_.clear();
    state_ = State::kPathStart;
  } else {
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_ += static_cast<char>(c);
  }
  return true;
}

bool UrlParser::port_state(int c) {
  if (is_digit(c)) {
    // More digits only make it larger, so an oversized port fails at once.
    port_value_ = port_value_ * 10 + static_cast<uint32_t>(c - '0');
    // Testing after each digit also keeps the sum in range: it is at most 65535 * 10 + 9 before
    // the test.
    if (port_value_ > 65535) return false;
    port_digits_ = true;
  } else if (ends_authority(c)) {
    if (port_digits_) {
      const auto port = static_cast<uint16_t>(port_value_);
      url_.port = port == default_port(url_.scheme) ? std::nullopt : std::optional(port);
    }
    state_ = State::kPathStart;
    --p_;
  } else {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// File states

bool UrlParser::file_state(int c) {
  // Set here as well because this state is also reached from kNoScheme, where the input has no
  // scheme of its own.
  url_.scheme = "file";
  url_.host = "";
  if (c == '/' || c == '\\') {
    state_ = State::kFileSlash;
  } else if (base_ && base_->scheme == "file") {
    // Inherits as relative_state does, the fragment again left out.
    url_.host = base_->host;
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == '?') {
      url_.query = "";
      state_ = State::kQuery;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::kFragment;
    } else if (c != kEof) {
      url_.query.reset();
      // A path that starts with a drive letter names its own root, so the base's segments are
      // cleared instead of shortened.
      if (!starts_with_windows_drive_letter(rest())) {
        url_.shorten_path();
      } else {
        url_.path.clear();
      }
      state_ = State::kPath;
      --p_;
    }
  } else {
    state_ = State::kPath;
    --p_;
  }
  return true;
}

bool UrlParser::file_slash_state(int c) {
  if (c == '/' || c == '\\') {
    state_ = State::kFileHost;
  } else {
    if (base_ && base_->scheme == "file") {
      url_.host = base_->host;
      if (!starts_with_windows_drive_letter(rest()) && !base_->path.empty() &&
          is_normalized_windows_drive_letter(base_->path[0])) {
        url_.path.push_back(base_->path[0]);
      }
    }
    state_ = State::kPath;
    --p_;
  }
  return true;
}

bool UrlParser::file_host_state(int c) {
  if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
    --p_;
    if (is_windows_drive_letter(buffer_)) {
      // "file://C|/" is a drive letter, not a host: the buffer becomes the first segment.
      state_ = State::kPath;
    } else if (buffer_.empty()) {
      url_.host = "";
      state_ = State::kPathStart;
    } else {
      auto host = parse_host(buffer_, !url_.special());
      if (!host) return false;
      if (*host == "localhost") host = "";
      url_.host = std::move(*host);
      buffer_.clear();
      state_ = State::kPathStart;
    }
  } else {
    buffer_ += static_cast<char>(c);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Path, query and fragment states

bool UrlParser::path_start_state(int c) {
  if (url_.special()) {
    state_ = State::kPath;
    if (c != '/' && c != '\\') --p_;
  } else if (c == '?') {
    url_.query = "";
    state_ = State::kQuery;
  } else if (c == '#') {
    url_.fragment = "";
    state_ = State::kFragment;
  } else if (c != kEof) {
    state_ = State::kPath;
    if (c != '/') --p_;
  }
  return true;
}

// Gathers one encoded segment in the buffer and settles it at the next slash, "?", "#" or end.
bool UrlParser::path_state(int c) {
  const bool slash = c == '/' || (url_.special() && c == '\\');
  if (c == kEof || slash || c == '?' || c == '#') {
    if (is_double_dot_segment(buffer_)) {
      url_.shorten_path();
      // With no slash after "..", nothing more would follow the parent, so an empty segment keeps
      // the trailing slash: "/a/b/.." becomes "/a/". When a slash follows, the next segment takes
      // that place.
      if (!slash) url_.path.emplace_back();
    } else if (is_single_dot_segment(buffer_) && !slash) {
      // A final "." leaves a trailing slash in the same way, and a "." before a slash adds
      // nothing.
      url_.path.emplace_back();
    } else if (!is_single_dot_segment(buffer_)) {
      // Only the first segment of a file URL can be a drive. It is stored with ":", the one form
      // that shorten_path and file_slash_state recognise.
      if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) {
        buffer_[1] = ':';
      }
      url_.path.push_back(buffer_);
    }
    buffer_.clear();
    if (c == '?') {
      url_.query = "";
      state_ = State::kQuery;
    } else if (c == '#') {
      url_.fragment = "";
      state_ = State::kFragment;
    }
  } else {
    append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::kPath);
  }
  return true;
}

// The path is one string with no segments, so slashes and dots have no meaning here and only
// controls and non-ASCII bytes are encoded.
bool UrlParser::opaque_path_state(int c) {
  if (c == '?') {
    url_.query = "";
    state_ = State::kQuery;
  } else if (c == '#') {
    url_.fragment = "";
    state_ = State::kFragment;
  } else if (c == ' ') {
    // A space right before the query or fragment is encoded, so that the path keeps its
    // trailing space when those are taken away.
    const bool before_end = remaining_starts_with('?') || remaining_starts_with('#');
    url_.opaque_path += before_end ? "%20" : " ";
  } else if (c != kEof) {
    append_encoded(url_.opaque_path, static_cast<unsigned char>(c), EncodeSet::kC0Control);
  }
  return true;
}

bool UrlParser::query_state(int c) {
  // Only "#" ends a query; a further "?" is kept as it is. The state that switches here has set
  // url_.query first, which the dereference below relies on.
  if (c == '#') {
    url_.fragment = "";
    state_ = State::kFragment;
  } else if (c != kEof) {
    append_encoded(*url_.query, static_cast<unsigned char>(c),
                   url_.special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
  }
  return true;
}

// Runs to the end of the input, so a second "#" is part of the fragment. As with the query,
// url_.fragment has to hold a value on entry.
bool UrlParser::fragment_state(int c) {
  if (c != kEof) {
    append_encoded(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::kFragment);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Url

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  return UrlParser::run(input, base);
}

std::optional<Url> Url::parse(std::string_view input, std::string_view base) {
  auto base_url = UrlParser::run(base, nullptr);
  // A bad base fails the call even when `input` is absolute and would not need it.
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
  // A query that is present but empty gives an empty result, although href still shows its "?".
  if (!has_query_ || query_.empty()) return {};
  const size_t tail = has_fragment_ ? fragment_.size() + 1 : 0;
  return std::string_view(href_).substr(href_.size() - tail - query_.size() - 1, query_.size() + 1);
}

std::string_view Url::hash() const {
  // As in search(), a lone "#" counts as nothing.
  if (!has_fragment_ || fragment_.empty()) return {};
  return std::string_view(href_).substr(href_.size() - fragment_.size() - 1);
}

bool Url::is_special() const {
  return is_special_scheme(scheme_);
}

// Scheme, host and port for the network schemes, and the string "null" for all others, file URLs
// among them. User info is left out.
std::string Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL created by a page carries the origin of its creator in its path.
    auto inner = parse(pathname());
    // Only http and https are accepted inside, so a blob URL nested in another gives "null" and
    // the recursion goes one level deep.
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
      scheme_ == "ftp") {
    std::string out = scheme_ + "://" + host_;
    if (port_) out += ":" + std::to_string(*port_);
    return out;
  }
  return "null";
}

}  // namespace base
