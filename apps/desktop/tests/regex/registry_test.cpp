// The rule registry: compile order, skipped rules, case sensitivity,
// enabling and disabling, exports, summaries, reload failures and import.
#include <re2/re2.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "matcher.h"
#include "regex/loader.h"
#include "regex/registry.h"
#include "test_support.h"

namespace orvek::regex {
namespace {

using testing::chunk;
using testing::LogCapture;
using testing::read_file;
using testing::rule_yaml;
using testing::ScratchDir;
using testing::write_file;
namespace fs = std::filesystem;

// Keeps the order of compiled(), so comparing the result checks the order of the rules as well as
// their presence.
std::vector<std::string> compiled_ids(const RuleRegistry& reg) {
  std::vector<std::string> out;
  for (const auto& r : reg.compiled()) out.push_back(r.id);
  return out;
}

// Fields not given here keep the defaults of RegexRule. The default pattern is valid, so a test
// can leave it out when only the id matters.
RegexRule rule(std::string id, std::string pattern = "x", int priority = 50) {
  RegexRule r;
  r.id = std::move(id);
  r.pattern = std::move(pattern);
  r.priority = priority;
  return r;
}

TEST(Registry, CompileOrderAndSkippedRules) {
  ScratchDir dir;
  // Each piece is one list item, so joining them gives a single YAML list in this order. Later
  // index checks count on it: bad_regex is 1 and off is 4.
  write_file(dir / "builtin.yaml", rule_yaml("b1", "a", 50) + rule_yaml("bad_regex", "(unbalanced", 90) +
                                       rule_yaml("too_high", "a", 20000) + rule_yaml("b2", "b", 50) +
                                       "- id: off\n  enabled: false\n  category: EMAIL\n  pattern: c\n");
  write_file(dir / "user/custom.yaml", rule_yaml("c_same", "d", 50) + rule_yaml("c_high", "e", 60));
  LogCapture log;
  RuleRegistry reg(dir.path(), dir / "user", false, true);
  ASSERT_TRUE(reg.reload());
  // Higher priority comes first, so c_high with 60 leads. The ties at 50 keep their loading order,
  // with built-in rules before custom ones.
  EXPECT_EQ(compiled_ids(reg), (std::vector<std::string>{"c_high", "b1", "b2", "c_same"}));
  // A bad pattern or a priority out of range costs only that rule; the reload as a whole still
  // succeeds.
  EXPECT_TRUE(log.contains("skipping rule with invalid regex rule_id=bad_regex"));
  EXPECT_TRUE(log.contains("skipping invalid rule rule_id=too_high"));
  // Seven rules are read; without bad_regex, too_high and the disabled one, four remain.
  EXPECT_TRUE(log.contains("regex rules loaded enabled=4 total=7"));
  // Skipped and disabled rules are still listed and exported.
  const auto summaries = reg.summaries(false);
  ASSERT_EQ(summaries.size(), 7U);
  // Summaries follow the loading order and not the priority order of compiled().
  EXPECT_EQ(summaries[4].id, "off");
  EXPECT_FALSE(summaries[4].enabled);
  EXPECT_EQ(summaries[4].category, "بريد إلكتروني");
  // Patterns are given only on request, with true as the argument.
  EXPECT_FALSE(summaries[0].pattern);
  EXPECT_EQ(reg.summaries(true)[1].pattern, "(unbalanced");
  const auto exported = nlohmann::json::parse(*reg.export_merged_json());
  ASSERT_EQ(exported.size(), 7U);
  EXPECT_EQ(exported[4]["enabled"], false);
  EXPECT_NE(reg.export_merged_json()->find("\n  {\n    \"id\": \"b1\""), std::string::npos);  // two-space indent
  auto yaml_back = loader::parse_rules_text(*reg.export_merged_yaml());
  ASSERT_TRUE(yaml_back);
  // The exported YAML reads back to the same rules, including those that were skipped or disabled.
  EXPECT_EQ(*yaml_back, reg.rules());
}

TEST(Registry, CaseSensitivity) {
  ScratchDir dir;
  write_file(dir / "builtin.yaml", rule_yaml("abc", "abc"));
  for (const bool sensitive : {false, true}) {
    auto reg = RuleRegistry::load(dir.path(), sensitive, true);
    ASSERT_TRUE(reg);
    // The pattern is lower case and the text upper case, so the one match disappears when case
    // counts.
    EXPECT_EQ(match_chunk(chunk("xx ABC"), reg->compiled(), false).size(), sensitive ? 0U : 1U);
  }
}

TEST(Registry, EnableAndDisable) {
  ScratchDir dir;
  write_file(dir / "builtin.yaml", rule_yaml("a", "1") + rule_yaml("b", "2"));
  auto reg = RuleRegistry::load(dir.path(), false, true);
  ASSERT_TRUE(reg);
  // The id is checked before anything is written, which is why no disabled.yaml exists after the
  // failure.
  auto unknown = reg->set_rule_enabled("zz", false);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "unknown rule id: zz");
  EXPECT_FALSE(fs::exists(dir / "disabled.yaml"));

