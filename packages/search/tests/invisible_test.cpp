// The invisible characters, by code point and as UTF-8 bytes.
#include "orvek/search/invisible.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvek/text/text.h>

using orvek::search::invisible_at;
using orvek::search::is_invisible;

TEST(Invisible, TheBytesAgreeWithTheCodePoints) {
  // Every character of the BMP whose UTF-8 form starts with a lead byte the
  // byte reader looks at: the reader and the code-point test agree.
  for (char32_t c = 0x80; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string s;
    orvek::text::append(s, c);
    s += "x";
    const std::size_t want = is_invisible(c) ? s.size() - 1 : 0;
    ASSERT_EQ(invisible_at(s, 0), want) << std::hex << static_cast<unsigned>(c);
  }
  // Cut short at the end of the text: nothing.
  EXPECT_EQ(invisible_at("\xE2\x80", 0), 0u);
  EXPECT_EQ(invisible_at("\xD9", 0), 0u);
  EXPECT_EQ(invisible_at("\xE1\xA0", 0), 0u);
  EXPECT_EQ(orvek::search::without_invisible("\u200F055\u00AD1\u0640\u2067x\u034Fy\u180Ez\u2060!"), "0551xyz!");
  EXPECT_EQ(orvek::search::without_invisible("055\uFEFF123\u2063"
                                             "4567"),
            "0551234567");
  EXPECT_EQ(invisible_at("\xEF\xBB", 0), 0u);
}

TEST(Invisible, TheListIsTheCharactersNoReaderSees) {
  // Soft hyphen, CGJ, Arabic letter mark, tatweel, Mongolian vowel
  // separator, zero-width and direction marks, embeddings and overrides,
  // word joiner and invisible operators, isolates, and the byte-order mark;
  // no white space, no letter mark or control that shows or moves text.
  std::vector<char32_t> want{0x00AD, 0x034F, 0x061C, 0x0640, 0x180E};
  for (char32_t c = 0x200B; c <= 0x200F; ++c) want.push_back(c);
  for (char32_t c = 0x202A; c <= 0x202E; ++c) want.push_back(c);
  for (char32_t c = 0x2060; c <= 0x2064; ++c) want.push_back(c);
  for (char32_t c = 0x2066; c <= 0x2069; ++c) want.push_back(c);
  want.push_back(0xFEFF);
  std::vector<char32_t> got;
  for (char32_t c = 0; c < 0x110000; ++c) {
    if (is_invisible(c)) got.push_back(c);
  }
  EXPECT_EQ(got, want);
}
