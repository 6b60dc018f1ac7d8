// The rules' view of a run of chunks: the chunks joined by one space, the
// characters that change nothing a reader sees left out, context on both
// sides, and every view position mapped back to a chunk and a byte.
#include <gtest/gtest.h>

#include <orvek/search/invisible.h>
#include <orvek/text/text.h>
#include "test_support.h"
#include "view.h"

namespace orvek::regex {
namespace {

using testing::chunk;

TEST(View, JoinsChunksLeavesOutInvisiblesAndMapsBack) {
  // A soft hyphen inside a number, a zero-width space at a chunk's start, a
  // tatweel in a word and a bidi mark at a chunk's end.
  const std::vector<ChunkInput> chunks{chunk("tel 055\u00AD1234567", "a"), chunk("\u200Bرقـم\u200F", "b"),
                                       chunk("tail", "c")};
  const RunView view = build_run_view(chunks, 0, 3, kContextChars);
  EXPECT_EQ(view.text(), "tel 0551234567 رقم tail");
  EXPECT_EQ(view.own_begin(), 0U);
  EXPECT_EQ(view.own_end(), view.text().size());

  const std::size_t number = view.text().find("055");
  const Place s = view.start_place(number + 3);  // the "1" after the soft hyphen
  EXPECT_EQ(s.chunk, 0U);
  EXPECT_EQ(s.byte, 9U);                       // "tel 055" and the two bytes of the soft hyphen
  const Place e = view.end_place(number + 3);  // a span ending before that "1" leaves the hyphen out
  EXPECT_EQ(e.byte, 7U);

  const std::size_t word = view.chunk_begin(1);
  EXPECT_EQ(view.start_place(word).byte, 3U);                                  // after the zero-width space
  EXPECT_EQ(view.end_place(view.chunk_end(1)).byte, 3 + 8U);                   // "رقـم" whole, the mark left out
  EXPECT_EQ(view.start_place(view.chunk_end(1)).byte, chunks[1].text.size());  // the space after "b": its end
  EXPECT_EQ(view.chunk_at(view.chunk_end(1)), 1U);
  EXPECT_EQ(view.end_place(view.chunk_begin(2)).chunk, 2U);
  EXPECT_EQ(view.end_place(view.chunk_begin(2)).byte, 0U);
}

TEST(View, ContextOfTheNeighbouringChunks) {
  // Context takes the neighbours' text up to the context size (one
  // character more), left-out characters not counted.
  std::string before(300, 'x');
  before += "\u00AD\u00AD" + std::string(10, 'y');
  const std::vector<ChunkInput> chunks{chunk(before, "a"), chunk("own", "b"), chunk("zz", "c"), chunk(before, "d")};
  const RunView view = build_run_view(chunks, 1, 2, 5);
  EXPECT_EQ(view.text(), "yyyyyy own zz xxx");
  EXPECT_EQ(view.text().substr(view.own_begin(), view.own_end() - view.own_begin()), "own ");
  EXPECT_EQ(view.start_place(0).chunk, 0U);
  EXPECT_EQ(view.start_place(0).byte, before.size() - 6);
  EXPECT_EQ(view.chunk_at(view.own_end()), 2U);

  // A run at the document's start and end has no context.
  const RunView whole = build_run_view(chunks, 0, 4, 5);
  EXPECT_EQ(whole.own_begin(), 0U);
  EXPECT_EQ(whole.own_end(), whole.text().size());
}

TEST(View, TheFastScanFindsExactlyTheSharedList) {
  // Every character of the BMP, in the sixteen-byte scan (at each place of
  // a block and across two blocks) and in the tail after it, among letters
  // and Arabic text that share its lead bytes: the scan agrees with
  // orvek::search's list, and the view leaves out exactly those characters.
  const std::string arabic = "رقم الهوية";
  for (char32_t c = 0x80; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string ch;
    orvek::text::append(ch, c);
    const bool invisible = orvek::search::is_invisible(c);
    for (const std::size_t lead : {0UL, 5UL, 15UL, 30UL}) {
      const std::string text = std::string(lead, 'a') + ch + arabic + std::string(24, 'b');
      ASSERT_EQ(free_of_invisible(text), !invisible) << std::hex << static_cast<unsigned>(c) << " at " << lead;
    }
    ASSERT_EQ(free_of_invisible(arabic + ch), !invisible) << std::hex << static_cast<unsigned>(c);
    if (invisible) {
      const std::vector<ChunkInput> chunks{chunk("055" + ch + "1234567", "a")};
      ASSERT_EQ(build_run_view(chunks, 0, 1, kContextChars).text(), "0551234567")
          << std::hex << static_cast<unsigned>(c);
    }
  }
  EXPECT_TRUE(free_of_invisible("plain text، نص عربي “quoted” – dash"));
}

}  // namespace
}  // namespace orvek::regex
