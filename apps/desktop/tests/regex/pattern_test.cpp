// Pattern compilation: Unicode-aware Perl classes, the nesting pre-scan, the
// compiled-size limit, linear-time matching of a catastrophic pattern.
#include <re2/re2.h>

#include <string>

#include <gtest/gtest.h>

#include "regex/pattern.h"

namespace orvek::regex {
namespace {

bool full(const std::string& pattern, const std::string& text) {
  auto re = compile_pattern(pattern, true);
  EXPECT_TRUE(re) << pattern << ": " << (re ? "" : re.error());
  return re && re2::RE2::FullMatch(text, **re);
}

TEST(Pattern, PerlClassesAreUnicode) {
  struct Case {
    const char* pattern;
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {R"(\d+)", "١٢٣۴", true},       {R"(\D)", "٣", false},         {R"(\D)", "ب", true},
      {R"(\s)", "\u00a0", true},      {R"(\s)", "\u3000", true},     {R"(\S)", "\u2003", false},
      {R"(\w+)", "كلمة_1٢", true},    {R"(\W)", "ك", false},         {R"(\W)", "،", true},
      {R"([\d]+)", "٤٥", true},       {R"([^\d]+)", "٤", false},     {R"([\s,]+)", "\u00a0,", true},
      {R"([\S]+)", "نص", true},       {R"([\S]+)", "\u00a0", false}, {R"([\W]+)", "؛ ", true},
      {R"([\W]+)", "ا", false},       {R"([^\W])", "ا", true},       {R"([\w-]+)", "أ-ب", true},
      {R"(\\d)", "\\d", true},        {R"(\Q\d\E)", "\\d", true},    {R"([]\d]+)", "]٣", true},
      {R"([[:digit:]])", "٣", false},  // POSIX classes keep RE2's ASCII meaning
  };
  for (const Case& c : cases) EXPECT_EQ(full(c.pattern, c.text), c.expected) << c.pattern << " on " << c.text;
}

TEST(Pattern, WordBoundaryStaysAscii) {
  // RE2's \b knows only ASCII word characters: it holds between Arabic
  // letters and nowhere inside Arabic-Indic digits.
  auto re = compile_pattern(R"(\b)", true);
  ASSERT_TRUE(re);
  EXPECT_FALSE(re2::RE2::PartialMatch("ابت", **re));
  EXPECT_TRUE(re2::RE2::PartialMatch("abc", **re));
}

TEST(Pattern, NestingLimit) {
  std::string ok;
  std::string deep;
  for (int i = 0; i < 50; ++i) ok += "(";
  ok += "a";
  for (int i = 0; i < 50; ++i) ok += ")";
  for (int i = 0; i < 51; ++i) deep += "(?:";
  deep += "a";
  for (int i = 0; i < 51; ++i) deep += ")";
  EXPECT_EQ(nesting_depth(ok), 50);
  EXPECT_TRUE(compile_pattern(ok, false));
  auto refused = compile_pattern(deep, false);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("nesting"), std::string::npos);
  EXPECT_EQ(nesting_depth("(a*)*"), 3);
  EXPECT_EQ(nesting_depth("a{2,3}?b+"), 1);
  EXPECT_EQ(nesting_depth(R"([(((]\(\(a)"), 0);
  EXPECT_EQ(nesting_depth("(?:a)*?"), 2);
}

TEST(Pattern, CompiledSizeLimitAndEngineErrors) {
  auto big = compile_pattern(R"(\w{1,400})", false);
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().find("exceeds size limit of 1048576 bytes"), std::string::npos);
  EXPECT_TRUE(compile_pattern(R"(\w{1,20})", false));
  auto bad = compile_pattern("(abc", false);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("missing )"), std::string::npos);
  EXPECT_FALSE(compile_pattern("(?<=a)b", false));  // look-behind is not RE2 syntax
}

TEST(Pattern, CatastrophicPatternRunsInLinearTime) {
  // (a+)+$ takes exponential time in backtracking engines on "aaa…b".
  auto re = compile_pattern("(a+)+$", false);
  ASSERT_TRUE(re);
  const std::string text = std::string(200'000, 'a') + "b";
  EXPECT_FALSE(re2::RE2::FullMatch(text, **re));
  EXPECT_TRUE(re2::RE2::PartialMatch(std::string(200'000, 'a'), **re));
}

TEST(Pattern, CaseFolding) {
  auto insensitive = compile_pattern("straße", false);
  auto sensitive = compile_pattern("abc", true);
  ASSERT_TRUE(insensitive && sensitive);
  EXPECT_TRUE(re2::RE2::FullMatch("STRAẞE", **insensitive));
  EXPECT_FALSE(re2::RE2::FullMatch("ABC", **sensitive));
}

}  // namespace
}  // namespace orvek::regex
