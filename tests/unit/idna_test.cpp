// The international-domain step of the URL host parser (base/idna.h), measured against Unicode's
// own conformance data, plus the behaviours the URL parser relies on that the data does not cover
// (its settings: no STD3 rules, no hyphen or DNS length checks).
#include "base/idna.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace base {
namespace {

const std::string kDataDir = SHELL_TESTDATA_DIR "/idna/";

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string trim(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The data's escapes (\uXXXX and \x{X...}) to UTF-8; the code points go to `code_points`.
std::string unescape(const std::string& s, std::vector<char32_t>& code_points) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t hex_start = 0, hex_end = 0, next = 0;
    if (s.compare(i, 2, "\\u") == 0 && i + 6 <= s.size()) {
      hex_start = i + 2;
      hex_end = next = i + 6;
    } else if (s.compare(i, 3, "\\x{") == 0 && s.find('}', i) != std::string::npos) {
      hex_start = i + 3;
      hex_end = s.find('}', i);
      next = hex_end + 1;
    }
    if (next != 0) {
      const auto c =
          static_cast<char32_t>(std::stoul(s.substr(hex_start, hex_end - hex_start), nullptr, 16));
      out += utf8(c);
      code_points.push_back(c);
      i = next;
      continue;
    }
    const auto lead = static_cast<unsigned char>(s[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k)
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    code_points.push_back(c);
    out += s.substr(i, length);
    i += length;
  }
  return out;
}

// The Unicode version that assigned each code point (DerivedAge.txt), as "major.minor".
std::map<char32_t, std::pair<char32_t, std::string>> load_ages() {
  std::map<char32_t, std::pair<char32_t, std::string>> ages;  // first -> (last, version)
  std::ifstream file(kDataDir + "DerivedAge.txt");
  std::string line;
  while (std::getline(file, line)) {
    line = trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const std::string range = trim(line.substr(0, line.find(';')));
    const std::string version = trim(line.substr(line.find(';') + 1));
    const size_t dots = range.find("..");
    const auto first = static_cast<char32_t>(std::stoul(range.substr(0, dots), nullptr, 16));
    const auto last = dots == std::string::npos
                          ? first
                          : static_cast<char32_t>(std::stoul(range.substr(dots + 2), nullptr, 16));
    ages[first] = {last, version};
  }
  return ages;
}

// Our tables are Unicode 15.0 (third_party/unicode), the conformance data is the 13.0 release: a
// case that holds a code point assigned after 13.0 expects it to be disallowed, and is skipped.
bool assigned_after_13(const std::map<char32_t, std::pair<char32_t, std::string>>& ages,
                       const std::vector<char32_t>& code_points) {
  for (char32_t c : code_points) {
    auto it = ages.upper_bound(c);
    if (it == ages.begin()) continue;
    --it;
    if (c > it->second.first) continue;
    if (std::stoi(it->second.second) > 13) return true;  // "14.0", "15.0"; 13.0 had no 13.1
  }
  return false;
}

// IdnaTestV2.txt, the nontransitional ToASCII column. The data is written for the strictest
// settings; our settings (hyphens and DNS lengths unchecked) make some of its errors none, and its
// STD3 rules are on as the data assumes.
TEST(IdnaConformance, UnicodeIdnaTestDataAgrees) {
  std::ifstream file(kDataDir + "IdnaTestV2.txt");
  ASSERT_TRUE(file) << "cannot read " << kDataDir << "IdnaTestV2.txt";
  const auto ages = load_ages();
  ASSERT_GT(ages.size(), 1000u) << "cannot read " << kDataDir << "DerivedAge.txt";
  // V2, V3: hyphens; A4_1, A4_2: DNS lengths; X4_2: an empty label, which only the DNS length
  // check refuses. (The data's header also lists P4 under the DNS lengths, but its P4 cases are
  // Punycode labels that do not decode, which are refused whatever the settings.)
  const std::set<std::string> ignored = {"V2", "V3", "A4_1", "A4_2", "X4_2"};
  // Two cases of this release expect V6 (a code point that is not valid) where every code point is
  // valid in the same release's mapping table (U+3A1B, U+18C4E, U+0037, U+0D01, with an empty
  // label between): a fault of the data, which the engine's own library does not follow either.
  const std::set<std::string> faulty = {
      "\xE3\xA8\x9B\xF0\x98\xB1\x8E.\xE3\x80\x82"
      "7\xE0\xB4\x81",
      "xn--mbm8237g..xn--7-7hf"};

  int total = 0, run = 0, agree = 0, accepted = 0;
  std::string line;
  while (std::getline(file, line)) {
    line = line.substr(0, line.find('#'));
    if (trim(line).empty()) continue;
    std::vector<std::string> columns;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, ';');) columns.push_back(trim(field));
    columns.resize(7);
    ++total;
    std::vector<char32_t> code_points;
    const std::string source = unescape(columns[0], code_points);
    const std::string to_unicode = columns[1].empty() ? source : unescape(columns[1], code_points);
    const std::string expected =
        columns[3].empty() ? to_unicode : unescape(columns[3], code_points);
    const std::string status = columns[4].empty() ? columns[2] : columns[4];
    if (assigned_after_13(ages, code_points) || faulty.count(source)) continue;
    ++run;

