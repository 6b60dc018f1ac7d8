// Answer parsing, label normalisation, the label table and the label test.
#include <gtest/gtest.h>

#include "labels.h"
#include "parser.h"

using namespace zorvin::slm;

// Success means that an object was found, not that it has the expected keys: {"other":1} and a
// new_entities that is itself an object both parse and give an empty list. With two fences the
// first one wins, so the count is 1 and not the 3 of the second.
TEST(SlmParser, AcceptsObjectsFencesAndProse) {
  struct Case {
    const char* answer;
    std::size_t new_count;
  };
  const Case cases[] = {
      {R"({"new_entities":[{"a":1},{"b":2}]})", 2},
      {"```JSON\n{\"new_entities\":[1]}\n```", 1},
      {"Here you go:\n```json\n{\"new_entities\":[1]}\n```\nThanks.", 1},
      {"```json\n{\"new_entities\":[1]}\n```\n```json\n{\"new_entities\":[1,2,3]}\n```", 1},  // first fence
      {"Sure. {\"new_entities\":[1,2]} Done.", 2},
      {R"([{"new_entities":[1]}])", 1},  // an array holding exactly one object
      {R"({"new_entities":{"a":1}})", 0},
      {R"({"other":1})", 0},
      {"```JSON  {\"new_entities\":[1]}  ```", 1},
      {"```\n{\"new_entities\":[1,2]}\n```", 2},
  };
  for (const auto& c : cases) {
    auto parsed = parse_slm_output(c.answer);
    ASSERT_TRUE(parsed.has_value()) << c.answer;
    EXPECT_EQ(parsed->new_entities.size(), c.new_count) << c.answer;
  }
  // The elements are not checked at this stage: the bare numbers 1 and 2 count as two validated
  // entities.
  auto all =
      parse_slm_output(R"({"new_entities":[],"rejected_entities":[{"entity_id":"x"}],"validated_entities":[1,2]})");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->rejected_entities.size(), 1u);
  EXPECT_EQ(all->validated_entities.size(), 2u);
}

// The answer closes with two backticks, so the opening fence has no end and the object must be
// found without one. There is no timer here: a slow parser shows up as a test that seems to hang.
TEST(SlmParser, AnOpenFenceBeforeALongRunOfSpaceIsCheap) {
  // Backtracking over this takes minutes; the scan does not.
  const std::string answer = "```" + std::string(300000, ' ') + "{\"new_entities\":[1]} ``";
  auto parsed = parse_slm_output(answer);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->new_entities.size(), 1u);
}

// Both failures share the code INVALID_JSON, and the message tells them apart. The second message
// also covers JSON of the wrong shape: [1,2] is well formed but holds no object, and an array of
// two objects is refused where an array of one is unwrapped.
TEST(SlmParser, RejectsEmptyAndNonJson) {
  struct Case {
    const char* answer;
    const char* message;
  };
  const Case cases[] = {
      {"  \n \n ", "empty model output"},
      {"", "empty model output"},
      {"no json here", "model output is not valid JSON"},
      {"} reversed {", "model output is not valid JSON"},
      {R"({"a":1} and then {"b":2})", "model output is not valid JSON"},
      {R"([{"a":1},{"b":2}])", "model output is not valid JSON"},
      {"[1,2]", "model output is not valid JSON"},
      {"{\"new_entities\":[]} ```json```", "model output is not valid JSON"},  // the empty fence is the body
  };
  for (const auto& c : cases) {
    auto parsed = parse_slm_output(c.answer);
    ASSERT_FALSE(parsed.has_value()) << c.answer;
    EXPECT_EQ(parsed.error().code, "INVALID_JSON");
    EXPECT_EQ(parsed.error().message, c.message) << c.answer;
  }
}

