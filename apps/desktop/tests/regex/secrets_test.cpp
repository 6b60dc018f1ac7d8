// Secrets and residual scans: category selection, filters applied before the
// per-rule cap, ignore lists, ordering and de-duplication.
#include <gtest/gtest.h>

#include "regex/engine.h"
#include "regex/secrets.h"
#include "test_support.h"

namespace orvek::regex {
namespace {

using testing::make_rule;

std::vector<CompiledRule> scan_rules() {
  return {
      make_rule("pw", "password: (\\S+)", 100, ValidationKind::None, RegexCategory::Password),
      make_rule("nid", "(\\d{10})", 90, ValidationKind::SaudiNationalId, RegexCategory::NationalId),
      make_rule("mail", "\\S+@\\S+", 80, ValidationKind::None, RegexCategory::Email),
      make_rule("tok", "tok_[a-z]+", 70, ValidationKind::None, RegexCategory::ApiKey),
      make_rule("any", "(\\[[^\\]]*\\]|█+| +)", 10, ValidationKind::None, RegexCategory::Secret),
  };
}

TEST(Secrets, CategorySelectionAndOffsets) {
  const auto rules = scan_rules();
  const std::string text = "هوية ١٠٠٠٠٠٠٠٠٨ password: s3cr3t a@b.c tok_abc";
  const auto secrets = scan_filtered(text, rules, false, {});
  ASSERT_EQ(secrets.size(), 2U);
  EXPECT_EQ(secrets[0].category, "PASSWORD");
  EXPECT_EQ(secrets[0].label, "كلمة مرور");
  EXPECT_EQ(secrets[0].start, 26U);
  EXPECT_EQ(secrets[0].end, 32U);
  EXPECT_EQ(secrets[1].rule_id, "tok");
  const auto residual = scan_filtered(text, rules, true, {});
  ASSERT_EQ(residual.size(), 3U);
  EXPECT_EQ(residual[0].category, "NATIONAL_ID");
  EXPECT_EQ(residual[0].start, 5U);
  EXPECT_EQ(residual_categories(residual), (std::vector<std::string>{"NATIONAL_ID", "PASSWORD", "API_KEY"}));
  EXPECT_TRUE(scan_filtered("", rules, true, {}).empty());
  EXPECT_TRUE(scan_filtered("a@b.c", rules, true, {}).empty());  // e-mail is in neither set
}

TEST(Secrets, ResidualScanSeesPastInvisibleCharacters) {
  // A soft hyphen and a right-to-left mark left inside an identifier of the
  // masked text: still reported, the characters inside its span.
  const auto rules = scan_rules();
  const std::string text = "الهوية 10000\u00AD00008 و 100000\u200F0008.";
  const auto hits = scan_filtered(text, rules, true, {});
  ASSERT_EQ(hits.size(), 2U);
  EXPECT_EQ(hits[0].category, "NATIONAL_ID");
  EXPECT_EQ(hits[0].start, 7U);  // offsets count characters
  EXPECT_EQ(hits[0].end, 18U);
  EXPECT_EQ(hits[1].start, 21U);
  EXPECT_EQ(hits[1].end, 32U);
}

TEST(Secrets, FiltersPlaceholdersBlocksBlanksAndIgnored) {
  const auto rules = scan_rules();
  EXPECT_TRUE(scan_filtered("[اسم-1] [PERSON-١٢] ████   ▪■", rules, false, {}).empty());
  EXPECT_TRUE(is_masking_placeholder("[IBAN-3]"));
  EXPECT_FALSE(is_masking_placeholder("[IBAN-x]"));
  EXPECT_TRUE(is_block_run("\u2588\u25A0\u25AE\u25AA"));
  EXPECT_FALSE(is_block_run("█x"));
  // A bracketed text that is not a placeholder is reported.
  EXPECT_EQ(scan_filtered("[secret]", rules, false, {}).size(), 1U);

  const IgnoreSet ignore{"s3cr3t", "[kept]"};
  const auto hits = scan_filtered("password: s3cr3t password: s3cr3t99 [kept]", rules, true, ignore);
  ASSERT_EQ(hits.size(), 1U);  // containing an ignored text is not enough
  EXPECT_EQ(hits[0].start, 27U);
}

TEST(Secrets, FilteredMatchesDoNotUseUpTheCap) {
  // 300 placeholders before a real secret of the same rule: the secret is still found.
  std::string text;
  for (int i = 0; i < 300; ++i) text += "tok_[X-" + std::to_string(i) + "] ";
  const std::vector<CompiledRule> rules{
      make_rule("tok", "tok_(\\[[^\\]]+\\]|[a-z]+)", 70, ValidationKind::None, RegexCategory::ApiKey)};
  auto hits = scan_filtered(text + "tok_live", rules, false, {});
  ASSERT_EQ(hits.size(), 1U);
  EXPECT_EQ(hits[0].end, text.size() + 8);
  // The cap grows with the text (256 for each KiB begun): 1,800 bytes keep all 300 hits.
  std::string many;
  for (int i = 0; i < 300; ++i) many += "tok_a ";
  hits = scan_filtered(many, rules, false, {});
  ASSERT_EQ(hits.size(), 300U);
  EXPECT_EQ(hits.back().start, 299U * 6 + 4);
}

TEST(Secrets, SortedAndDeduplicated) {
  const std::vector<CompiledRule> rules{
      make_rule("e1", "(x*)", 50, ValidationKind::None, RegexCategory::Otp),
      make_rule("w", "(ab)", 40, ValidationKind::None, RegexCategory::Secret),
  };
  // An empty span is blank, so it is never a hit; non-empty spans come sorted.
  const auto hits = scan_filtered("ab xx ab", rules, false, {});
  ASSERT_EQ(hits.size(), 3U);
  EXPECT_EQ(hits[0].category, "SECRET");
  EXPECT_EQ(hits[1].category, "OTP");
  EXPECT_EQ(hits[1].start, 3U);
  EXPECT_EQ(hits[2].start, 6U);
  EXPECT_EQ(residual_categories({{"IBAN", "", 0, 0, ""}, {"PASSWORD", "", 0, 0, ""}, {"IBAN", "", 0, 0, ""}}),
            (std::vector<std::string>{"IBAN", "PASSWORD"}));
}

TEST(Secrets, EngineScansIgnoreTheEnabledSwitch) {
  testing::ScratchDir dir;
  testing::write_file(dir / "builtin.yaml",
                      "- id: pw\n  category: PASSWORD\n  pattern: 'pin=(\\d+)'\n"
                      "- id: card\n  category: PAYMENT_CARD\n  pattern: '(\\d{16})'\n  validation: luhn\n");
  RegexSettings s;
  s.enabled = false;
  s.rules_dir = dir.path().string();
  auto engine = RegexEngine::from_config(s, RegexPaths{});
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->scan_secrets("pin=1234 4111111111111111").size(), 1U);
  const auto residual = engine->scan_residuals("pin=1234 4111111111111111", {"1234"});
  ASSERT_EQ(residual.size(), 1U);
  EXPECT_EQ(residual[0].category, "PAYMENT_CARD");
}

}  // namespace
}  // namespace orvek::regex