  ASSERT_TRUE(reg->set_rule_enabled("b", false));
  // Disabling twice is allowed and must not list the id twice.
  ASSERT_TRUE(reg->set_rule_enabled("b", false));
  EXPECT_EQ(loader::load_disabled_ids(dir / "disabled.yaml"), std::vector<std::string>{"b"});
  // The change takes effect at once, without a call to reload().
  EXPECT_EQ(compiled_ids(*reg), std::vector<std::string>{"a"});
  // A disabled rule stays in the summaries, marked as off, so it can be found and switched on
  // again.
  EXPECT_FALSE(reg->summaries(false)[1].enabled);
  ASSERT_TRUE(reg->set_rule_enabled("b", true));
  EXPECT_TRUE(loader::load_disabled_ids(dir / "disabled.yaml").empty());
  EXPECT_EQ(compiled_ids(*reg), (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(reg->set_rule_enabled("a", true));  // not disabled: still rewrites
  EXPECT_EQ(read_file(dir / "disabled.yaml"), "[]\n");
}

TEST(Registry, FailedReloadKeepsPreviousRules) {
  ScratchDir dir;
  write_file(dir / "rules/builtin.yaml", rule_yaml("a", "1"));
  RuleRegistry reg(dir / "rules", dir / "user", false, true);
  ASSERT_TRUE(reg.reload());
  // The unclosed bracket makes the file unreadable as YAML, which fails the whole reload, unlike a
  // single bad rule.
  write_file(dir / "rules/builtin.yaml", "- id: [broken");
  auto failed = reg.reload();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), RegexError::Kind::Yaml);
  // The old compiled rules stay in use after the failure.
  EXPECT_EQ(compiled_ids(reg), std::vector<std::string>{"a"});
  fs::remove_all(dir / "rules");
  // A missing folder is an error of its own kind, and it too leaves the loaded rules as they were.
  EXPECT_EQ(reg.reload().error().kind(), RegexError::Kind::RulesDirMissing);
  EXPECT_EQ(reg.rules().size(), 1U);
}

TEST(Registry, ImportLimitsAndMerging) {
  ScratchDir dir;
  write_file(dir / "rules/builtin.yaml", rule_yaml("builtin", "b"));
  RuleRegistry reg(dir / "rules", dir / "user", false, true);
  ASSERT_TRUE(reg.reload());

  // 201 rules fail before any rule is tested (these would not even compile).
  std::vector<RegexRule> many(201, rule("r", "("));
  auto too_many = reg.import_custom_rules(many, true);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().text(), "regex limit exceeded (rule_count): custom rules exceed maximum of 200 (got 201)");

