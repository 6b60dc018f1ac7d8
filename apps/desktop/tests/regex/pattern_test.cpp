// Pattern compilation: Unicode-aware Perl classes, the nesting pre-scan, the
// compiled-size limit and its cheap first judgement, linear-time matching of a catastrophic pattern.
#include <re2/re2.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pattern.h"
#include "regex/loader.h"

namespace orvek::regex {
namespace {

// Checks how patterns are compiled and refused by driving compile_pattern,
// compile_pattern_in_full, check_pattern, nesting_depth and may_shrink_when_finished, then
// matching with RE2 directly. Most tests compile a pattern, assert the result and only then
// dereference it, because a refusal carries an error string instead of an RE2 object. The size
// tests run the quick and full paths side by side and require the same verdict and program size.
// This helper reports a failed compile as a test failure and returns false, so a row expecting no
// match cannot pass silently on a broken pattern.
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
  // Rows cover each class bare, negated and inside brackets, where a negated class must still
  // combine with its neighbours. The last rows hold cases where the text looks like a class but is
  // not: an escaped backslash before d and a \Q...\E quote both match the two characters \d, and a
  // ] placed first in brackets is a literal member.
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
  // RE2 counts the text's edges as non-word, so \b needs an ASCII word character on one side;
  // "abc" offers one at its very start.
  EXPECT_FALSE(re2::RE2::PartialMatch("ابت", **re));
  EXPECT_TRUE(re2::RE2::PartialMatch("abc", **re));
}

// The limit is inclusive: 50 levels compile and 51 are refused with an error naming the nesting.
// Non-capturing groups count like capturing ones.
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
  // Groups and repetitions each add a level: inner star, group and outer star make 3. Siblings do
  // not add up, a lazy ? after a repetition is free, and parentheses that are escaped or inside
  // brackets count for nothing.
  EXPECT_EQ(nesting_depth("(a*)*"), 3);
  EXPECT_EQ(nesting_depth("a{2,3}?b+"), 1);
  EXPECT_EQ(nesting_depth(R"([(((]\(\(a)"), 0);
  EXPECT_EQ(nesting_depth("(?:a)*?"), 2);
}

TEST(Pattern, CompiledSizeLimitAndEngineErrors) {
  // 400 is below RE2's own repeat cap of 1000, so it is the compiled size that refuses this
  // pattern, not its syntax.
  auto big = compile_pattern(R"(\w{1,400})", false);
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().find("exceeds size limit of 1048576 bytes"), std::string::npos);
  EXPECT_TRUE(compile_pattern(R"(\w{1,20})", false));
  auto bad = compile_pattern("(abc", false);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("missing )"), std::string::npos);
  EXPECT_FALSE(compile_pattern("(?<=a)b", false));  // look-behind is not RE2 syntax
}

