// The settings zorvin takes from ORVEK: each start-road row moves its own
// variable and counts as a change that restarts zorvin, nothing else does,
// and a masking request keeps what it names.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <type_traits>

#include "config/zorvin_fields.h"

namespace orvek::config {
namespace {

std::map<std::string, std::string> environment_of(const AppConfig& c) {
  std::map<std::string, std::string> out;
  for (const auto& [variable, value] : start_environment(c)) out.emplace(variable, value);
  return out;
}

// Some other value of the same type.
template <class T>
void nudge(T& value) {
  if constexpr (std::is_same_v<T, bool>)
    value = !value;
  else if constexpr (std::is_same_v<T, std::string>)
    value += "-x";
  else
    value += 1;
}

TEST(ZorvinFields, EachStartValueMovesItsOwnVariableAndRestarts) {
  const AppConfig base;
  const auto before = environment_of(base);
  std::set<std::string_view> names;
  std::size_t start_rows = 0;
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              EXPECT_TRUE(names.insert(field.name).second) << "two rows named " << field.name;
              if (field.road != ZorvinRoad::Start) return;
              ++start_rows;
              AppConfig changed = base;
              nudge((changed.*field.section).*field.member);
              EXPECT_TRUE(start_settings_differ(base, changed)) << field.name;
              auto after = environment_of(changed);
              EXPECT_NE(after.at(std::string(field.name)), before.at(std::string(field.name))) << field.name;
              after[std::string(field.name)] = before.at(std::string(field.name));
              EXPECT_EQ(after, before) << "only " << field.name << " moves";
            }(),
            ...);
      },
      zorvin_fields());
  EXPECT_EQ(before.size(), start_rows);

  // Values zorvin reads from its files or requests are no reason to restart.
  AppConfig other = base;
  other.fusion.enabled = false;
  other.fusion.timeout_seconds = 5;
  other.slm.batch_size = 9;
  other.slm.target_entities = {"شخص"};
  other.masking.default_strategy = "hash";
  other.gliner.model = "x/y";
  EXPECT_FALSE(start_settings_differ(base, other));
}

TEST(ZorvinFields, StartValuesAreWrittenAsZorvinReadsThem) {
  AppConfig c;
  c.slm.enabled = false;
  c.slm.temperature = 0.1f;
  c.slm.max_tokens = 4096;
  c.slm.model = " Qwen/x ";  // as written, not trimmed
  c.fusion.regex_weight = 1.0f;
  c.fusion.gliner_weight = 0.6f;  // the nearest 32-bit float, not its 64-bit widening
  const auto env = environment_of(c);
  EXPECT_EQ(env.at("ORVEK_SLM__ENABLED"), "false");
  EXPECT_EQ(env.at("ORVEK_SLM__TEMPERATURE"), "0.1");
  EXPECT_EQ(env.at("ORVEK_SLM__MAX_TOKENS"), "4096");
  EXPECT_EQ(env.at("ORVEK_SLM__MODEL"), " Qwen/x ");
  EXPECT_EQ(env.at("ORVEK_FUSION__REGEX_WEIGHT"), "1");
  EXPECT_EQ(env.at("ORVEK_FUSION__GLINER_WEIGHT"), "0.6");
}

TEST(ZorvinFields, AMaskingRequestKeepsWhatItNamesAndTakesTheRest) {
  AppConfig c;
  c.masking.default_strategy = "hash";
  c.masking.placeholder = "[X]";
  c.masking.preserve_length = false;
  const nlohmann::json defaults = masking_request_defaults(c);
  EXPECT_EQ(defaults, nlohmann::json::parse(R"({"strategy":"hash","placeholder":"[X]","preserve_length":false})"));

  nlohmann::json payload = {{"strategy", "blackbox"}, {"placeholder", nullptr}, {"text", "a"}};
  fill_masking_request(payload, defaults);
  EXPECT_EQ(payload,
            nlohmann::json::parse(R"({"strategy":"blackbox","placeholder":null,"preserve_length":false,"text":"a"})"));
}

}  // namespace
}  // namespace orvek::config
