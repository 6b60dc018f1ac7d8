// The text library: the malformed-byte policy on a table of sequences, white
// space and word classes checked against ICU over every code point, trimming,
// counting, prefixes, the stream decoder and case maps.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cerrno>
#include <string>
#include <vector>

#include "orvek/text/text.h"

namespace t = orvek::text;

namespace {

const std::string R(t::kReplacementUtf8);

// Decodes the whole text into (code point, length, valid) steps.
struct Step {
  char32_t cp;
  std::uint32_t len;
  bool valid;
  bool operator==(const Step&) const = default;
};
std::vector<Step> steps(std::string_view s) {
  std::vector<Step> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto d = t::decode(s, i);
    out.push_back({d.code_point, d.length, d.valid});
    i += d.length;
  }
  return out;
}

}  // namespace

TEST(Text, MalformedSequencesFollowOnePolicy) {
  struct Case {
    std::string bytes;
    std::vector<Step> decoded;
    std::string repaired;
  };
  constexpr char32_t F = t::kReplacementChar;
  const Case cases[] = {
      {"a", {{'a', 1, true}}, "a"},
      {"\xC2\x80", {{0x80, 2, true}}, "\xC2\x80"},
      {"\xEF\xBF\xBF", {{0xFFFF, 3, true}}, "\xEF\xBF\xBF"},
      {"\xF4\x8F\xBF\xBF", {{0x10FFFF, 4, true}}, "\xF4\x8F\xBF\xBF"},
      {"\x80", {{F, 1, false}}, R},                                                // stray continuation
      {"\xC0\xAF", {{F, 1, false}, {F, 1, false}}, R + R},                         // C0 never begins a sequence
      {"\xC1\xBF", {{F, 1, false}, {F, 1, false}}, R + R},                         // nor C1
      {"\xE0\x80\x80", {{F, 1, false}, {F, 1, false}, {F, 1, false}}, R + R + R},  // overlong
      {"\xED\xA0\x80", {{F, 1, false}, {F, 1, false}, {F, 1, false}}, R + R + R},  // surrogate
      {"\xF4\x90\x80\x80", {{F, 1, false}, {F, 1, false}, {F, 1, false}, {F, 1, false}}, R + R + R + R},
      {"\xF5", {{F, 1, false}}, R},
      {"\xFF", {{F, 1, false}}, R},
      {"\xE2\x82", {{F, 2, false}}, R},  // cut short at the end: one subpart
      {"\xE2\x82x", {{F, 2, false}, {'x', 1, true}}, R + "x"},
      {"\xF0\x9F\x98", {{F, 3, false}}, R},
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", {{F, 3, false}, {0x1F600, 4, true}}, R + "\xF0\x9F\x98\x80"},
      {"\xD8\xD8\xB9", {{F, 1, false}, {0x0639, 2, true}}, R + "\xD8\xB9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(steps(c.bytes), c.decoded);
    EXPECT_EQ(t::to_valid_utf8(c.bytes), c.repaired);
    EXPECT_EQ(t::is_valid_utf8(c.bytes), c.bytes == c.repaired);
    EXPECT_EQ(t::char_count(c.bytes), c.decoded.size());
    EXPECT_TRUE(t::is_valid_utf8(t::to_valid_utf8(c.bytes)));
    // The stream decoder agrees with the whole-text repair however the text is cut.
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      t::Utf8StreamDecoder d;
      std::string out = d.feed(c.bytes.substr(0, cut));
      out += d.feed(c.bytes.substr(cut));
      out += d.feed("!");  // flushes a cut-short tail the way a following byte would
      EXPECT_EQ(out, c.repaired + "!") << "cut at " << cut;
    }
  }
}

TEST(Text, ValidityFastPathSeesBadBytesAnywhere) {
  // A bad byte in every position of a long ASCII run, on both sides of the
  // eight-byte stride.
  const std::string ascii(37, 'x');
  EXPECT_TRUE(t::is_valid_utf8(ascii));
  EXPECT_TRUE(t::is_ascii(ascii));
  for (std::size_t at = 0; at < ascii.size(); ++at) {
    std::string s = ascii;
    s[at] = '\x80';
    EXPECT_FALSE(t::is_valid_utf8(s)) << at;
    EXPECT_FALSE(t::is_ascii(s)) << at;
    EXPECT_EQ(t::char_count(s), ascii.size()) << at;
  }
  EXPECT_TRUE(t::is_valid_utf8(""));
}

TEST(Text, AppendWritesScalarValuesAndReplacesTheRest) {
  struct Case {
    char32_t cp;
    std::string bytes;
  };
  const Case cases[] = {
      {0x41, "A"}, {0x7FF, "\xDF\xBF"}, {0x0639, "\xD8\xB9"}, {0xFFFD, R}, {0x1F600, "\xF0\x9F\x98\x80"},
      {0xD800, R}, {0xDFFF, R},         {0x110000, R}};
  for (const auto& c : cases) {
    std::string out;
    t::append(out, c.cp);
    EXPECT_EQ(out, c.bytes) << static_cast<std::uint32_t>(c.cp);
  }
}