std::string repeated(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

TEST(Pattern, CheapRefusalAgreesWithTheFullCompile) {
  const std::string size_error = "compiled regex exceeds size limit of 1048576 bytes (needs ";
  struct Case {
    std::string pattern;
    bool accepted;
    bool refused_early;  // refused by the first, smaller compile ("needs more than ...")
  };
  const std::vector<Case> cases = {
      // Just under and just over the limit: the first compile fits and measures.
      {R"(\w{94})", true, false},
      {R"(\w{95})", false, false},
      {R"(\w{100})", false, false},
      {R"(\p{L}{100})", true, false},
      {R"((?:REF-)\w{55})", true, false},
      // Far over: the first compile overflows and that decides.
      {R"(\w{250})", false, true},
      {R"((?:\w\d){220})", false, true},
      {R"(\W{260})", false, true},
      {R"((?:x\w|y\w){120})", false, true},
      // Overflowing the first compile, but most of it vanishes when finished:
      // only the full compile can tell, and it accepts.
      {R"((?:\w[^\x00-\x{10FFFF}]){240})", true, false},
      {R"((?:\w\P{Any}){240})", true, false},
      {"(?:" + repeated("(?:)", 450) + "){1000}", true, false},
      {"(?:" + repeated("(?:|)", 150) + "){1000}", true, false},
      // Other errors are RE2's own, whichever compile meets them.
      {"(abc", false, false},
  };
  for (const Case& c : cases) {
    // The trace is cut to 60 bytes because the generated patterns are long: 450 copies of "(?:)"
    // alone take 1800.
    SCOPED_TRACE(c.pattern.substr(0, 60));
    auto in_full = compile_pattern_in_full(c.pattern, false);
    auto quick = compile_pattern(c.pattern, false);
    auto verdict = check_pattern(c.pattern, false);
    EXPECT_EQ(in_full.has_value(), c.accepted) << (in_full ? "" : in_full.error());
    EXPECT_EQ(quick.has_value(), c.accepted) << (quick ? "" : quick.error());
    EXPECT_EQ(verdict.has_value(), c.accepted);
    if (c.accepted && in_full && quick) {
      EXPECT_EQ((*quick)->ProgramSize(), (*in_full)->ProgramSize());
      continue;
    }
    // A wrong acceptance has already been recorded above; leaving here keeps error() from being
    // called on a result that holds a value.
    if (quick || in_full || verdict) continue;
    EXPECT_EQ(verdict.error(), quick.error());
    // rfind with position 0 tests for a prefix only. Syntax errors take this branch, so
    // refused_early is not checked for them.
    if (in_full.error().rfind(size_error, 0) != 0) {
      EXPECT_EQ(quick.error(), in_full.error());  // not a size error: the same message
      continue;
    }
    EXPECT_EQ(quick.error().rfind(size_error, 0), 0U) << quick.error();
    // An early refusal knows only a lower bound, so its text differs from the full compile's;
    // otherwise both must report the same message.
    const bool early = quick.error().find("(needs more than ") != std::string::npos;
    EXPECT_EQ(early, c.refused_early) << quick.error();
    if (!early) {
      EXPECT_EQ(quick.error(), in_full.error());
    }
  }
}

TEST(Pattern, BuiltinRulesCompileAsInFull) {
  auto rules = loader::load_rule_list(std::filesystem::path(ORVEK_BUILTIN_RULES_DIR) / "builtin.yaml");
  ASSERT_TRUE(rules);
  // Without this an empty rule list would let the loop below pass having compared nothing.
  ASSERT_FALSE(rules->empty());
  for (const RegexRule& rule : *rules) {
    SCOPED_TRACE(rule.id);
    auto quick = compile_pattern(rule.pattern, false);
    auto in_full = compile_pattern_in_full(rule.pattern, false);
    ASSERT_TRUE(quick && in_full);
    EXPECT_EQ((*quick)->ProgramSize(), (*in_full)->ProgramSize());
    EXPECT_EQ((*quick)->NumberOfCapturingGroups(), (*in_full)->NumberOfCapturingGroups());
  }
}

// The first list holds empty groups, empty alternatives, zero repeats and negated sets, the kinds
// of part that let an overflowing pattern be accepted in the cheap refusal test. The second holds
// near misses: x{0,3} can still match an x, and the | quoted by \Q...\E is a literal, not an
// alternative.
TEST(Pattern, PartsThatMayVanish) {
  for (const char* p : {"a|", "|a", "(?:)x", "()", "(?i:)", "(?P<n>)", "(a||b)", "(?:|a)", "(a|)", "x{0}", "x{00}",
                        "x{0,0}", "[^a]", "\\P{L}", "\\p{^L}", "[[:^alpha:]]", "\\Q\\E", ""}) {
    EXPECT_TRUE(may_shrink_when_finished(p)) << p;
  }
  for (const char* p : {R"(\w{100})", "a|b", "(?:ab)+", "x{0,3}", "x{10}", "x{0,}", R"(\D\S\W)", "[a-z]", "(?i)abc",
                        "\\Qa|b\\E", "^a$", "\\bword\\b"}) {
    EXPECT_FALSE(may_shrink_when_finished(p)) << p;
  }
}

TEST(Pattern, CatastrophicPatternRunsInLinearTime) {
  // (a+)+$ takes exponential time in backtracking engines on "aaa…b".
  auto re = compile_pattern("(a+)+$", false);
  ASSERT_TRUE(re);
  // The closing b makes a full match impossible, which is what drives a backtracking engine
  // through every split of the a's. No time is asserted; the test shows linear matching by
  // finishing.
  const std::string text = std::string(200'000, 'a') + "b";
  EXPECT_FALSE(re2::RE2::FullMatch(text, **re));
  EXPECT_TRUE(re2::RE2::PartialMatch(std::string(200'000, 'a'), **re));
}

// The second argument of compile_pattern is true for case-sensitive matching. Folding reaches
// beyond ASCII, pairing ß with the capital ẞ.
TEST(Pattern, CaseFolding) {
  auto insensitive = compile_pattern("straße", false);
  auto sensitive = compile_pattern("abc", true);
  ASSERT_TRUE(insensitive && sensitive);
  EXPECT_TRUE(re2::RE2::FullMatch("STRAẞE", **insensitive));
  EXPECT_FALSE(re2::RE2::FullMatch("ABC", **sensitive));
}

}  // namespace
}  // namespace orvek::regex
