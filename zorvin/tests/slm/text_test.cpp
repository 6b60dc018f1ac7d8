// The shared text helpers as the language-model area uses them: white space,
// character counting and the streaming decoder for token pieces.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include <orvek/text/text.h>

#include <orvek/protocol/protocol.h>

TEST(SlmText, TrimAndCollapseUseUnicodeWhiteSpace) {
  EXPECT_EQ(orvek::text::trim("\u00A0 علي\n\u2003"), "علي");
  EXPECT_EQ(orvek::text::trim(" \t\n"), "");
  EXPECT_EQ(orvek::text::collapse_space("  national \u00A0\t  id  "), "national id");
  EXPECT_EQ(orvek::text::collapse_space(""), "");
}

TEST(SlmText, FirstCharsNeverCutsACharacter) {
  std::string arabic;
  for (int i = 0; i < 5000; ++i) arabic += "ب";
  const auto cut = orvek::text::first_chars(arabic, 2000);
  EXPECT_EQ(cut.size(), 4000u);
  EXPECT_EQ(orvek::text::char_count(cut), 2000u);
  EXPECT_EQ(orvek::text::first_chars("ab", 2000), "ab");
}

TEST(SlmText, StreamDecoderJoinsSplitCharactersAndReplacesBadBytes) {
  struct Case {
    std::vector<std::string> pieces;
    std::string expected;
  };
  const Case cases[] = {
      {{"\xD8", "\xB9", "x"}, "\xD8\xB9x"},                // "ع" over two pieces
      {{"\xE2\x82", "\xAC"}, "\xE2\x82\xAC"},              // "€"
      {{"\xF0\x9F", "\x98", "\x80"}, "\xF0\x9F\x98\x80"},  // four bytes over three
      {{"a\xFF", "b"},
       "a\xEF\xBF\xBD"
       "b"},  // invalid byte
      {{"\xD8", "a"},
       "\xEF\xBF\xBD"
       "a"},                                       // truncated, next byte kept
      {{"\x80"}, "\xEF\xBF\xBD"},                  // stray continuation
      {{"\xE0\x80"}, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong start
      {{"\xD8"}, ""},                              // incomplete at the end: held
  };
  for (const auto& c : cases) {
    orvek::text::Utf8StreamDecoder d;
    std::string out;
    for (const auto& p : c.pieces) out += d.feed(p);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(SlmText, UuidsAreVersion4AndFresh) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const auto id = orvek::protocol::uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 50u);
}
