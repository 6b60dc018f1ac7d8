// The rule engine: detection over chunks in order, statistics, the entity
// budget, the custom-rule gate, the import command path and the start-up
// fallbacks.
#include <cstdlib>

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "regex/config_bridge.h"
#include "regex/engine.h"
#include "regex/loader.h"
#include "test_support.h"

namespace orvek::regex {
namespace {

using testing::LogCapture;
using testing::rule_yaml;
using testing::ScratchDir;
using testing::write_file;
namespace fs = std::filesystem;

// Leaves the other settings at their defaults, so a test changes just the flags it is about.
RegexSettings settings_for(const fs::path& rules_dir) {
  RegexSettings s;
  s.rules_dir = rules_dir.string();
  return s;
}

// The application root names a folder that does not exist, so a rule can come only from the
// scratch folders a test fills. `config_dir` is left unset; the fallback test sets it itself.
RegexPaths paths_with_user(const fs::path& user_config) {
  RegexPaths p;
  p.application_root = "/nonexistent-root";
  p.user_config_dir = user_config;
  return p;
}

TEST(Engine, DetectsInChunkOrderWithStats) {
  ScratchDir dir;
  write_file(dir / "rules/builtin.yaml", rule_yaml("num", "\\d+") + rule_yaml("word", "[a-z]+", 40));
  auto engine = RegexEngine::from_config(settings_for(dir / "rules"), paths_with_user(dir / "user"));
  ASSERT_TRUE(engine) << engine.error().text();
  std::vector<ChunkInput> chunks;
  for (int i = 0; i < 500; ++i) {
    // Chunk 7 holds "7 ab" on page 7: one match for "num" and one for "word", which never overlap.
    // 500 such chunks give 1,000 entities.
    chunks.push_back(
        ChunkInput{"c" + std::to_string(i), std::to_string(i) + " ab", static_cast<std::uint32_t>(i), std::nullopt});
  }
  // Neither rule matches "...", so this chunk adds no entity but still counts: 501 chunks in the
  // statistics.
  chunks.push_back(ChunkInput{"empty", "...", std::nullopt, std::nullopt});
  auto result = engine->detect_with_stats(chunks);
  ASSERT_TRUE(result);
  const auto& [entities, stats] = *result;
  ASSERT_EQ(entities.size(), 1000U);
  // With two entities a chunk, chunk i owns the entries 2i and 2i + 1; one entity out of chunk
  // order would shift the pairs after it.
  for (int i = 0; i < 500; ++i) {
    EXPECT_EQ(entities[2 * i].chunk, "c" + std::to_string(i));
    EXPECT_EQ(entities[2 * i].text, std::to_string(i));
    EXPECT_EQ(entities[2 * i].page, static_cast<std::uint32_t>(i));
    EXPECT_EQ(entities[2 * i + 1].text, "ab");
  }
  EXPECT_EQ(stats.chunk_count, 501U);
  EXPECT_EQ(stats.entity_count, 1000U);
  EXPECT_EQ(stats.by_rule.at("num"), 500U);
  EXPECT_EQ(stats.by_label.at("مخصص"), 1000U);

  // No chunks at all is a success, not an error. The JSON keeps all four keys, with the empty maps
  // written as {}.
  auto none = engine->detect_with_stats({});
  ASSERT_TRUE(none);
  EXPECT_EQ(to_json(none->second).dump(), R"({"chunk_count":0,"entity_count":0,"by_label":{},"by_rule":{}})");
}

TEST(Engine, DisabledAndEntityBudget) {
  ScratchDir dir;
  write_file(dir / "rules/builtin.yaml", rule_yaml("x", "x"));
  RegexSettings s = settings_for(dir / "rules");
  // A disabled engine is still built and loads its rules; the refusal comes from the detection
  // call.
  s.enabled = false;
  auto engine = RegexEngine::from_config(s, paths_with_user(dir / "user"));
  ASSERT_TRUE(engine);
  auto refused = engine->detect_chunks({testing::chunk("x")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "regex detection is disabled in configuration");

  s.enabled = true;
  // The flags change on the running engine: the rule loaded while it was disabled is the one that
  // matches below.
  engine->apply_flags(s);
  // 50,001 entities over 201 chunks: the first 50,000 in joined order.
  std::vector<ChunkInput> chunks;
  // 195 times 256 is 49,920, and the tail's 81 make 50,001, one over the budget. A text of 256
  // characters also stays within the cap of 256 matches a rule has for each KiB begun, so the
  // budget alone cuts.
  for (int i = 0; i < 195; ++i) chunks.push_back(ChunkInput{"c" + std::to_string(i), std::string(256, 'x'), {}, {}});
  chunks.push_back(ChunkInput{"tail", std::string(81, 'x'), {}, {}});
  ASSERT_EQ(195 * 256 + 81, 50'001);
  LogCapture log;
  auto cut = engine->detect_chunks(chunks);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 50'000U);
  EXPECT_EQ(cut->back().chunk, "tail");
  // The tail's matches start at 0 to 80. Dropping the last one leaves the match at 79 as the final
  // entity.
  EXPECT_EQ(cut->back().start, 79U);
  EXPECT_TRUE(log.contains("truncating regex detect results to entity budget entities=50001 max=50000"));
  // One character fewer gives exactly 50,000 matches: the budget itself is allowed, and nothing is
  // logged. A second capture is used because the first already holds the truncation message.
  chunks.back().text.pop_back();
  LogCapture quiet;
  EXPECT_EQ(engine->detect_chunks(chunks)->size(), 50'000U);
  EXPECT_FALSE(quiet.contains("truncating"));
}

TEST(Engine, ImportGateAndCommandPath) {
  ScratchDir dir;
  write_file(dir / "rules/builtin.yaml", rule_yaml("x", "x"));
  RegexSettings s = settings_for(dir / "rules");
  // Off before the engine is built, so this covers two things: the import is refused, and the
  // registry is loaded without custom rules.
  s.custom_rules = false;
  auto engine = RegexEngine::from_config(s, paths_with_user(dir / "user"));
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->import_custom_rules_yaml(rule_yaml("c", "c"), false).error().text(),
            "custom rules are disabled in configuration");
  // The gate has to come before the write: a refused import leaves no file that a later start
  // could load.
  EXPECT_FALSE(fs::exists(dir / "user/regex/custom.yaml"));

  s.custom_rules = true;
  engine->apply_flags(s);
  // One byte over the limit of 262,144. The text is only spaces, so the size is what gets
  // reported, not a parse result.
  EXPECT_EQ(engine->import_custom_rules_yaml(std::string(262145, ' '), false).error().limit_kind(), "yaml_size");
  auto invalid = engine->import_custom_rules_yaml("- id: c\n", false);
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().text().starts_with("invalid custom rules YAML: missing field `category`"));
  // Accepted; the registry was built without custom rules, so they are written but not loaded.
  EXPECT_EQ(*engine->import_custom_rules_yaml("\n  " + rule_yaml("c", "c") + "\n", false), 1U);
  EXPECT_EQ(loader::load_rule_list(dir / "user/regex/custom.yaml")->size(), 1U);
  EXPECT_EQ(engine->registry().rules().size(), 1U);
}

TEST(Engine, StartupFallsBackToConfigFolderThenToEmptyRules) {
  ScratchDir dir;
  write_file(dir / "config/regex/builtin.yaml", rule_yaml("fallback", "f") + rule_yaml("other", "o"));
  // The user's file switches off a rule that exists only in the fallback folder, which shows that
  // the user's layer applies to the fallback rules too.
  write_file(dir / "user/regex/disabled.yaml", "- other\n");
  RegexPaths paths = paths_with_user(dir / "user");
  paths.config_dir = dir / "config";
  // This folder is never created, so the first load fails and the engine has to turn to
  // `config_dir`.
  RegexSettings s = settings_for(dir / "missing");
  s.allow_overlapping = true;
  {
    LogCapture log;
    RegexEngine engine = RegexEngine::at_startup(s, paths);
    // The expected text stops before the path, which differs with each scratch folder.
    EXPECT_TRUE(
        log.contains("regex engine failed to load; creating empty engine from defaults error=rules directory "
                     "not found: "));
    // `rules()` lists switched-off rules as well, while `compiled()` holds only those that take
    // part in matching: two against one here.
    EXPECT_EQ(engine.registry().rules().size(), 2U);
    EXPECT_EQ(engine.registry().compiled().size(), 1U);  // "other" is off in the user's own file
    // The fallback engine drops the rules directory that failed but keeps the caller's flags.
    EXPECT_EQ(engine.config().rules_dir, "");
    EXPECT_TRUE(engine.config().allow_overlapping);
    // The user's files are the user's own: a switch and an import land in the
    // user's folder, the shared configuration folder is never written.
    ASSERT_TRUE(engine.registry().set_rule_enabled("fallback", false));
    // The new id is added after the one already in the file; a switch must not lose earlier
    // choices.
    EXPECT_EQ(loader::load_disabled_ids(dir / "user/regex/disabled.yaml"),
              (std::vector<std::string>{"other", "fallback"}));
    EXPECT_EQ(*engine.import_custom_rules_yaml(rule_yaml("mine", "m"), false), 1U);
    EXPECT_TRUE(fs::exists(dir / "user/regex/custom.yaml"));
    // Three rules are known by now, but "other" and "fallback" are both off, which leaves one
    // compiled.
    EXPECT_EQ(engine.registry().compiled().size(), 1U);  // "mine"
    EXPECT_FALSE(fs::exists(dir / "config/regex/disabled.yaml"));
    EXPECT_FALSE(fs::exists(dir / "config/regex/custom.yaml"));
  }
  fs::remove_all(dir / "user");
  // An unclosed list breaks the fallback file too. With the configured folder still missing, both
  // sources fail and the empty engine is the last resort.
  write_file(dir / "config/regex/builtin.yaml", "- id: [broken");
  // Both flags are set to the opposite of what is expected below, and `allow_overlapping` is still
  // true from above: the empty engine takes defaults, not the caller's flags.
  s.case_sensitive = true;
  s.custom_rules = false;
  LogCapture log;
  RegexEngine empty = RegexEngine::at_startup(s, paths);
  EXPECT_TRUE(log.contains("regex engine unavailable"));
  EXPECT_TRUE(empty.registry().rules().empty());
  EXPECT_FALSE(empty.config().case_sensitive);
  EXPECT_FALSE(empty.config().allow_overlapping);
  // This flag matters for the steps that follow: with it off, the import into the empty engine
  // would be refused.
  EXPECT_TRUE(empty.config().custom_rules);
  // Held in memory: nothing is read from or written to a shared temporary folder.
  EXPECT_EQ(empty.registry().user_dir(), dir / "user/regex");
  // Imports and switches of the empty engine go to the user's own regex folder.
  EXPECT_EQ(*empty.import_custom_rules_yaml(rule_yaml("mine", "m"), false), 1U);
  EXPECT_TRUE(fs::exists(dir / "user/regex/custom.yaml"));
  // The import takes effect at once, without a new engine, and recreates the user folder removed
  // above.
  EXPECT_EQ(empty.registry().compiled().size(), 1U);
  ASSERT_TRUE(empty.registry().set_rule_enabled("mine", false));
  EXPECT_EQ(loader::load_disabled_ids(dir / "user/regex/disabled.yaml"), std::vector<std::string>{"mine"});
}

TEST(Engine, ConfigurationSectionConverts) {
  // The three fields set here differ from their defaults; the two left alone show that
  // `case_sensitive` is off and `custom_rules` is on by default.
  config::RegexDetectionConfig section;
  section.enabled = false;
  section.allow_overlapping = true;
  section.rules_dir = "/opt/rules";
  const RegexSettings s = settings_from_config(section);
  EXPECT_FALSE(s.enabled);
  EXPECT_FALSE(s.case_sensitive);
  EXPECT_TRUE(s.allow_overlapping);
  EXPECT_TRUE(s.custom_rules);
  EXPECT_EQ(s.rules_dir, "/opt/rules");
  // Both structs carry their own default for the rules directory, and the two must stay equal.
  EXPECT_EQ(RegexSettings{}.rules_dir, config::RegexDetectionConfig{}.rules_dir);
}

TEST(Engine, StartupThroughTheConfigurationDirectories) {
  ScratchDir dir;
  write_file(dir / "rules/builtin.yaml", rule_yaml("shipped", "s"));
  write_file(dir / "config/regex/builtin.yaml", rule_yaml("from_config_dir", "c"));
  write_file(dir / "config/default.toml", "");
  // Both variables must be set before `engine_at_startup`, which is given only the section and no
  // paths.
  const orvek::testkit::ScopedEnv user_dir("ORVEK_USER_CONFIG_DIR", (dir / "user").string());
  const orvek::testkit::ScopedEnv config_dir("ORVEK_CONFIG_DIR", (dir / "config").string());
  config::RegexDetectionConfig section;
  section.rules_dir = (dir / "rules").string();
  RegexEngine engine = engine_at_startup(section);
  // Both folders hold a built-in file; the configured rules directory wins as long as it exists.
  EXPECT_EQ(engine.registry().compiled().front().id, "shipped");
  EXPECT_EQ(engine.registry().user_dir(), dir / "user/regex");
  ASSERT_TRUE(engine.import_custom_rules_yaml(rule_yaml("mine", "m"), false));
  EXPECT_TRUE(fs::exists(dir / "user/regex/custom.yaml"));
  // A rules directory that is missing falls back to the configuration directory's regex folder.
  section.rules_dir = (dir / "missing").string();
  RegexEngine fallback = engine_at_startup(section);
  // "mine" is still in the user's folder, but custom rules are placed after the built-in ones, so
  // the front entry tells which built-in file was loaded.
  EXPECT_EQ(fallback.registry().rules().front().id, "from_config_dir");
}

}  // namespace
}  // namespace orvek::regex
