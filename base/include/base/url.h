// URLs with WHATWG URL Standard semantics: what the shell compares (scheme, host, port, origin)
// must agree with what the web engine itself means by a page's URL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

class Url {
 public:
  // The basic URL parser: `input` as an absolute URL, or resolved against `base` when given.
  // Returns nullopt where the standard says failure.
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
  static std::optional<Url> parse(std::string_view input, std::string_view base);

  const std::string& href() const { return href_; }  // the serialisation
  std::string_view scheme() const;                   // "https" (no colon)
  std::string protocol() const;                      // "https:"
  std::string_view username() const;
  std::string_view password() const;
  bool has_host() const { return has_host_; }  // false for "no host" (null); true for "" host
  std::string_view host() const;               // serialised host, "" when there is none
  std::optional<uint16_t> port() const { return port_; }  // default ports of special schemes elided
  std::string_view pathname() const;
  std::string_view search() const;  // "?q" or "" (like the URL API)
  std::string_view hash() const;    // "#f" or ""
  bool has_query() const { return has_query_; }
  bool has_fragment() const { return has_fragment_; }
  bool is_special() const;
  // True for URLs with an opaque path (e.g. "mailto:x", "data:..."); such a URL cannot be a base.
  bool cannot_be_a_base() const { return opaque_path_; }
  // The ASCII serialisation of the URL's origin ("null" for opaque origins).
  std::string origin() const;

  bool operator==(const Url& other) const { return href_ == other.href_; }

 private:
  // The representation is the parser's business; keep the public API above stable.
  friend class UrlParser;
  std::string href_;
  std::string scheme_, username_, password_, host_, path_, query_, fragment_;
  std::optional<uint16_t> port_;
  bool has_host_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
  bool opaque_path_ = false;
};

}  // namespace base