    bool expect_error = false;
    std::istringstream codes(status.size() >= 2 ? status.substr(1, status.size() - 2) : "");
    for (std::string code; codes >> code;) {
      if (!code.empty() && code.back() == ',') code.pop_back();
      if (!ignored.count(code)) expect_error = true;
    }
    const auto ours = idna::to_ascii(source, /*std3_rules=*/true);
    bool ok = expect_error ? !ours : ours == expected;
    // The STD3 rules only ever refuse more, so what they accept the URL settings give alike.
    if (ours && idna::to_ascii(source) != ours) ok = false;
    if (ok) {
      ++agree;
      accepted += ours ? 1 : 0;
      continue;
    }
    ADD_FAILURE() << "source " << columns[0] << " status " << status << "\n  expected "
                  << (expect_error ? "an error" : expected) << "\n  got "
                  << (ours ? *ours : "an error");
  }
  std::printf(
      "%d of %d cases run agree (%d accepted); %d of %d skipped: code points newer than the "
      "data, or a fault of the data\n",
      agree, run, accepted, total - run, total);
  EXPECT_GT(run, 6000);  // the data was read in full
  EXPECT_EQ(agree, run);
}

// What the URL parser's settings change, and the rules the conformance data shows only with the
// strict settings.
TEST(Idna, UrlSettings) {
  struct Case {
    const char* input;
    const char* ascii;  // nullptr: refused
  };
  const Case cases[] = {
      // Mapping, ignored code points, the other full stops, NFC (also of Hangul jamo).
      {"e\xCC\x81.Example", "xn--9ca.example"},
      {"\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", "xn--p39a"},
      {"a\xC2\xAD"
       "b\xC3\xA9",
       "xn--ab-cja"},
      {"\xC3\xA9\xEF\xBC\x8E"
       "a\xE3\x80\x82"
       "b",
       "xn--9ca.a.b"},
      // Non-transitional: the deviations stay.
      {"fa\xC3\x9F.de", "xn--fa-hia.de"},
      {"\xCF\x82", "xn--3xa"},
      // Without the STD3 rules, any ASCII and the STD3 statuses pass; hyphens and empty labels
      // are not checked.
      {"\xC3\xA9_x", "xn--_x-9ia"},
      {"\xE2\x91\xB4", "(1)"},
      {"a\xE2\x89\xA0"
       "b",
       "xn--ab-miv"},
      {"\xC3\xA9\xEF\xB9\xA3", "xn----9fa"},
      {"\xC3\xA9..a.", "xn--9ca..a."},
      {"\xC3\xA9.-a-.ab--c", "xn--9ca.-a-.ab--c"},
      // Joiners: after a virama, or a non-joiner between joining letters.
      {"\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D", "xn--11b6iy14e"},
      {"\xE0\xA4\x95\xE2\x80\x8D", nullptr},
      {"\xD8\xA8\xE2\x80\x8C\xD8\xA8", "xn--ngba799q"},
      {"\xD8\xA8\xE2\x80\x8C", nullptr},
      // Once a label is right-to-left, every label meets the Bidi rule.
      {"\xD7\x90.a1", "xn--4db.a1"},
      {"\xD7\x90.1a", nullptr},
      {"\xD7\x90\xD9\xA1", "xn--4db40a"},
      {"\xD7\x90"
       "1\xD9\xA1",
       nullptr},
      // A label may not start with a combining mark; disallowed code points refuse the domain.
      {"\xCC\x81"
       "a",
       nullptr},
      {"\xEF\xBF\xBD", nullptr},
      {"\xC3\xA9\xFF", nullptr},
      // Punycode labels: kept as they are (lower-cased) when they decode to a label the mapping
      // would make itself; refused when they do not decode, decode to plain ASCII or to nothing,
      // or to a code point that is mapped, disallowed or not in NFC.
      {"\xC3\xA9.XN--9CA.xn--ls8h", "xn--9ca.xn--9ca.xn--ls8h"},
      {"\xC3\xA9.xn--e-u0a", "xn--9ca.xn--e-u0a"},
      {"\xC3\xA9.xn--ab-", nullptr},
      {"\xC3\xA9.xn--", nullptr},
      {"\xC3\xA9.xn--a", nullptr},
      {"\xC3\xA9.xn--zzzzzzzzzzzzzzzzzzzzzzzzzzzzz", nullptr},
      {"xn--9ca\xC3\xA9", nullptr},
      {"\xC3\xA9.xn--e-xbb", nullptr},  // e followed by U+0301: not in NFC
      {"\xC3\xA9.xn--dca", nullptr},    // U+00C9, an upper-case letter: mapped
  };
  for (const auto& c : cases) {
    const auto ours = idna::to_ascii(c.input);
    if (c.ascii == nullptr) {
      EXPECT_FALSE(ours) << c.input << " -> " << *ours;
    } else {
      EXPECT_EQ(ours, std::optional<std::string>(c.ascii)) << c.input;
    }
  }
}

