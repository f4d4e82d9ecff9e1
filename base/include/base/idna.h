// Internationalised domain names: the step of the URL host parser that turns a non-ASCII domain
// into its ASCII form (UTS #46 ToASCII), with the tables generated from Unicode's data files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base::idna {

// UTS #46 ToASCII of a UTF-8 domain, with the settings of the URL host parser: non-transitional
// processing, Bidi and joiner checks on, STD3 rules, hyphen checks and DNS length limits off.
// nullopt when the domain is refused (ill-formed UTF-8 included). `std3_rules` turns the STD3
// rules on (letters, digits and hyphens only, as DNS host names), the setting Unicode's own
// conformance data is written for; the URL parser leaves them off.
std::optional<std::string> to_ascii(std::string_view domain, bool std3_rules = false);

// RFC 3492 Punycode of one label, without the "xn--" prefix. Decoding reads the digits in either
// case and refuses anything that is not ASCII, malformed or decodes past U+10FFFF or to a
// surrogate; encoding refuses surrogates, values past U+10FFFF and inputs whose deltas overflow.
std::optional<std::u32string> punycode_decode(std::string_view label);
std::optional<std::string> punycode_encode(std::u32string_view label);

}  // namespace base::idna
