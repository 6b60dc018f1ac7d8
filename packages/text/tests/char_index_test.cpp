// Character positions by number, checked against a plain walk with decode()
// on texts that take every path of the index: ASCII and two-byte blocks,
// three- and four-byte characters, malformed bytes, a lead byte ending a
// 16-byte block, and texts shorter than a block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvek/text/char_index.h"
#include "orvek/text/text.h"

namespace t = orvek::text;

namespace {

std::vector<std::size_t> reference_positions(std::string_view text) {
  std::vector<std::size_t> out;
  for (std::size_t pos = 0; pos < text.size(); pos += t::decode(text, pos).length) out.push_back(pos);
  out.push_back(text.size());
  return out;
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(CharIndex, EveryPositionMatchesAPlainWalk) {
  const std::vector<std::string> texts = {
      "",
      "short",
      repeat("plain ascii text ", 20),
      repeat("رقم الهوية ", 30),
      repeat("a", 15) + "\xD8\xB1" + repeat("ب", 40),  // a lead byte last in a block
      repeat("a", 15) + "\xD8" + repeat("b", 20),      // a lone lead byte last in a block
      repeat("中文 😀 ", 25),
      repeat("ok \xFF\xC3 \xE2\x82 x", 12),  // malformed bytes and cut sequences
      repeat("ب", 40) + "\xD8",              // a lone lead byte at the end
  };
  for (const auto& text : texts) {
    const auto want = reference_positions(text);
    // In order, backwards, and from a fresh index per look-up.
    t::CharIndex forward(text);
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(forward.at(i), want[i]) << text << " #" << i;
    EXPECT_EQ(forward.at(want.size()), std::nullopt) << text;
    t::CharIndex backward(text);
    for (std::size_t i = want.size(); i-- > 0;) EXPECT_EQ(backward.at(i), want[i]) << text << " #" << i;
    for (std::size_t i = 0; i < want.size(); i += 7) EXPECT_EQ(t::CharIndex(text).at(i), want[i]) << text << " #" << i;
  }
}

TEST(CharIndex, ResetStartsOverOnAnotherText) {
  const std::string arabic = repeat("ب", 40);  // the index holds a view: the text must outlive it
  t::CharIndex chars(arabic);
  EXPECT_EQ(chars.at(40), 80u);
  chars.reset("abc");
  EXPECT_EQ(chars.at(3), 3u);
  EXPECT_EQ(chars.at(4), std::nullopt);
}

}  // namespace