TEST(Idna, LabelsOfMoreThanAThousandCodePointsAreRefused) {
  std::string label;
  for (int i = 0; i < 1000; ++i) label += "\xC3\xA9";
  const auto longest = idna::to_ascii(label);
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->substr(0, 8), "xn--9caa");
  EXPECT_TRUE(idna::to_ascii("a." + label));
  EXPECT_FALSE(idna::to_ascii(label + "\xC3\xA9"));
  EXPECT_FALSE(idna::to_ascii(label + "a"));
}

// RFC 3492, section 7.1, and the decoder's refusals.
TEST(Idna, Punycode) {
  struct Case {
    std::u32string unicode;
    const char* punycode;
  };
  const Case cases[] = {
      {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628"
       U"\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},
      {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {U"\u043F\u043E\u0447\u0435\u043C\u0443\u0436\u0435\u043E\u043D\u0438\u043D\u0435\u0433"
       U"\u043E\u0432\u043E\u0440\u044F\u0442\u043F\u043E\u0440\u0443\u0441\u0441\u043A\u0438",
       "b1abfaaepdrnnbgefbadotcwatmq2g4l"},
      {U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
      {U"-> $1.00 <-", "-> $1.00 <--"},
      {U"\U0001F600", "e28h"},
      {U"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(idna::punycode_encode(c.unicode), std::optional<std::string>(c.punycode))
        << c.punycode;
    EXPECT_EQ(idna::punycode_decode(c.punycode), c.unicode) << c.punycode;
  }
  EXPECT_EQ(idna::punycode_decode("B1ABFAAEPDRNNBGEFBADOTCWATMQ2G4L"), cases[2].unicode);
  for (const char* bad : {
           "z",             // a digit that needs another after it
           "-a",            // a leading delimiter starts the digits
           "a-\xC3\xA9",    // not ASCII
           "a-!",           // not a digit
           "99999999999a",  // the delta overflows
           "99999a",        // past U+10FFFF
           "ib9b",          // a surrogate (U+D800)
       }) {
    EXPECT_FALSE(idna::punycode_decode(bad)) << bad;
  }
  EXPECT_FALSE(idna::punycode_encode(std::u32string(1, char32_t{0xD800})));
  EXPECT_FALSE(idna::punycode_encode(std::u32string(1, char32_t{0x110000})));
}

}  // namespace
}  // namespace base
