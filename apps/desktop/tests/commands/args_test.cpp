// Argument decoding: required and optional keys, exact types, the error text.
#include <gtest/gtest.h>

#include "commands/args.h"

namespace orvek::commands {
namespace {

using nlohmann::json;

// Most tests here decode against this table. The third member marks a key as optional, so
// `documentId`, which leaves it out, is the one required key. It also stands first, and
// FirstFailureInDeclaredOrderWins relies on that place.
constexpr ArgSpec kSpec[] = {
    {"documentId", ArgType::Text},          {"enabled", ArgType::Bool, true}, {"workers", ArgType::U32, true},
    {"timeoutSeconds", ArgType::U64, true}, {"weight", ArgType::F32, true},   {"labels", ArgType::TextList, true},
    {"mapping", ArgType::Json, true},
};

TEST(Args, DecodesEveryTypeAndIgnoresExtraKeys) {
  // The two big numbers are the upper ends of their types, 2^32 - 1 for u32 and 2^64 - 1 for u64,
  // so a decoder that passed them through a signed or floating value would not give them back.
  // `weight` is written as the integer 2 on purpose: an f32 key takes whole numbers too.
  auto args = decode_args("cmd", kSpec, json::parse(R"({"documentId":"d1","enabled":false,"workers":4294967295,
                                          "timeoutSeconds":18446744073709551615,"weight":2,
                                          "labels":["a","ب"],"mapping":[{"x":1}],"other":1})"));
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(args->text("documentId"), "d1");
  EXPECT_EQ(args->boolean("enabled"), false);
  EXPECT_EQ(args->u32("workers"), 4294967295u);
  EXPECT_EQ(args->u64("timeoutSeconds"), 18446744073709551615ull);
  EXPECT_EQ(args->f32("weight"), 2.0f);
  EXPECT_EQ(args->texts("labels"), (std::vector<std::string>{"a", "ب"}));
  EXPECT_EQ(args->json("mapping"), json::parse(R"([{"x":1}])"));
  // `other` is in the call but not in the table. Such a key raises no error, and has() answers
  // false for it.
  EXPECT_FALSE(args->has("other"));
}

TEST(Args, OptionalMissingOrNullIsNotGiven) {
  auto args = decode_args("cmd", kSpec, json::parse(R"({"documentId":"d","enabled":null,"mapping":null})"));
  ASSERT_TRUE(args) << args.error();
  EXPECT_FALSE(args->has("enabled"));
  EXPECT_FALSE(args->has("mapping"));
  // Reading an optional key that was not given yields an empty optional rather than an error, so a
  // caller can supply its own default.
  EXPECT_FALSE(args->boolean("enabled").has_value());
}

TEST(Args, RequiredJsonAcceptsNull) {
  // Here `mapping` is required, so null is a value that reaches the command. In kSpec the same key
  // is optional, and there null counts as not given.
  constexpr ArgSpec spec[] = {{"mapping", ArgType::Json}};
  auto args = decode_args("protect_demask_mapping", spec, json::parse(R"({"mapping":null})"));
  ASSERT_TRUE(args) << args.error();
  EXPECT_EQ(args->json("mapping"), json(nullptr));
}

TEST(Args, ErrorTexts) {
  struct Case {
    const char* args;
    const char* error;
  };
  // The messages are compared whole. A value of the wrong JSON kind gives "invalid type", while an
  // integer outside the range gives "invalid value": -1 and 4294967296, one past the u32 maximum,
  // are the two such cases. Arguments that are not an object are reported under the name `args`,
  // and a bad list element under its list's key, without its index.
  const Case cases[] = {
      {R"({})", "invalid args `documentId` for command `cmd`: command cmd missing required key documentId"},
      {R"([1,2])", "invalid args `args` for command `cmd`: invalid type: sequence, expected a map"},
      {R"("dark")", "invalid args `args` for command `cmd`: invalid type: string \"dark\", expected a map"},
      {R"({"documentId":null})", "invalid args `documentId` for command `cmd`: invalid type: null, expected a string"},
      {R"({"documentId":5})",
       "invalid args `documentId` for command `cmd`: invalid type: integer `5`, expected a string"},
      {R"({"documentId":"d","enabled":"true"})",
       "invalid args `enabled` for command `cmd`: invalid type: string \"true\", expected a boolean"},
      {R"({"documentId":"d","enabled":1})",
       "invalid args `enabled` for command `cmd`: invalid type: integer `1`, expected a boolean"},
      {R"({"documentId":"d","workers":-1})",
       "invalid args `workers` for command `cmd`: invalid value: integer `-1`, expected u32"},
      {R"({"documentId":"d","workers":4294967296})",
       "invalid args `workers` for command `cmd`: invalid value: integer `4294967296`, expected u32"},
      {R"({"documentId":"d","workers":1.5})",
       "invalid args `workers` for command `cmd`: invalid type: floating point `1.5`, expected u32"},
      {R"({"documentId":"d","timeoutSeconds":"30"})",
       "invalid args `timeoutSeconds` for command `cmd`: invalid type: string \"30\", expected u64"},
      {R"({"documentId":"d","weight":true})",
       "invalid args `weight` for command `cmd`: invalid type: boolean `true`, expected f32"},
      {R"({"documentId":"d","labels":"a"})",
       "invalid args `labels` for command `cmd`: invalid type: string \"a\", expected a sequence"},
      {R"({"documentId":"d","labels":["a",2]})",
       "invalid args `labels` for command `cmd`: invalid type: integer `2`, expected a string"},
      {R"({"documentId":{}})", "invalid args `documentId` for command `cmd`: invalid type: map, expected a string"},
  };
  for (const Case& c : cases) {
    auto args = decode_args("cmd", kSpec, json::parse(c.args));
    ASSERT_FALSE(args) << c.args;
    EXPECT_EQ(args.error(), c.error) << c.args;
  }
}

TEST(Args, FirstFailureInDeclaredOrderWins) {
  // Both keys are wrong; the declared order decides which one is reported.
  auto args = decode_args("cmd", kSpec, json::parse(R"({"workers":"x"})"));
  ASSERT_FALSE(args);
  // The call lacks `documentId` and also gives `workers` as text. Looking for the name in
  // backquotes is enough to tell which key was reported.
  EXPECT_NE(args.error().find("`documentId`"), std::string::npos);
}

TEST(Args, ChunkRecords) {
  constexpr ArgSpec spec[] = {{"chunks", ArgType::Chunks}};
  // The unlisted key `n` inside the chunk must not make the record fail.
  auto ok = decode_args("detect_regex", spec,
                        json::parse(R"({"chunks":[{"id":"c1","text":"x","page_start":1,"page_end":1,"n":0}]})"));
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->chunks("chunks")->size(), 1u);
  EXPECT_EQ(ok->chunks("chunks")->front().id, "c1");

  auto missing = decode_args("detect_regex", spec, json::parse(R"({"chunks":[{"text":"x"}]})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `chunks` for command `detect_regex`: missing field `id`");
  // An object where the list should be gives the same wording as a text list does, while a record
  // without its `id` is reported as a missing field of `chunks`.
  auto shape = decode_args("detect_regex", spec, json::parse(R"({"chunks":{}})"));
  ASSERT_FALSE(shape);
  EXPECT_EQ(shape.error(), "invalid args `chunks` for command `detect_regex`: invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace orvek::commands
