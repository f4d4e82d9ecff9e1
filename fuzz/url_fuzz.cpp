// Fuzzes base::Url with page-controlled text (Origin headers, frame URLs). The bytes are parsed as
// one URL, and also split at the first newline into an input and a base to resolve it against.
// Every URL that parses must serialise to an href that re-parses to the same href. The bytes also
// go to the host's international-domain step on their own: what it accepts is ASCII and is
// accepted again unchanged, and Punycode decodes what it encodes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/idna.h"
#include "base/url.h"

namespace {

void check(const std::optional<base::Url>& url) {
  if (!url) return;
  const std::string& href = url->href();
  auto again = base::Url::parse(href);
  if (!again || again->href() != href) std::abort();
  // The getters are views into href and must stay inside it.
  if (!href.ends_with(url->hash())) std::abort();
  if (url->has_host() && href.find(url->host()) == std::string::npos) std::abort();
  if (url->origin().empty()) std::abort();
}

void check_domain(std::string_view bytes) {
  if (auto ascii = base::idna::to_ascii(bytes)) {
    for (char c : *ascii) {
      if (static_cast<unsigned char>(c) >= 0x80) std::abort();
    }
    if (base::idna::to_ascii(*ascii) != ascii) std::abort();
  }
  if (auto decoded = base::idna::punycode_decode(bytes)) {
    auto encoded = base::idna::punycode_encode(*decoded);
    if (!encoded || base::idna::punycode_decode(*encoded) != decoded) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(base::Url::parse(bytes));
  check_domain(bytes);

  const size_t newline = bytes.find('\n');
  if (newline != std::string_view::npos) {
    auto base_url = base::Url::parse(bytes.substr(newline + 1));
    check(base_url);
    if (base_url) check(base::Url::parse(bytes.substr(0, newline), &*base_url));
  }
  return 0;
}