  // One bad rule refuses the whole import: "ok" is valid but is not written either.
  auto bad = reg.import_custom_rules({rule("ok"), rule("broken", "(x")}, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), RegexError::Kind::InvalidPattern);
  EXPECT_TRUE(bad.error().text().starts_with("invalid regex pattern for rule 'broken': missing )"));
  // A blank id counts as empty and is reported under the limit "id".
  EXPECT_EQ(reg.import_custom_rules({rule(" ")}, false).error().limit_kind(), "id");
  // None of the refused imports above may leave a file behind.
  EXPECT_FALSE(fs::exists(dir / "user/custom.yaml"));

  // Replace with two equal ids: duplicate. Without replace: the second wins at the first's place.
  auto dup = reg.import_custom_rules({rule("d", "1"), rule("e"), rule("d", "2")}, true);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text(), "duplicate rule id: d");
  auto merged = reg.import_custom_rules({rule("d", "1"), rule("e"), rule("d", "2")}, false);
  ASSERT_TRUE(merged) << merged.error().text();
  // The result counts the custom rules after merging: three were given, but the two named "d"
  // became one.
  EXPECT_EQ(*merged, 2U);
  auto written = loader::load_rule_list(dir / "user/custom.yaml");
  ASSERT_EQ(written->size(), 2U);
  EXPECT_EQ((*written)[0].id, "d");
  EXPECT_EQ((*written)[0].pattern, "2");
  // The built-in rule plus "d" and "e"; the import reloads the registry by itself.
  EXPECT_EQ(reg.rules().size(), 3U);  // reloaded

  // A custom rule with a built-in id replaces it in place.
  ASSERT_TRUE(reg.import_custom_rules({rule("builtin", "zzz", 77)}, false));
  EXPECT_EQ(reg.rules()[0].pattern, "zzz");
  EXPECT_EQ(reg.rules()[0].priority, 77);

  // 150 new ids on top of 100 existing ones.
  std::vector<RegexRule> hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back(rule("old" + std::to_string(i)));
  // Replacing drops the custom rules written so far, so exactly 100 remain for the next step.
  ASSERT_TRUE(reg.import_custom_rules(hundred, true));
  std::vector<RegexRule> fifty_more;
  for (int i = 0; i < 150; ++i) fifty_more.push_back(rule("new" + std::to_string(i)));
  // The limit applies to the merged list. The 150 new rules alone would fit under 200, but 100 +
  // 150 = 250 do not.
  EXPECT_EQ(reg.import_custom_rules(fifty_more, false).error().text(),
            "regex limit exceeded (rule_count): custom rules exceed maximum of 200 (got 250)");

  // Replace with an empty list empties the file.
  EXPECT_EQ(*reg.import_custom_rules({}, true), 0U);
  // The file remains, holding an empty list.
  EXPECT_EQ(read_file(dir / "user/custom.yaml"), "[]\n");
}

TEST(Registry, ImportReadsShippedCustomAndRefusesOversizedExisting) {
  ScratchDir dir;
  write_file(dir / "rules/custom.yaml", rule_yaml("shipped", "s"));
  RuleRegistry reg(dir / "rules", dir / "user", false, true);
  ASSERT_TRUE(reg.reload());
  // With no custom.yaml in the user directory, the one beside the built-in rules is read.
  EXPECT_EQ(compiled_ids(reg), std::vector<std::string>{"shipped"});
  // Merging starts from the shipped rules, so the new user file holds both "shipped" and "mine",
  // while the shipped file keeps its single rule.
  ASSERT_TRUE(reg.import_custom_rules({rule("mine")}, false));
  // Written to the user directory, which now shadows the shipped file.
  EXPECT_EQ(loader::load_rule_list(dir / "user/custom.yaml")->size(), 2U);
  EXPECT_EQ(loader::load_rule_list(dir / "rules/custom.yaml")->size(), 1U);

  // One byte over the limit of 262144. A file of '#' is a single YAML comment, so its size alone
  // is the reason for the refusal.
  write_file(dir / "user/custom.yaml", std::string(262145, '#'));
  EXPECT_EQ(reg.import_custom_rules({rule("x")}, false).error().text(),
            "regex limit exceeded (yaml_size): existing custom.yaml exceeds maximum size of 262144 bytes");
  EXPECT_TRUE(reg.import_custom_rules({rule("x")}, true));  // replace does not read it
}

TEST(Registry, OverLimitRulesAreRefusedAndReloadsRecompileOnlyChangedPatterns) {
  ScratchDir dir;
  // The pattern of "big" is valid, but its compiled form is too large, so it is dropped as if it
  // were invalid.
  write_file(dir / "rules/builtin.yaml", rule_yaml("keep", "k[0-9]+") + rule_yaml("big", R"(\w{1000})"));
  write_file(dir / "user/custom.yaml", rule_yaml("mine", "m1"));
  LogCapture log;
  RuleRegistry reg(dir / "rules", dir / "user", false, true);
  ASSERT_TRUE(reg.reload());
  EXPECT_EQ(compiled_ids(reg), (std::vector<std::string>{"keep", "mine"}));
  EXPECT_TRUE(
      log.contains("skipping rule with invalid regex rule_id=big error=compiled regex exceeds size limit of "
                   "1048576 bytes (needs more than 1572864)"));
  // The refused rule is still part of the loaded list; only compiled() leaves it out.
  EXPECT_EQ(reg.rules().size(), 3U);
  // Kept only to compare addresses after the next reload, never to read through.
  const auto* kept = reg.compiled()[0].regex.get();

  // The same id with a new pattern: the new one is compiled and used.
  write_file(dir / "user/custom.yaml", rule_yaml("mine", "m2"));
  ASSERT_TRUE(reg.reload());
  ASSERT_EQ(reg.compiled().size(), 2U);
  EXPECT_EQ(reg.compiled()[0].regex.get(), kept);  // unchanged pattern, compiled once
  // The id alone does not decide reuse: "mine" has a new pattern and must not keep the old
  // program.
  EXPECT_EQ(reg.compiled()[1].regex->pattern(), "m2");
  auto found = match_chunk(chunk("m1 m2 k7"), reg.compiled(), reg.prefilter().get(), false);
  // "m1" no longer matches. The results follow the text and not the rule order, so "m2" comes
  // before "k7" although "keep" is compiled first.
  ASSERT_EQ(found.size(), 2U);
  EXPECT_EQ(found[0].text, "m2");
  EXPECT_EQ(found[1].text, "k7");
  // Refused patterns stay refused on every reload, with their message.
  EXPECT_TRUE(log.contains("regex rules loaded enabled=2 total=3"));
}

