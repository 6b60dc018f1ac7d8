// White_Space trimming, word classes, case mappings and counting, as the text
// actions of zorvin (chunking, fusion, masking) use them.
#include <orvek/text/text.h>

#include <gtest/gtest.h>

namespace tu = orvek::text;

TEST(UnicodeText, TrimRemovesEveryWhiteSpaceCharacter) {
  EXPECT_EQ(tu::trim("\u00A0\u2003 \t\nعلي\u3000\u2029"), "علي");
  EXPECT_EQ(tu::trim("\u200Bx\u200B"), "\u200Bx\u200B");  // zero width space is not White_Space
  EXPECT_EQ(tu::trim(" \u0085 "), "");
  EXPECT_EQ(tu::trim(""), "");
  // A stray byte is kept as text, never read past.
  EXPECT_EQ(tu::trim(std::string_view(" \xD8", 2)), std::string_view("\xD8", 1));
  EXPECT_EQ(tu::trim(std::string_view("\x80 ", 2)), std::string_view("\x80", 1));
}

TEST(UnicodeText, WordClassesCoverLettersMarksDigitsAndConnectors) {
  for (std::int32_t c : std::initializer_list<std::int32_t>{'a', 'Z', '_', '7', 0x0645, 0x064E /* fatha */,
                                                            0x0651 /* shadda */, 0x0663 /* ٣ */, 0x203F})
    EXPECT_TRUE(tu::is_word_char(c)) << c;
  for (std::int32_t c : std::initializer_list<std::int32_t>{' ', '-', ':', 0x061F, 0x060C /* ، */, 0x00A0, -1})
    EXPECT_FALSE(tu::is_word_char(c)) << c;
  EXPECT_TRUE(tu::is_word_char(0x20000));  // CJK Extension B, outside the BMP table
}

TEST(UnicodeText, FullCaseMappings) {
  EXPECT_EQ(tu::to_lower("Gliner REGEX"), "gliner regex");
  EXPECT_EQ(tu::to_upper("straße"), "STRASSE");
  EXPECT_EQ(tu::to_lower("ΣΑΣ"), "σας");  // final sigma
  EXPECT_EQ(tu::to_upper("شخص"), "شخص");
}

TEST(UnicodeText, CharCountAndDecoding) {
  EXPECT_EQ(tu::char_count("رقم 5"), 5u);
  EXPECT_EQ(tu::char_count("😀a"), 2u);
  EXPECT_EQ(tu::char_count(std::string_view("\xE0\x80\x80", 3)), 3u);  // overlong: three stray bytes
}
