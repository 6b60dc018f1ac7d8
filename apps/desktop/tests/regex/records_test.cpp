// Rule records: vocabularies, YAML reading and writing, strict chunk reading,
// the JSON forms returned to the interface, and the error texts.
#include <array>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <orvek/text/text.h>
#include "regex/errors.h"
#include "regex/models.h"
#include "rule_yaml.h"

namespace orvek::regex {
namespace {

// The rows of the rule-category table in packages/protocol/LABELS.md, which
// lists it beside the other label lists: "| 0 | `NATIONAL_ID` | هوية وطنية |".
std::vector<std::array<std::string, 3>> documented_categories() {
  std::ifstream in(ORVEK_LABELS_MD);
  // A function that returns a value cannot use ASSERT_TRUE. With an unreadable file the loop adds
  // no rows, and the caller's size check fails.
  EXPECT_TRUE(in) << ORVEK_LABELS_MD;
  std::vector<std::array<std::string, 3>> rows;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    // Any second-level heading ends the section, so tables elsewhere in the document are not read.
    if (line.starts_with("## ")) inside = line.starts_with("## Rule categories");
    // Leaves only the data rows: the header row begins with "| #" and the separator with "|---".
    if (!inside || !line.starts_with("| ") || line.starts_with("| #") || line.starts_with("|---")) continue;
    std::array<std::string, 3> row;
    // Starts after the leading bar. The sample row above gives "0", the word in its backticks and
    // the Arabic label, each trimmed.
    std::size_t at = 1;
    for (std::string& cell : row) {
      const std::size_t end = line.find('|', at);
      // A row with too few cells keeps empty strings for the rest and is still added, so it shows
      // up as a mismatch instead of vanishing. Columns after the third are ignored.
      if (end == std::string::npos) break;
      cell = std::string(orvek::text::trim(std::string_view(line).substr(at, end - at)));
      at = end + 1;
    }
    // The backticks go only when both are there with something between them.
    if (row[1].size() > 2 && row[1].front() == '`' && row[1].back() == '`')
      row[1] = row[1].substr(1, row[1].size() - 2);
    rows.push_back(row);
  }
  return rows;
}

TEST(Records, CategoryVocabulary) {
  ASSERT_EQ(all_categories().size(), kCategoryCount);
  // The table is the one LABELS.md documents, row for row and in number order.
  const auto documented = documented_categories();
  // Must stop the test on failure, because the loop indexes both tables with the same i.
  ASSERT_EQ(documented.size(), all_categories().size());
  for (std::size_t i = 0; i < documented.size(); ++i) {
    const RegexCategory c = all_categories()[i];
    // The enumerator's number is its position in the table, so inserting a category in the middle
    // renumbers all that follow.
    EXPECT_EQ(static_cast<std::size_t>(c), i);
    EXPECT_EQ(documented[i][0], std::to_string(i));
    EXPECT_EQ(documented[i][1], category_word(c));
    EXPECT_EQ(documented[i][2], category_label(c));
  }
  EXPECT_EQ(category_word(RegexCategory::NationalId), "NATIONAL_ID");
  EXPECT_EQ(category_label(RegexCategory::NationalId), "هوية وطنية");
  // Fixed numbers written out here catch a renumbering even when the table and LABELS.md were
  // changed together.
  EXPECT_EQ(static_cast<int>(RegexCategory::PaymentCard), 18);
  EXPECT_EQ(category_word(RegexCategory::PaymentCard), "PAYMENT_CARD");
  EXPECT_EQ(static_cast<int>(RegexCategory::Password), 22);
  EXPECT_EQ(category_label(RegexCategory::ApiKey), "مفتاح API");
  EXPECT_EQ(category_label(RegexCategory::DeviceId), "معرّف جهاز");
  EXPECT_EQ(category_word(RegexCategory::Custom), "CUSTOM");
  for (const RegexCategory c : all_categories()) EXPECT_EQ(category_from_word(category_word(c)), c);
  // Lookup is case sensitive in both vocabularies: category words are upper case and validation
  // words lower case.
  EXPECT_FALSE(category_from_word("national_id"));
  EXPECT_EQ(validation_from_word("saudi_national_id"), ValidationKind::SaudiNationalId);
  EXPECT_FALSE(validation_from_word("LUHN"));
}

TEST(Records, RuleDefaultsAndRoundTrip) {
  // The record has only the required fields and one unknown field, "colour", which is ignored.
  // Everything checked below beyond id and category is a default.
  auto rules = detail::parse_rule_list("- id: r1\n  category: EMAIL\n  pattern: 'a+'\n  colour: blue\n");
  ASSERT_TRUE(rules) << rules.error();
  ASSERT_EQ(rules->size(), 1U);
  const RegexRule& r = rules->front();
  EXPECT_EQ(r.id, "r1");
  EXPECT_TRUE(r.enabled);
  EXPECT_EQ(r.category, RegexCategory::Email);
  EXPECT_EQ(r.priority, 50);
  EXPECT_EQ(r.description, "");
  EXPECT_EQ(r.validation, ValidationKind::None);
  EXPECT_EQ(r.confidence, 1.0F);

  // Each field holds something that plain YAML could distort: quotes in the id, a negative
  // priority, a colon in the description, quotes and backslashes in the pattern.
  RegexRule odd{"id with 'quotes' and \"more\"",
                false,
                RegexCategory::Iban,
                -7,
                "وصف: نص",
                R"(\d{2}[" ']\\)",
                ValidationKind::Iban,
                0.95F};
  auto text = detail::emit_rules_yaml({r, odd});
  ASSERT_TRUE(text) << text.error();
  // All fields are written out, even those of the first rule that hold their defaults.
  for (const char* key :
       {"id:", "enabled:", "category:", "priority:", "description:", "pattern:", "validation:", "confidence:"}) {
    EXPECT_NE(text->find(key), std::string::npos) << key;
  }
  auto back = detail::parse_rule_list(*text);
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), 2U);
  // Equality covers every compared field after writing and reading, so nothing may be lost or
  // rounded on the way.
  EXPECT_EQ((*back)[0], r);
  EXPECT_EQ((*back)[1], odd);
  // No rules give an explicit empty list, not an empty text.
  EXPECT_EQ(*detail::emit_rules_yaml({}), "[]\n");
}