// Case, hyphens and extra spaces are evened out before the table lookup, so "National-ID" reaches
// NATIONAL_ID. A key without a row comes back in its normalised form, as CREDIT_CARD does, and
// Arabic keeps a single space instead of an underscore.
TEST(SlmLabels, NormalisesToSchemaLabels) {
  struct Case {
    const char* label;
    const char* expected;
  };
  const Case cases[] = {
      {"national id", "هوية وطنية"},
      {"National-ID", "هوية وطنية"},
      {" NATIONAL_ID ", "هوية وطنية"},
      {"credit card", "CREDIT_CARD"},
      {"مدعى   عليه", "مدعى عليه"},
      {"NATIONAL_ID!", "NATIONAL_ID!"},
      {"  ", ""},
      {"law firm", "شركة"},
      {"judge", "قاضٍ"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_schema_label(c.label), c.expected) << c.label;
}

TEST(SlmLabels, TableHasItsRowsAndNothingElse) {
  const char* keys[] = {"ADDRESS",
                        "AUTHORITY",
                        "BANK",
                        "BANK_ACCOUNT",
                        "CASE_NUMBER",
                        "CITY",
                        "COMMITTEE",
                        "COMPANY",
                        "COUNTRY",
                        "COURT",
                        "COURT_REFERENCE",
                        "CR_NUMBER",
                        "DECISION_NUMBER",
                        "DEED_NUMBER",
                        "DEFENDANT",
                        "DEPARTMENT",
                        "DOCTOR",
                        "EMAIL",
                        "EMPLOYEE_ID",
                        "FILE_NUMBER",
                        "GOVERNMENT",
                        "IBAN",
                        "INSTITUTION",
                        "IQAMA",
                        "JUDGE",
                        "LAWYER",
                        "LAW_FIRM",
                        "LICENSE_NUMBER",
                        "LICENSE_PLATE",
                        "MEDICAL_ID",
                        "MEDICAL_RECORD",
                        "MINISTRY",
                        "NATIONAL_ID",
                        "ORG",
                        "ORGANIZATION",
                        "PASSPORT",
                        "PERSON",
                        "PHONE",
                        "PLAINTIFF",
                        "PLATE",
                        "POWER_OF_ATTORNEY",
                        "REGION",
                        "TRANSACTION_NUMBER",
                        "VAT_NUMBER"};
  std::size_t bytes = 0;
  for (const char* k : keys) {
    auto ar = en_to_ar(k);
    ASSERT_TRUE(ar) << k;
    bytes += ar->size();
  }
  // Guards the list above, since a key dropped from it would go unchecked. The byte total covers
  // the values: an Arabic letter takes two bytes in UTF-8, so adding one to a label moves 579 to
  // 581.
  EXPECT_EQ(std::size(keys), 44u);
  EXPECT_EQ(bytes, 579u);  // the Arabic labels, byte for byte
  // U+064D is a combining mark that is easily lost in an editor; a label without it is a different
  // string, so it is spelled by code point.
  EXPECT_EQ(en_to_ar("JUDGE"), "قاض\u064D");
  EXPECT_EQ(en_to_ar("LAWYER"), "محام\u064D");
  EXPECT_EQ(en_to_ar("PLAINTIFF"), "مدعي");
  // The lookup is exact and case-sensitive; folding the case is left to to_schema_label.
  EXPECT_FALSE(en_to_ar("person"));
  EXPECT_FALSE(en_to_ar("CREDIT_CARD"));
}

// The limit is 64 characters, not bytes: 64 Arabic letters take 128 bytes and pass, while 65 fail.
// A plain space is allowed, but a line feed is not.
TEST(SlmLabels, LabelTest) {
  std::string arabic64, arabic65;
  for (int i = 0; i < 64; ++i) arabic64 += "ب";
  arabic65 = arabic64 + "ب";
  EXPECT_TRUE(matches_label(arabic64));
  EXPECT_FALSE(matches_label(arabic65));
  EXPECT_FALSE(matches_label("a/b"));
  EXPECT_TRUE(matches_label("رقم-هوية"));
  EXPECT_TRUE(matches_label("قاضٍ"));
  EXPECT_TRUE(matches_label("NATIONAL_ID 2"));
  EXPECT_TRUE(matches_label("تـطـويل"));
  EXPECT_FALSE(matches_label("a\nb"));
  EXPECT_FALSE(matches_label(""));
  EXPECT_FALSE(matches_label("NATIONAL_ID!"));
  EXPECT_TRUE(matches_ascii_label("Nat-ional_ID 1"));
  EXPECT_FALSE(matches_ascii_label("هوية"));
}
