// normalize_text_mapped: the same text as normalize_text, and a map whose
// source ranges normalise back to what was found.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "documents/metadata.h"
#include "normalize_map.h"

namespace orvek::documents {
namespace {

// The source bytes behind text[a, b).
std::string_view source_of(const NormalizedText& n, std::string_view input, size_t a, size_t b) {
  const size_t from = n.source_begin(a);
  return input.substr(from, n.source_end(b - 1) - from);
}

TEST(NormalizeTextMapped, FoundTextMapsToItsSourceForm) {
  struct Case {
    const char* what;
    std::string in;
    std::string found;   // in the normalised text
    std::string source;  // the source bytes it maps to
  } cases[] = {
      {"no-break spaces", "tel 055\u00A0987\u00A06543.", "055 987 6543", "055\u00A0987\u00A06543"},
      {"two blanks and a tab", "x Faisal  \tAl-Dosari y", "Faisal Al-Dosari", "Faisal  \tAl-Dosari"},
      {"decomposed letters", "Jose\u0301 Nu\u0301n\u0303ez!", "José Núñez", "Jose\u0301 Nu\u0301n\u0303ez"},
      {"hamza above decomposed", "\u0627\u0654\u062D\u0645\u062F", "\u0623\u062D\u0645\u062F",
       "\u0627\u0654\u062D\u0645\u062F"},
      {"a composed letter at the end", "abc e\u0301", "\u00E9", "e\u0301"},
      {"broken over lines", "  Salem\r\n\r\n  Ali ", "Salem\nAli", "Salem\r\n\r\n  Ali"},
      {"controls dropped inside",
       "a\x01"
       "b\x7F"
       "c",
       "abc",
       "a\x01"
       "b\x7F"
       "c"},
      {"en quad composes to en space", "a\u2000\u2000b", "a b", "a\u2000\u2000b"},
      {"unchanged text", "plain", "la", "la"},
  };
  for (const auto& c : cases) {
    auto n = normalize_text_mapped(c.in);
    ASSERT_TRUE(n.has_value()) << c.what;
    EXPECT_EQ(n->text, normalize_text(c.in)) << c.what;
    const size_t at = n->text.find(c.found);
    ASSERT_NE(at, std::string::npos) << c.what << ": " << n->text;
    EXPECT_EQ(source_of(*n, c.in, at, at + c.found.size()), c.source) << c.what;
  }
}

TEST(NormalizeTextMapped, EveryRangeNormalisesBackAndTheMapOnlyMovesForward) {
  const std::string inputs[] = {
      "",
      " \t\r\n ",
      "  one\t\t two  \r\n\r\n\r\nthree\x01 four ",
      "Jose\u0301\u00A0\u00A0Nu\u0301n\u0303ez \u0627\u0654\u0644\u0651\u064E \u1E0B\u0323x",
      "a\u2028b\u3000\u3000c\u202F\u202Fd\u0085e",
      "\u0645\u062D\u0645\u062F  \u0628\u0646\n\n\u0633\u0639\u0648\u062F\u00A0 0559876543",
  };
  for (const std::string& in : inputs) {
    auto n = normalize_text_mapped(in);
    ASSERT_TRUE(n.has_value()) << in;
    ASSERT_EQ(n->text, normalize_text(in)) << in;
    size_t last_begin = 0;
    for (size_t a = 0; a < n->text.size(); ++a) {
      EXPECT_GE(n->source_begin(a), last_begin) << in << " @" << a;
      EXPECT_LT(n->source_begin(a), n->source_end(a)) << in << " @" << a;
      EXPECT_LE(n->source_end(a), in.size()) << in << " @" << a;
      last_begin = n->source_begin(a);
    }
    // Every range between character boundaries that neither starts nor ends
    // with white space normalises back to itself.
    const std::string& t = n->text;
    // (A range may not cut a letter from its marks: NFC may have reordered them.)
    auto boundary = [&](size_t i) {
      if (i == t.size()) return true;
      if ((static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) return false;
      UChar32 c;
      size_t j = i;
      U8_NEXT(t.data(), j, t.size(), c);
      return (U_GET_GC_MASK(c) & U_GC_M_MASK) == 0;
    };
    for (size_t a = 0; a < t.size(); ++a) {
      if (!boundary(a) || t[a] == ' ' || t[a] == '\n') continue;
      for (size_t b = a + 1; b <= t.size(); ++b) {
        if (!boundary(b) || t[b - 1] == ' ' || t[b - 1] == '\n') continue;
        EXPECT_EQ(normalize_text(source_of(*n, in, a, b)), t.substr(a, b - a)) << in << " [" << a << "," << b << ")";
      }
    }
  }
}

TEST(SearchTextMapped, InvisibleCharactersInsideAValueMapToItsSource) {
  struct Case {
    const char* what;
    std::string in;
    std::string found;
    std::string source;
  } cases[] = {
      {"tatweel", "السيد فيــصل.", "فيصل", "فيــصل"},
      {"zero-width non-joiner and joiner", "x م‌ح‍مد y", "محمد", "م‌ح‍مد"},
      {"soft hyphen", "Mr Al-Dos­ari", "Al-Dosari", "Al-Dos­ari"},
      {"bidi marks around and inside a number", "tel ‏055‎123⁦ 4567⁩", "055123 4567", "055‎123⁦ 4567"},
      {"zero-width space and word joiner", "a​b⁠c﻿d", "abcd", "a​b⁠c﻿d"},
      {"combining grapheme joiner and Mongolian vowel separator", "id 10\u034F98\u180E7.", "10987",
       "10\u034F98\u180E7"},
  };
  for (const auto& c : cases) {
    auto n = search_text_mapped(c.in);
    ASSERT_TRUE(n.has_value()) << c.what;
    EXPECT_EQ(n->text, search_text(c.in)) << c.what;
    const size_t at = n->text.find(c.found);
    ASSERT_NE(at, std::string::npos) << c.what << ": " << n->text;
    EXPECT_EQ(source_of(*n, c.in, at, at + c.found.size()), c.source) << c.what;
  }
  // What import shows keeps them.
  EXPECT_EQ(normalize_text("فيـصل"), "فيـصل");
}

TEST(NormalizeTextMapped, RefusesInvalidUtf8) { EXPECT_FALSE(normalize_text_mapped("bad\xFF").has_value()); }

}  // namespace
}  // namespace orvek::documents
