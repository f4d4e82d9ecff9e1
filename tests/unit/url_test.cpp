// base::Url measured against the web-platform-tests URL data, plus what the shell itself relies
// on: origins, default ports, opaque paths and relative resolution.
#include "base/url.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"

namespace base {
namespace {

// Runs the URL parser over a large table of conformance cases and then over small hand-written
// tables. In the conformance run, the JSON data is loaded, every object entry is parsed and
// compared field by field, and the differences come back as text, where an empty list means
// agreement. The remaining tests share no state: they parse literals, alone or against a base, and
// check the getters and the serialized href. A failed parse is an empty optional, so the table
// loops assert on the result before dereferencing it.
bool is_ascii(const std::string& s) {
  for (char c : s) {
    // Plain char may be signed, in which case bytes from 0x80 up would be negative and never pass
    // this comparison without the cast.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// A missing file gives a null value and malformed JSON gives a discarded one. Neither is an array,
// so the caller needs only one is_array check.
Json load_wpt_data() {
  std::ifstream file(SHELL_TESTDATA_DIR "/wpt-url/urltestdata.json");
  if (!file) return Json();
  return Json::parse(file, nullptr, /*allow_exceptions=*/false);
}

// Compares one data case with our parse; returns the differences, empty when the case agrees.
std::vector<std::string> compare_case(const Json& test) {
  const std::string input = test["input"].get<std::string>();
  const bool expect_failure = test.value("failure", false);
  std::optional<Url> url;
  if (test["base"].is_null()) {
    url = Url::parse(input);
  } else {
    url = Url::parse(input, test["base"].get<std::string>());
  }
  std::vector<std::string> diffs;
  if (expect_failure || !url) {
    // At least one side failed here, so the two flags are equal only when failure was both
    // expected and seen, which is agreement. In the mismatch branch, an expected failure implies
    // that url holds a value, so reading its href is valid.
    if (expect_failure != !url) {
      diffs.push_back(expect_failure ? "parsed as " + url->href() + ", expected failure"
                                     : "failed, expected " + test["href"].get<std::string>());
    }
    return diffs;
  }
  const std::string port = url->port() ? std::to_string(*url->port()) : "";
  // The data's host field includes the port while host() does not, so it is rebuilt here: "h" with
  // port 8443 becomes "h:8443", and without a port it stays "h".
  const std::string host = std::string(url->host()) + (port.empty() ? "" : ":" + port);
  const std::pair<const char*, std::string> fields[] = {
      {"href", url->href()},
      {"protocol", url->protocol()},
      {"username", std::string(url->username())},
      {"password", std::string(url->password())},
      {"host", host},
      {"hostname", std::string(url->host())},
      {"port", port},
      {"pathname", std::string(url->pathname())},
      {"search", std::string(url->search())},
      {"hash", std::string(url->hash())},
      {"origin", url->origin()},
  };
  for (const auto& [name, ours] : fields) {
    if (!test.contains(name)) continue;  // origin is given only for some cases
    const std::string expected = test[name].get<std::string>();
    if (ours != expected) diffs.push_back(std::string(name) + ": " + ours + " != " + expected);
  }
  return diffs;
}

// Every case must agree: the ASCII ones cover the parser itself, the others also the mapping of
// non-ASCII domains (UTS #46, base/idna.h).
TEST(UrlConformance, WebPlatformTestsDataAgrees) {
  const Json data = load_wpt_data();
  ASSERT_TRUE(data.is_array()) << "cannot read " SHELL_TESTDATA_DIR "/wpt-url/urltestdata.json";

  int total = 0, agree = 0, ascii_total = 0, ascii_agree = 0;
  for (const Json& test : data) {
    if (!test.is_object()) continue;  // comments
    const std::string input = test["input"].get<std::string>();
    // The base counts as well, since a non-ASCII base can bring domain mapping into the result
    // even when the input is plain ASCII.
    const bool ascii =
        is_ascii(input) && (test["base"].is_null() || is_ascii(test["base"].get<std::string>()));
    const auto diffs = compare_case(test);
    ++total;
    ascii_total += ascii ? 1 : 0;
    if (diffs.empty()) {
      ++agree;
      ascii_agree += ascii ? 1 : 0;
      continue;
    }
    std::ostringstream message;
    message << "input " << Json(input).dump() << " base " << test["base"].dump();
    for (const auto& d : diffs) message << "\n  " << d;
    // This failure is non-fatal, so one run reports every disagreeing case along with all its
    // differing fields.
    ADD_FAILURE() << message.str();
  }
  std::printf("%d of %d cases agree (ASCII input and base: %d of %d)\n", agree, total, ascii_agree,
              ascii_total);
  // Without a lower bound, an empty array would pass, because zero agreeing out of zero satisfies
  // the check below.
  EXPECT_GT(ascii_total, 800);  // the data set was read in full
  EXPECT_EQ(agree, total);
}

TEST(Url, DefaultPortIsElided) {
  struct Case {
    const char* input;
    std::optional<uint16_t> port;
    const char* href;
  };
  // A port is dropped only when its numeric value is the scheme's own default: 0443 equals 443 for
  // https, but 80 on https stays. The foo scheme has no default, so its 443 is kept, and an empty
  // port after the colon counts as none.
  const Case cases[] = {
      {"https://a:443/", std::nullopt, "https://a/"},
      {"https://a:0443/", std::nullopt, "https://a/"},
      {"http://a:80", std::nullopt, "http://a/"},
      {"wss://a:443/", std::nullopt, "wss://a/"},
      {"https://a:80/", 80, "https://a:80/"},
      {"http://a:443/", 443, "http://a:443/"},
      {"foo://a:443/", 443, "foo://a:443/"},
      {"https://a:/", std::nullopt, "https://a/"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->port(), c.port) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
  // 65536 is one above the 16-bit maximum, and the next value would overflow even a 64-bit
  // accumulator. The last one shows that the limit is on the value, not the digit count, as
  // leading zeros are accepted.
  EXPECT_FALSE(Url::parse("https://a:65536/"));
  EXPECT_FALSE(Url::parse("https://a:99999999999999999999/"));
  EXPECT_TRUE(Url::parse("https://a:00000000000000000000065535/"));
}

TEST(Url, OpaquePathsCannotBeABase) {
  for (const char* input : {"mailto:x", "data:text/plain,x", "javascript:alert(1)"}) {
    auto url = Url::parse(input);
    ASSERT_TRUE(url) << input;
    EXPECT_TRUE(url->cannot_be_a_base()) << input;
    EXPECT_FALSE(url->has_host()) << input;
    EXPECT_EQ(url->origin(), "null") << input;
    // This passes an already parsed base by pointer, whereas other tests pass the base as text.
    EXPECT_FALSE(Url::parse("a", &*url)) << input;
  }
  // A fragment-only reference is the one relative form an opaque path accepts, since it leaves the
  // path untouched.
  EXPECT_EQ(Url::parse("#frag", "mailto:x")->href(), "mailto:x#frag");
  for (const char* input : {"https://h/", "shell://localhost/", "foo:/x", "file:///x"}) {
    EXPECT_FALSE(Url::parse(input)->cannot_be_a_base()) << input;
  }
}

TEST(Url, RelativeResolution) {
  struct Case {
    const char* input;
    const char* base;
    const char* href;
  };
  // The base's last segment is dropped unless it ends in a slash, so "a/b" gives the same result
  // against /x/ and /x/y. Surplus ".." steps stop at the root. A query-only input keeps the path,
  // and an empty input keeps path and query, but both lose the base's fragment.
  const Case cases[] = {
      {"a/b", "https://h/x/", "https://h/x/a/b"},
      {"a/b", "https://h/x/y", "https://h/x/a/b"},
      {"../c", "https://h/x/y/", "https://h/x/c"},
      {"../../../c", "https://h/x/", "https://h/c"},
      {"/abs", "https://h:8443/x/y?q#f", "https://h:8443/abs"},
      {"?q2", "https://h/x?q#f", "https://h/x?q2"},
      {"#g", "https://h/x?q#f", "https://h/x?q#g"},
      {"", "https://h/x?q#f", "https://h/x?q"},
      {"//other/p", "https://h/x", "https://other/p"},
      {"index.html", "shell://localhost", "shell://localhost/index.html"},
      {"https://abs/", "https://h/x", "https://abs/"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.input, c.base);
    ASSERT_TRUE(url) << c.input << " against " << c.base;
    EXPECT_EQ(url->href(), c.href) << c.input << " against " << c.base;
  }
  EXPECT_FALSE(Url::parse("a/b"));
  EXPECT_FALSE(Url::parse("a", "not a url"));
}

TEST(Url, OriginsAndHosts) {
  struct Case {
    const char* input;
    const char* host;
    const char* origin;
  };
  // Schemes such as shell and ipc have a host yet an opaque origin, serialized as "null". A blob
  // URL has no host and takes its origin from the URL inside it. In 0x7f.1 the first part is 127
  // and the last fills the remaining three bytes, giving 127.0.0.1.
  const Case cases[] = {
      {"https://h:8443/p", "h", "https://h:8443"},
      {"https://user:pw@H.Example:443/p?q#f", "h.example", "https://h.example"},
      {"shell://localhost/", "localhost", "null"},
      {"ipc://localhost/plugin%3Awindow%7Cinner_size", "localhost", "null"},
      {"http://[::1]:8080/", "[::1]", "http://[::1]:8080"},
      {"http://0x7f.1/", "127.0.0.1", "http://127.0.0.1"},
      {"file:///etc/hosts", "", "null"},
      {"blob:https://h:8443/uuid", "", "https://h:8443"},
      {"blob:shell://localhost/uuid", "", "null"},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->host(), c.host) << c.input;
    EXPECT_EQ(url->origin(), c.origin) << c.input;
  }
  auto shell = Url::parse("shell://localhost/");
  EXPECT_TRUE(shell->has_host());
  EXPECT_EQ(shell->scheme(), "shell");
  EXPECT_FALSE(shell->is_special());
  EXPECT_EQ(shell->port(), std::nullopt);
  // Hosts that a page could use to pass as another origin.
  for (const char* input : {"https://h%2fevil/", "https://h evil/", "https://[::1/", "https://h@/",
                            "https://1.2.3.256/", "http://%zz/"}) {
    // In order: an escaped slash, a space, an unclosed IPv6 bracket, credentials with no host, an
    // IPv4 part above 255, and an invalid percent escape.
    EXPECT_FALSE(Url::parse(input)) << input;
  }
}

TEST(Url, GettersOfQueryAndFragment) {
  auto url = Url::parse("https://h/p?a=1#frag");
  EXPECT_EQ(url->search(), "?a=1");
  EXPECT_EQ(url->hash(), "#frag");
  EXPECT_TRUE(url->has_query());
  // search() and hash() return an empty string for both an empty and an absent component. Only
  // has_query(), has_fragment() and the kept "?#" in href tell them apart.
  auto empty = Url::parse("https://h/p?#");
  EXPECT_EQ(empty->search(), "");
  EXPECT_EQ(empty->hash(), "");
  EXPECT_TRUE(empty->has_query());
  EXPECT_TRUE(empty->has_fragment());
  EXPECT_EQ(empty->href(), "https://h/p?#");
  auto none = Url::parse("https://h/p");
  EXPECT_FALSE(none->has_query());
  EXPECT_FALSE(none->has_fragment());
}

TEST(Url, NonAsciiInput) {
  // Non-ASCII text in the path, query and fragment is percent-encoded as UTF-8; ill-formed UTF-8
  // counts as U+FFFD, and a domain holding U+FFFD is refused.
  EXPECT_EQ(Url::parse("https://h/\xC3\xA9?\xC3\xA9#\xC3\xA9")->href(),
            "https://h/%C3%A9?%C3%A9#%C3%A9");
  EXPECT_EQ(Url::parse("https://h/\xFF")->href(), "https://h/%EF%BF%BD");
  // These three bytes would encode a surrogate, which UTF-8 forbids. Each byte is replaced
  // separately, hence three copies of %EF%BF%BD, the encoded U+FFFD.
  EXPECT_EQ(Url::parse("https://h/\xED\xA0\x80")->href(), "https://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  EXPECT_FALSE(Url::parse("https://a\xFF/"));
  // Non-ASCII domains are mapped to their ASCII form.
  EXPECT_EQ(Url::parse("https://\xE2\x98\x83.Example/")->host(), "xn--n3h.example");
}

}  // namespace
}  // namespace base