TEST(Records, RuleReadingErrors) {
  struct Case {
    const char* yaml;
    const char* message_start;
  };
  // A record that lacks several fields reports one of them: the first case has neither category
  // nor pattern and names category.
  const Case cases[] = {
      {"- id: a\n", "missing field `category`"},
      {"- category: EMAIL\n  pattern: x\n", "missing field `id`"},
      {"- id: a\n  category: EMAIL\n  id: b\n  pattern: x\n", "duplicate field `id`"},
      {"- id: a\n  category: national_id\n  pattern: x\n",
       "unknown variant `national_id`, expected one of `NATIONAL_ID`"},
      {"- id: a\n  category: EMAIL\n  pattern: x\n  validation: LUHN\n",
       "unknown variant `LUHN`, expected one of `none`"},
      {"- id: a\n  category: EMAIL\n  pattern: x\n  priority: 1.5\n", "invalid type"},
      {"id: a\n", "invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    auto rules = detail::parse_rule_list(c.yaml);
    ASSERT_FALSE(rules) << c.yaml;
    // Only the start is compared, since the reader appends the position to the message.
    EXPECT_TRUE(rules.error().starts_with(c.message_start)) << rules.error();
  }
  // The reader adds its position.
  EXPECT_NE(detail::parse_rule_list("- id: a\n").error().find("line 1"), std::string::npos);
  auto nan = detail::parse_rule_list("- id: a\n  category: EMAIL\n  pattern: x\n  confidence: .nan\n");
  ASSERT_TRUE(nan);
  // Reading accepts NaN as a confidence. It needs isnan() because NaN is not equal to itself.
  EXPECT_TRUE(std::isnan(nan->front().confidence));
}

TEST(Records, DisabledIdForms) {
  EXPECT_EQ(*detail::parse_disabled_ids("- a\n- b\n"), (std::vector<std::string>{"a", "b"}));
  // The second form is a list of records, where keys other than "id" are ignored.
  EXPECT_EQ(*detail::parse_disabled_ids("- id: a\n  why: old\n- id: b\n"), (std::vector<std::string>{"a", "b"}));
  // One list must keep to one form; mixing plain ids and records is refused.
  EXPECT_FALSE(detail::parse_disabled_ids("- a\n- id: b\n"));
  // Ids are written double-quoted, whether or not they need it.
  EXPECT_EQ(*detail::emit_ids_yaml({"x", "y z"}), "- \"x\"\n- \"y z\"\n");
}

TEST(Records, ChunkReading) {
  // A page number that is null and one that is absent both read as empty. Unknown fields are
  // skipped, nested ones too.
  auto ok = parse_chunks(
      R"([{"id":"c1","text":"نص","page_start":3,"page_end":null,"token_count":9,"meta":{"a":[1,{"b":2}]}},)"
      R"({"id":"c2","text":"x","page_start":null}])");
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->size(), 2U);
  EXPECT_EQ((*ok)[0].page_start, 3U);
  EXPECT_FALSE((*ok)[0].page_end);
  EXPECT_FALSE((*ok)[1].page_start);
  // The largest 32-bit value is still accepted; one more, 4294967296, is among the refused cases
  // below.
  EXPECT_EQ(parse_chunks(R"([{"id":"c","text":"x","page_start":4294967295}])")->front().page_start, 4294967295U);

  struct Case {
    const char* json;
    const char* message_start;
  };
  // Nothing is converted: a numeric id is not turned into text. A page of 1.5 has the wrong type,
  // while -1 and 4294967296 are whole numbers out of range and so have an invalid value.
  const Case cases[] = {
      {R"([{"text":"x"}])", "missing field `id`"},
      {R"([{"id":"c"}])", "missing field `text`"},
      {R"([{"id":"c","text":"x","text":"y"}])", "duplicate field `text`"},
      {R"([{"id":"c","text":"x","page_start":-1}])", "invalid value"},
      {R"([{"id":"c","text":"x","page_start":1.5}])", "invalid type: floating point"},
      {R"([{"id":"c","text":"x","page_end":4294967296}])", "invalid value"},
      {R"([{"id":7,"text":"x"}])", "invalid type: integer `7`, expected a string"},
      {R"([{"id":"c","text":["x"]}])", "invalid type: sequence, expected a string"},
      {R"({"id":"c","text":"x"})", "invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    auto r = parse_chunks(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_TRUE(r.error().starts_with(c.message_start)) << r.error();
  }
  EXPECT_FALSE(parse_chunks("[{\"id\":"));  // syntax error
  // The same reading for one object that is already parsed; it too requires the text.
  auto one = chunk_from_json(nlohmann::json{{"id", "c9"}, {"text", "t"}, {"page_start", 2}});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->page_start, 2U);
  EXPECT_FALSE(chunk_from_json(nlohmann::json{{"id", "c9"}}));
}

