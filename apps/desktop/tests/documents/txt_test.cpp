// Plain-text import: character sets, byte-order marks, form-feed pages.
#include <sys/stat.h>

#include <memory>

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include "documents/txt.h"
#include "fixtures.h"

namespace orvek::documents::txt {
namespace {

using testing::ScratchDir;

// Arabic prose with a Saudi name and identifier, long enough for detection.
const std::string kArabic =
    "\xD8\xA7\xD9\x84\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xD8\xB9\xD9\x84\xD9\x8A\xD9\x83\xD9\x85 "
    "\xD9\x8A\xD8\xA7 \xD8\xA3\xD8\xAD\xD9\x85\xD8\xAF\xD8\x8C \xD8\xB1\xD9\x82\xD9\x85 "
    "\xD8\xA7\xD9\x84\xD9\x87\xD9\x88\xD9\x8A\xD8\xA9 1012345678 "
    "\xD9\x88\xD8\xA7\xD9\x84\xD8\xB9\xD9\x86\xD9\x88\xD8\xA7\xD9\x86 "
    "\xD9\x81\xD9\x8A \xD9\x85\xD8\xAF\xD9\x8A\xD9\x86\xD8\xA9 \xD8\xA7\xD9\x84\xD8\xB1\xD9\x8A\xD8\xA7\xD8\xB6 "
    "\xD8\xB4\xD8\xA7\xD8\xB1\xD8\xB9 \xD8\xA7\xD9\x84\xD9\x85\xD9\x84\xD9\x83 \xD9\x81\xD9\x87\xD8\xAF.";

// Converts UTF-8 to the named character set through ICU. The UTF-16LE and UTF-16BE names write no
// byte-order mark, so the tests put one in front where they want it.
std::string encode(const std::string& utf8, const char* charset) {
  // ICU functions return at once if the status passed in already holds a failure, so it must start
  // as U_ZERO_ERROR.
  UErrorCode status = U_ZERO_ERROR;
  // Four output bytes for each input byte, plus a few spare, is ample for the sets used here: an
  // ASCII letter grows from one byte to two in UTF-16.
  std::string out(utf8.size() * 4 + 8, '\0');
  const int32_t n = ucnv_convert(charset, "UTF-8", out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                 static_cast<int32_t>(utf8.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  // Cuts the unused zero bytes, which would otherwise land in the test file and disturb the
  // detection being tested.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Each copy ends in a newline, the last one too.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s + "\n";
  return out;
}

TEST(ExtractTxt, CharacterSetsAndMarks) {
  ScratchDir dir;
  const std::string text = repeat(kArabic, 4);
  const std::string expected = normalize_text(text);
  // Each row holds the same text in another encoding, so one expected string serves them all. The
  // rows without a mark, and the two single-byte Arabic sets, have to be recognised from their
  // content; that is why the text is repeated.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"utf8.txt", text},
      {"utf8-bom.txt", "\xEF\xBB\xBF" + text},
      {"utf16le.txt", "\xFF\xFE" + encode(text, "UTF-16LE")},
      {"utf16be.txt", "\xFE\xFF" + encode(text, "UTF-16BE")},
      {"utf16le-nobom.txt", encode(text, "UTF-16LE")},
      {"utf16be-nobom.txt", encode(text, "UTF-16BE")},
      {"cp1256.txt", encode(text, "windows-1256")},
      {"iso8859-6.txt", encode(text, "ISO-8859-6")},
  };
  for (const auto& c : cases) {
    auto pages = extract_txt(dir.write(c.name, c.bytes));
    ASSERT_TRUE(pages) << c.name << ": " << pages.error().log_text();
    ASSERT_EQ(pages->size(), 1u) << c.name;
    // Also catches a byte-order mark left in the text, because normalize_text keeps U+FEFF.
    EXPECT_EQ((*pages)[0].text, expected) << c.name;
    EXPECT_EQ((*pages)[0].source, "text");
  }
}

TEST(ExtractTxt, Utf16WithoutAMarkIsRecognisedByItsHighBytes) {
  ScratchDir dir;
  // Latin UTF-16 is well-formed UTF-8 byte for byte (NULs between letters):
  // its high bytes tell it apart. A name in each byte order, short and long.
  for (const std::string& text : {std::string("Sara Alotaibi 0501234567"), repeat("Invoice for Riyadh branch", 80)}) {
    // Both byte orders are tried: for "S" the bytes are 53 00 in little-endian and 00 53 in
    // big-endian, so the zero changes sides.
    for (const char* charset : {"UTF-16LE", "UTF-16BE"}) {
      auto pages = extract_txt(dir.write("latin.txt", encode(text, charset)));
      ASSERT_TRUE(pages) << charset;
      EXPECT_EQ((*pages)[0].text, normalize_text(text)) << charset;
    }
  }
  // Not UTF-16: odd length, an unpaired surrogate, or zero bytes everywhere.
  const std::string le = encode("Name Sara", "UTF-16LE");
  // An empty text means that only the check against "Name Sara" applies. In the odd row, 18 bytes
  // plus "x" make 19; read byte by byte, the zeros are dropped as controls and "Name Sarax"
  // remains. The surrogate row needs an explicit length of 2 because its literal begins with a
  // NUL; 00 DC is U+DC00, a low surrogate with no partner.
  struct NotUtf16 {
    const char* name;
    std::string bytes;
    std::string text;
  } others[] = {
      {"odd.txt", le + "x", normalize_text(le + "x")},
      {"surrogate.txt", le + std::string("\x00\xDC", 2), ""},
      {"zeros.txt", std::string(64, '\0') + "ab", "ab"},
  };
  for (const auto& c : others) {
    auto pages = extract_txt(dir.write(c.name, c.bytes));
    ASSERT_TRUE(pages) << c.name;
    EXPECT_NE((*pages)[0].text, "Name Sara") << c.name;
    if (!c.text.empty()) {
      EXPECT_EQ((*pages)[0].text, c.text) << c.name;
    }
  }
}

TEST(ExtractTxt, MarkOverridesTheGuessAndBadBytesBecomeReplacement) {
  ScratchDir dir;
  // ASCII text written as UTF-16LE: the mark decides, not a guess.
  auto pages = extract_txt(dir.write("le.txt", "\xFF\xFE" + encode("hello world\r\n\r\nbye", "UTF-16LE")));
  ASSERT_TRUE(pages);
  EXPECT_EQ((*pages)[0].text, "hello world\nbye");
  // One invalid byte must not push the whole file into another character set: the valid UTF-8 on
  // both sides keeps its letters, and only FF turns into U+FFFD.
  auto bad = extract_txt(dir.write("bad.txt", "caf\xC3\xA9 and \xFF here, caf\xC3\xA9 again"));
  ASSERT_TRUE(bad);
  EXPECT_EQ((*bad)[0].text, "caf\xC3\xA9 and \xEF\xBF\xBD here, caf\xC3\xA9 again");
}

TEST(ExtractTxt, FormFeedsNumberPagesByPosition) {
  ScratchDir dir;
  // Each form feed moves the number on by one, and pages without text are left out without
  // renumbering. "a\f \f\fb\f" splits into "a", a space, nothing, "b" and nothing, which leaves
  // pages 1 and 4.
  struct Case {
    std::string bytes;
    std::vector<std::pair<std::uint32_t, std::string>> pages;
  } cases[] = {
      {"one\ftwo", {{1, "one"}, {2, "two"}}},
      {"\f\fthree", {{3, "three"}}},
      {"a\f \f\fb\f", {{1, "a"}, {4, "b"}}},
      {"no breaks\nat all", {{1, "no breaks\nat all"}}},
  };
  for (const auto& c : cases) {
    auto pages = extract_txt(dir.write("ff.txt", c.bytes));
    ASSERT_TRUE(pages);
    // Stops the test on a wrong count, since the loop below indexes pages by the expected size.
    ASSERT_EQ(pages->size(), c.pages.size()) << c.bytes;
    for (std::size_t i = 0; i < c.pages.size(); ++i) {
      EXPECT_EQ((*pages)[i].page_number, c.pages[i].first);
      EXPECT_EQ((*pages)[i].text, c.pages[i].second);
    }
  }
}

TEST(ExtractTxt, Failures) {
  ScratchDir dir;
  // No bytes at all, a mark alone, and only white space and controls all end in the same error:
  // what counts is the text left after cleaning, not the file size.
  for (std::string bytes :
       {std::string(), std::string("\xEF\xBB\xBF"), std::string("\xFF\xFE"), std::string(" \t\r\n\f\x01")}) {
    auto r = extract_txt(dir.write("empty.txt", bytes));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "NO_TEXT_FOUND");
    EXPECT_EQ(r.error().safe_message(), "TXT file contained no text");
  }
  auto missing = extract_txt(dir.path() / "missing.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "IO_ERROR");
  // A directory exists but can't be read as a file, so it gives the same code as a missing path.
  auto directory = extract_txt(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().code(), "IO_ERROR");
}

}  // namespace
}  // namespace orvek::documents::txt
