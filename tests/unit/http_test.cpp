/*
 * Pins down the HTTP text helpers: number parsing, character checks for header text, the header
 * list and media type parsing. Most tests run a table or list of inputs and print the failing
 * text, so a new edge case is one more row. Refusal is part of the contract throughout: the
 * parsers return an empty optional instead of a partial or clamped result. The header list test is
 * the exception to the table style, since its steps build on one another and their order matters.
 */
#include "base/http.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using base::http::HeaderMap;
using base::http::MediaType;

TEST(DecimalU32, AcceptsOnlyPlainDecimalNumbersThatFit) {
  struct Case {
    std::string text;
    std::optional<uint32_t> want;
  };
  // One leading plus and leading zeros are accepted, so "007" gives 7. The upper bound is exact:
  // 4294967295 is 2^32 - 1 and parses, while 4294967296 is refused rather than wrapped to 0. "-0"
  // is refused for its sign although its value would fit, and the full-width digit because only
  // ASCII digits count.
  const Case cases[] = {
      {"0", 0u},
      {"17", 17u},
      {"+17", 17u},
      {"007", 7u},
      {"4294967295", 4294967295u},
      {"+4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"1 ", std::nullopt},
      {" 1", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
      {"++1", std::nullopt},
      {"1e3", std::nullopt},
      {"１", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(base::http::parse_decimal_u32(c.text), c.want) << c.text;
}

TEST(VisibleAscii, AllowsTabAndPrintableAsciiOnly) {
  EXPECT_TRUE(base::http::is_visible_ascii(""));
  EXPECT_TRUE(base::http::is_visible_ascii("a b\t~!"));
  EXPECT_FALSE(base::http::is_visible_ascii("a\nb"));
  // The explicit length keeps the NUL in the string; built from the bare literal it would end at
  // "a" and pass the check.
  EXPECT_FALSE(base::http::is_visible_ascii(std::string("a\0b", 3)));
  EXPECT_FALSE(base::http::is_visible_ascii("\x7f"));
  EXPECT_FALSE(base::http::is_visible_ascii("caf\xc3\xa9"));
}

TEST(HeaderValidity, NamesAreTokensAndValuesHaveNoControlCharacters) {
  EXPECT_TRUE(base::http::is_valid_header_name("Shell-Channel-Id"));
  // Every punctuation mark a header name may hold; the delimiters in the list below, such as the
  // colon, slash and parentheses, are refused.
  EXPECT_TRUE(base::http::is_valid_header_name("x!#$%&'*+.^_`|~9"));
  for (std::string bad : {"", "a b", "a:b", "a\nb", "caf\xc3\xa9", "(x)", "a/b"})
    EXPECT_FALSE(base::http::is_valid_header_name(bad)) << bad;

  EXPECT_TRUE(base::http::is_valid_header_value(""));
  EXPECT_TRUE(base::http::is_valid_header_value(" padded\tvalue "));
  // Values are looser than is_visible_ascii, which refuses these same two bytes: here bytes above
  // 0x7F pass and only control characters other than tab fail.
  EXPECT_TRUE(base::http::is_valid_header_value("caf\xc3\xa9"));  // obs-text
  for (std::string bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3),
                          std::string("a\x7f"), std::string("\x01")})
    EXPECT_FALSE(base::http::is_valid_header_value(bad));
}

TEST(HeaderMap, LooksUpCaseInsensitivelyAndKeepsOrderAndCase) {
  HeaderMap headers;
  headers.append("Content-Type", "a");
  headers.append("Origin", "o");
  headers.append("content-type", "b");
  EXPECT_EQ(headers.get("CONTENT-TYPE"), "a");  // first value wins
  EXPECT_FALSE(headers.get("Shell-Callback").has_value());

  // Setting an existing name overwrites its first entry in place, keeps the spelling stored there
  // and drops later duplicates, so three entries become two.
  headers.set("CONTENT-type", "c");
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers.entries()[0], (HeaderMap::Entry{"Content-Type", "c"}));
  EXPECT_EQ(headers.entries()[1], (HeaderMap::Entry{"Origin", "o"}));

  // An absent name goes to the end, making three entries; removing "origin" then brings the size
  // back to two.
  headers.set("New", "n");
  EXPECT_EQ(headers.entries().back(), (HeaderMap::Entry{"New", "n"}));
  headers.remove("origin");
  EXPECT_FALSE(headers.contains("Origin"));
  EXPECT_EQ(headers.size(), 2u);
}

TEST(MediaType, ParsesTypeSubtypeSuffixAndParameters) {
  struct Case {
    std::string text;
    std::string type, subtype, suffix;
    std::vector<std::pair<std::string, std::string>> params;
  };
  // Type, subtype, suffix and parameter names come out lower-cased, but parameter values keep
  // their case. In the quoted row the semicolon belongs to the value and the backslashes are
  // dropped, giving a "b";c before q starts a second parameter. A trailing semicolon adds no
  // parameter.
  const Case cases[] = {
      {"application/json", "application", "json", "", {}},
      {"Application/JSON", "application", "json", "", {}},
      {"  text/plain  ", "text", "plain", "", {}},
      {"image/svg+xml", "image", "svg", "xml", {}},
      {"application/vnd.api+JSON", "application", "vnd.api", "json", {}},
      {"text/plain; charset=UTF-8", "text", "plain", "", {{"charset", "UTF-8"}}},
      {"text/plain;Charset=\"a \\\"b\\\";c\";q=1",
       "text",
       "plain",
       "",
       {{"charset", "a \"b\";c"}, {"q", "1"}}},
      {"text/plain;", "text", "plain", "", {}},
      {"*/*", "*", "*", "", {}},
      {"text/*", "text", "*", "", {}},
  };
  for (const Case& c : cases) {
    auto parsed = MediaType::parse(c.text);
    // Must be an ASSERT, because the lines below dereference the result.
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->type, c.type) << c.text;
    EXPECT_EQ(parsed->subtype, c.subtype) << c.text;
    EXPECT_EQ(parsed->suffix, c.suffix) << c.text;
    EXPECT_EQ(parsed->params, c.params) << c.text;
  }
  EXPECT_TRUE(MediaType::parse("*/*")->is_any());
  EXPECT_FALSE(MediaType::parse("text/*")->is_any());
  // The essence includes the suffix but leaves out the parameters.
  EXPECT_EQ(MediaType::parse("Image/SVG+XML; a=b")->essence(), "image/svg+xml");
  // The space in the value forces the quotes back on when it is written out.
  EXPECT_EQ(MediaType::parse("text/plain;charset=\"a b\"")->to_string(),
            "text/plain; charset=\"a b\"");
}

TEST(MediaType, RejectsWhatIsNotAMediaType) {
  for (std::string bad : {"",
                          "json",
                          "application",
                          "application/",
                          "/json",
                          "application/json/x",
                          "a b/c",
                          "a/b c",
                          "text/plain;charset",
                          "text/plain;=x",
                          "text/plain;charset=\"open",
                          "text/plain;x=a b",
                          "text/plain x",
                          "*/json",
                          "te*t/plain",
                          "image/+xml",
                          "image/svg+",
                          "a/b;c=\x01",
                          "caf\xc3\xa9/x",
                          "text/plain,application/json"})
    EXPECT_FALSE(MediaType::parse(bad).has_value()) << bad;
}

}  // namespace
