// The fields of entity records: offsets under each reading rule, strings,
// and their writing.
#include "entity/record.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

using zorvin::Json;
namespace en = zorvin::entity;

namespace {

// Checks how offsets and strings are read from JSON entity records and written back. A table runs
// each JSON value through three offset rules, and the later tests cover whole spans, string
// members and the writing of absent offsets. Throughout, a value that does not fit its rule reads
// as absent rather than as an error.
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
constexpr auto kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::optional<std::int64_t> kNone;

// Each row holds one value and the result expected under each of the three rules, empty where the
// rule refuses it.
struct Case {
  const char* what;
  Json value;
  std::optional<std::int64_t> exact, saturating;
  std::optional<std::uint64_t> non_negative;
};

TEST(EntityRecord, EachRuleReadsItsOwnRangeOfOffsets) {
  // Exact takes only integers that fit int64, and NonNegative only integers from zero up to the
  // uint64 maximum. Saturating also takes floats, cutting toward zero (-12.9 gives -12, not -13)
  // and clamping at the int64 limits. For the value just above int64, the cast comes before the +
  // 1 because the signed sum would overflow.
  const Case cases[] = {
      {"zero", Json(0), 0, 0, 0u},
      {"positive", Json(42), 42, 42, 42u},
      {"negative", Json(-3), -3, -3, std::nullopt},
      {"int64 max", Json(kMax), kMax, kMax, static_cast<std::uint64_t>(kMax)},
      {"int64 min", Json(kMin), kMin, kMin, std::nullopt},
      {"above int64", Json(static_cast<std::uint64_t>(kMax) + 1), kNone, kMax, static_cast<std::uint64_t>(kMax) + 1},
      {"uint64 max", Json(kU64Max), kNone, kMax, kU64Max},
      {"fraction", Json(12.9), kNone, 12, std::nullopt},
      {"negative fraction", Json(-12.9), kNone, -12, std::nullopt},
      {"whole float", Json(7.0), kNone, 7, std::nullopt},
      {"huge float", Json(1e300), kNone, kMax, std::nullopt},
      {"huge negative float", Json(-1e300), kNone, kMin, std::nullopt},
      {"text", Json("5"), kNone, kNone, std::nullopt},
      {"null", Json(nullptr), kNone, kNone, std::nullopt},
      {"bool", Json(true), kNone, kNone, std::nullopt},
      {"array", Json::array({1}), kNone, kNone, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(en::read_offset<en::Offsets::Exact>(c.value), c.exact) << c.what;
    EXPECT_EQ(en::read_offset<en::Offsets::Saturating>(c.value), c.saturating) << c.what;
    EXPECT_EQ(en::read_offset<en::Offsets::NonNegative>(c.value), c.non_negative) << c.what;
  }
}

TEST(EntityRecord, SpanReadsStartAndEndOfAnObjectOnly) {
  // The two ends are read independently: a text in "end" does not spoil a good "start".
  auto span = en::read_span<en::Offsets::Exact>(Json{{"start", 3}, {"end", "x"}, {"text", "a"}});
  EXPECT_EQ(span.start, 3);
  EXPECT_EQ(span.end, std::nullopt);
  auto absent = en::read_span<en::Offsets::NonNegative>(Json{{"text", "a"}});
  // The test asks whether either optional holds a value, so an offset of 0 would count as present.
  EXPECT_FALSE(absent.start || absent.end);
  for (const Json& not_object : {Json::array({0, 1}), Json(4), Json(nullptr)}) {
    auto s = en::read_span<en::Offsets::Saturating>(not_object);
    EXPECT_FALSE(s.start || s.end) << not_object.dump();
  }
}

TEST(EntityRecord, StringMembersAreReadOnlyWhenTheyAreStrings) {
  const Json record = {{"label", "PERSON"}, {"text", 5}, {"chunk", nullptr}, {"reason", ""}};
  // A failed ASSERT leaves the test here, before the next line would dereference a null pointer.
  ASSERT_NE(en::string_member(record, "label"), nullptr);
  EXPECT_EQ(*en::string_member(record, "label"), "PERSON");
  EXPECT_EQ(en::string_member(record, "text"), nullptr);
  EXPECT_EQ(en::string_member(record, "chunk"), nullptr);
  EXPECT_EQ(en::string_member(record, "missing"), nullptr);
  EXPECT_EQ(en::string_member(Json::array({"label"}), "label"), nullptr);
  // string_or_empty gives "" for a member of another type, so only the pointer form can tell that
  // from a string that is really empty.
  EXPECT_EQ(en::string_or_empty(record, "text"), "");
  ASSERT_NE(en::string_member(record, "reason"), nullptr);  // empty, but there
  EXPECT_EQ(en::string_or_empty(record, "label"), "PERSON");
}

TEST(EntityRecord, WriteSpanGivesNullForAnAbsentOffset) {
  Json record = {{"text", "a"}, {"start", 1}, {"end", 2}};
  // The absent end must replace the old 2 with null; leaving it would pair the new start with a
  // stale end. The text member stays as it was.
  en::write_span(record, std::optional<std::int64_t>(5), std::optional<std::int64_t>());
  EXPECT_EQ(record, (Json{{"text", "a"}, {"start", 5}, {"end", nullptr}}));
  EXPECT_EQ(en::optional_json(std::optional<std::string>("c1")), Json("c1"));
  EXPECT_TRUE(en::optional_json(std::optional<std::uint32_t>()).is_null());
  // What is written reads back the same.
  auto back = en::read_span<en::Offsets::Exact>(record);
  // Null reads back as absent, so the pair survives the round trip.
  EXPECT_EQ(back.start, 5);
  EXPECT_EQ(back.end, std::nullopt);
}

}  // namespace
