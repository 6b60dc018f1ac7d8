// The invisible characters, by code point and as UTF-8 bytes.
#include "orvek/search/invisible.h"

#include <string>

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
}