TEST(Text, WhiteSpaceAndWordClassesMatchIcuEverywhere) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const bool space = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
    ASSERT_EQ(t::is_white_space(c), space) << std::hex << static_cast<std::uint32_t>(c);
    ASSERT_EQ((t::char_class(c) & t::kSpace) != 0, space) << std::hex << static_cast<std::uint32_t>(c);
  }
  for (char32_t c : {U'a', U'Z', U'_', U'7', U'\u0645', U'\u064E' /* fatha */, U'\u0651' /* shadda */,
                     U'\u0663' /* ٣ */, U'\u203F', U'\U00020000' /* outside the BMP table */})
    EXPECT_TRUE(t::is_word_char(c)) << static_cast<std::uint32_t>(c);
  for (char32_t c : {U' ', U'-', U':', U'\u061F', U'\u060C' /* ، */, U'\u00A0', U'\uFFFD', char32_t{0x110000}})
    EXPECT_FALSE(t::is_word_char(c)) << static_cast<std::uint32_t>(c);
}

TEST(Text, TrimBlankAndCollapse) {
  struct Case {
    std::string in, trimmed, collapsed;
    bool blank;
  };
  const Case cases[] = {
      {"", "", "", true},
      {" \t\n\v\f\r", "", "", true},
      {"\u00A0\u2003 \t\nعلي\u3000\u2029", "علي", "علي", false},
      {" \u0085 \u1680\u205F\u202F\u2028", "", "", true},
      {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", false},  // zero width space is not White_Space
      {"  national \u00A0\t  id  ", "national \u00A0\t  id", "national id", false},
      {" \xD8", "\xD8", "\xD8", false},  // a stray byte is text, never read past
      {"\x80 ", "\x80", "\x80", false},
      {"x\xE2\x80", "x\xE2\x80", "x\xE2\x80", false},  // a cut-short space is not space
      {"\xE2\x80\x83\xE2\x80\x83", "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(t::trim(c.in), c.trimmed);
    EXPECT_EQ(t::collapse_space(c.in), c.collapsed);
    EXPECT_EQ(t::is_blank(c.in), c.blank);
  }
}

TEST(Text, BoundariesCountsAndPrefixes) {
  const std::string s = "a\xD8\xB9\xF0\x9F\x98\x80";  // a, ع, 😀
  const bool boundary[] = {true, true, false, true, false, false, false, true};
  for (std::size_t pos = 0; pos <= s.size(); ++pos) EXPECT_EQ(t::is_char_boundary(s, pos), boundary[pos]) << pos;
  EXPECT_FALSE(t::is_char_boundary(s, s.size() + 1));
  EXPECT_EQ(t::char_count(s), 3u);
  EXPECT_EQ(t::char_count("رقم 5"), 5u);
  EXPECT_EQ(t::first_chars(s, 0), "");
  EXPECT_EQ(t::first_chars(s, 2), "a\xD8\xB9");
  EXPECT_EQ(t::first_chars(s, 99), s);
  std::string arabic;
  for (int i = 0; i < 5000; ++i) arabic += "ب";
  EXPECT_EQ(t::first_chars(arabic, 2000).size(), 4000u);
}

TEST(Text, CaseMapsAreFullAndLocaleFree) {
  struct Case {
    std::string in, lower, upper;
  };
  const Case cases[] = {
      {"Gliner REGEX", "gliner regex", "GLINER REGEX"},
      {"straße", "straße", "STRASSE"},
      {"ΣΑΣ", "σας", "ΣΑΣ"},  // final sigma takes context
      {"İ", "i\u0307", "İ"},  // root locale, not Turkish
      {"NOT FOUND", "not found", "NOT FOUND"},
      {"شخص", "شخص", "شخص"},
      {"A\xFF", "a" + R, "A" + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t::to_lower(c.in), c.lower) << c.in;
    EXPECT_EQ(t::to_upper(c.in), c.upper) << c.in;
  }
  std::string out;
  for (char32_t c : {U'A', U'Σ', U'İ', U'ع'}) t::append_lower(out, c);
  EXPECT_EQ(out, "aσi\u0307ع");  // one character at a time: no final sigma
}

TEST(Text, AsciiCaseMapsTouchOnlyAsciiLettersAndOsErrorsCarryTheirNumber) {
  namespace t = orvek::text;
  EXPECT_EQ(t::ascii_lower("SHA-256 Ä İ شخص \xFF"), "sha-256 Ä İ شخص \xFF");  // multi-byte text and bad bytes kept
  EXPECT_EQ(t::ascii_lower('Z'), 'z');
  EXPECT_EQ(t::ascii_lower('['), '[');
  EXPECT_TRUE(t::ascii_iequals("Location:", "location:"));
  EXPECT_TRUE(t::ascii_iequals("", ""));
  EXPECT_FALSE(t::ascii_iequals("gguf", "ggu"));
  EXPECT_FALSE(t::ascii_iequals("Ä", "ä"));  // not an ASCII pair
  EXPECT_EQ(t::os_error_text(ENOENT), "No such file or directory (os error 2)");
}