TEST(Registry, LargeImportedRulesStayOutOfThePrefilter) {
  ScratchDir dir;
  write_file(dir / "rules/builtin.yaml", rule_yaml("small", "s[0-9]{3}") + rule_yaml("word", R"(\bw\w+)"));
  RuleRegistry reg(dir / "rules", dir / "user", false, true);
  ASSERT_TRUE(reg.reload());
  // Programs of about 600 KiB each, valid rules all of them.
  std::vector<RegexRule> large;
  // Each pattern asks for its own REF number and then 55 word characters, so a text can address
  // one large rule at a time.
  for (int i = 0; i < 6; ++i)
    large.push_back(rule("large" + std::to_string(i), "(?:REF" + std::to_string(i) + R"(-)(\w{55}))"));
  ASSERT_TRUE(reg.import_custom_rules(large, true));
  // All eight rules are compiled; their size keeps none of the six out.
  ASSERT_EQ(reg.compiled().size(), 8U);
  ASSERT_TRUE(reg.prefilter());
  // The prefilter holds just the two small rules. The large ones have to be matched without its
  // help, which the texts below check.
  EXPECT_EQ(reg.prefilter()->filtered_rule_count(), 2U);
  // Exactly the 55 characters that the large patterns require.
  const std::string tail(55, 'x');
  // The texts mix both groups, use each group alone, and end with one that matches nothing.
  for (const std::string& text : {"REF3-" + tail + " s123 wow", std::string("s123 only"),
                                  "REF0-" + tail + " REF5-" + tail, std::string("nothing here")}) {
    auto with = match_chunk(chunk(text), reg.compiled(), reg.prefilter().get(), false);
    // Matching without a prefilter is the reference: the prefilter may save work but must not
    // change a result.
    auto without = match_chunk(chunk(text), reg.compiled(), nullptr, false);
    // Equal sizes are required before the loop reads both lists with one index.
    ASSERT_EQ(with.size(), without.size()) << text;
    for (std::size_t i = 0; i < with.size(); ++i) {
      EXPECT_EQ(with[i].rule, without[i].rule);
      EXPECT_EQ(with[i].start, without[i].start);
    }
  }
  // Makes sure a large rule is really found, since the comparison above would also hold if both
  // ways missed it.
  EXPECT_EQ(match_chunk(chunk("REF3-" + tail), reg.compiled(), reg.prefilter().get(), false).size(), 1U);
}

TEST(Registry, LoadUsesOneDirectory) {
  ScratchDir dir;
  write_file(dir / "builtin.yaml", rule_yaml("a", "1"));
  write_file(dir / "custom.yaml", rule_yaml("c", "2"));
  write_file(dir / "disabled.yaml", "- a\n");
  // load() takes the built-in rules, the custom rules and the disabled ids from the same folder.
  // "a" is listed as disabled there, so only "c" is compiled.
  auto reg = RuleRegistry::load(dir.path(), false, true);
  ASSERT_TRUE(reg);
  EXPECT_EQ(compiled_ids(*reg), std::vector<std::string>{"c"});
  ASSERT_TRUE(reg->set_rule_enabled("c", false));
  // The new id is added to those already in the file, so the earlier "a" is not lost.
  EXPECT_EQ(loader::load_disabled_ids(dir / "disabled.yaml"), (std::vector<std::string>{"a", "c"}));
}

}  // namespace
}  // namespace orvek::regex