TEST(Records, JsonForms) {
  RegexEntity e{"0b7c6f38-7a45-4c2e-9d51-3f1f8f1b2a10", "رابط", "http://x", 4, 12, 0.95F, "url", std::nullopt, "c1"};
  // The whole text is compared, so the field order counts as well. A confidence of 0.95F must
  // print as 0.95 and not as its widened value 0.949999988. An entity without a page keeps the
  // field as null.
  EXPECT_EQ(to_json(e).dump(),
            R"({"id":"0b7c6f38-7a45-4c2e-9d51-3f1f8f1b2a10","label":"رابط","text":"http://x","start":4,"end":12,)"
            R"("confidence":0.95,"source":"regex","rule":"url","page":null,"chunk":"c1"})");
  e.page = 7;
  EXPECT_NE(to_json(e).dump().find(R"("page":7,)"), std::string::npos);

  RuleSummary s{"r", "بريد إلكتروني", true, "d", 5, std::nullopt};
  // Unlike the page of an entity, a missing pattern is left out of the object altogether.
  EXPECT_EQ(to_json(s).dump(),
            R"({"id":"r","category":"بريد إلكتروني","enabled":true,"description":"d","priority":5})");
  s.pattern = "x+";
  EXPECT_EQ(to_json(s).dump().find(R"("pattern":"x+")") != std::string::npos, true);

  // Empty tallies are written as empty objects, not as null or left out.
  EXPECT_EQ(to_json(DetectStats{3, 0, {}, {}}).dump(),
            R"({"chunk_count":3,"entity_count":0,"by_label":{},"by_rule":{}})");
  // A residual hit carries both names of its category: the fixed word and the label for display.
  EXPECT_EQ(to_json(ResidualHit{"IBAN", "آيبان", 1, 2, "iban_sa"}).dump(),
            R"({"category":"IBAN","label":"آيبان","start":1,"end":2,"rule_id":"iban_sa"})");
  const RegexRule rule{"r", true, RegexCategory::VatNumber, 50, "", "p", ValidationKind::Vat, 0.9F};
  // A rule gives its category as the fixed word, where a summary gives the Arabic label.
  EXPECT_EQ(to_json(rule).dump(),
            R"({"id":"r","enabled":true,"category":"VAT_NUMBER","priority":50,"description":"","pattern":"p",)"
            R"("validation":"vat","confidence":0.9})");
}

TEST(Records, ErrorTexts) {
  // These texts are compared in full here and repeated in the registry tests, so a change of
  // wording has to be made in both.
  EXPECT_EQ(RegexError::disabled().text(), "regex detection is disabled in configuration");
  EXPECT_EQ(RegexError::rules_dir_missing("/x").text(), "rules directory not found: /x");
  EXPECT_EQ(RegexError::io("/f", "boom").text(), "failed to read rules file /f: boom");
  EXPECT_EQ(RegexError::yaml("export", "bad").text(), "failed to parse YAML export: bad");
  EXPECT_EQ(RegexError::invalid_pattern("r", "pattern must not be empty").text(),
            "invalid regex pattern for rule 'r': pattern must not be empty");
  EXPECT_EQ(RegexError::duplicate_id("a").text(), "duplicate rule id: a");
  EXPECT_EQ(RegexError::limit("id", "rule id must not be empty").text(),
            "regex limit exceeded (id): rule id must not be empty");
  // This kind adds no prefix; the message is passed on as it is.
  EXPECT_EQ(RegexError::other("unknown rule id: z").text(), "unknown rule id: z");
}

TEST(Records, UnicodeTrimAndCount) {
  // Trimming covers Unicode spaces such as the no-break space, the ideographic space and the
  // paragraph separator, not only ASCII ones.
  EXPECT_EQ(orvek::text::trim("\u00a0\u3000 نص \u2029\t"), "نص");
  EXPECT_EQ(orvek::text::trim(" \u00a0 "), "");
  // Counts characters, not bytes: these four letters take eight bytes in UTF-8.
  EXPECT_EQ(orvek::text::char_count("عربي"), 4U);
}

}  // namespace
}  // namespace orvek::regex
