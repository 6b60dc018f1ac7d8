// The rule commands through the router over a real rule engine built from a
// small rule folder: result records and their key order, the engine's error
// texts, import and export, and the poisoned engine lock.
#include <gtest/gtest.h>

#include <filesystem>

#include <orvek/testkit/testkit.h>
#include <asio/thread_pool.hpp>

#include "recording_app.h"

namespace orvek::commands {
namespace {

namespace fs = std::filesystem;
using testing::Answers;
using testing::RecordingApp;
using Json = nlohmann::ordered_json;

// Drives the rule commands end to end: JSON arguments go through the router to an engine compiled
// from these three rules, and the JSON answer is parsed back and checked. The fixture writes the
// rules to a scratch folder, builds the engine and shares one application state with the router.
// Tests that need other settings replace the engine in that state before their first call.
// Expected counts, ids and categories below all follow from this text, so a change here means
// changing them too.
constexpr const char* kRules = R"(- id: email
  category: EMAIL
  priority: 60
  description: mail address
  pattern: '[a-z]+@[a-z]+\.com'
- id: api_key
  category: API_KEY
  pattern: 'sk-[a-z0-9]{8}'
- id: iban
  category: IBAN
  pattern: 'SA[0-9]{6}'
)";

// Members are built in declaration order: the router takes the pool's executor and the state, so
// both come before it. The scratch folder comes first and is therefore removed last, after the
// engine and the router are gone.
class RuleCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("rules/builtin.yaml", kRules);
    state_->regex = std::make_shared<BlockingLock<regex::RegexEngine>>(engine({}));
    state_->config = std::make_shared<runtime::Locked<config::AppConfig>>();
  }

  // Builds an engine with the caller's switches but always this fixture's folders; the rules
  // folder in s is overwritten. The user folder also lies inside the scratch folder, which keeps
  // rules from one test out of the next.
  regex::RegexEngine engine(regex::RegexSettings s) {
    s.rules_dir = (dir_ / "rules").string();
    regex::RegexPaths paths;
    paths.application_root = dir_.path();
    paths.user_config_dir = dir_ / "user";
    auto e = regex::RegexEngine::from_config(s, paths);
    EXPECT_TRUE(e) << e.error().text();
    return std::move(*e);
  }

  // Makes an asynchronous command look synchronous: it dispatches, waits for the one answer and
  // returns it. The tag is empty because there is nothing to tell apart.
  Answer call(std::string_view name, nlohmann::json args) {
    Answers answers;
    EXPECT_TRUE(router_.dispatch(name, std::move(args), answers.reply_into("")));
    auto got = answers.wait(1);
    // wait() can time out with an empty list, and front() on that would be undefined behaviour.
    if (got.empty()) return Answer::error("no answer");
    return got.front().second;
  }
  // The value of an answer that must succeed.
  Json value(std::string_view name, nlohmann::json args) {
    Answer a = call(name, std::move(args));
    // EXPECT rather than ASSERT, since gtest's fatal checks only work in functions returning void.
    // A failed answer is reported here and yields a null value.
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    return a.ok ? Json::parse(a.json) : Json();
  }
  // The error text of an answer that must fail.
  std::string error(std::string_view name, nlohmann::json args) {
    Answer a = call(name, std::move(args));
    EXPECT_FALSE(a.ok) << name << ": " << a.json;
    auto j = nlohmann::json::parse(a.json);
    // Error answers are normally JSON strings, so parsing removes the quotes and escapes. Anything
    // else is returned raw, so that a mismatch shows it in full.
    return j.is_string() ? j.get<std::string>() : a.json;
  }

  orvek::testkit::ScratchDir dir_{"orvek-rule-cmds"};
  asio::thread_pool pool_{2};
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  Router router_{pool_.get_executor(), state_, std::make_shared<RecordingApp>()};
};

TEST_F(RuleCommands, DetectGivesEntitiesStatsAndTheDocumentId) {
  auto got = value("detect_regex", {{"documentId", "doc-7"},
                                    {"chunks",
                                     {{{"id", "c1"}, {"text", "write to ali@mail.com"}, {"page_start", 2}},
                                      {{"id", "c2"}, {"text", "nothing here"}}}}});
  // The order can be checked only because Json is ordered_json; plain nlohmann::json sorts its
  // keys, which would put document_id first.
  std::vector<std::string> keys;
  for (auto& [k, v] : got.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"entities", "stats", "document_id"}));
  EXPECT_EQ(got["document_id"], "doc-7");
  ASSERT_EQ(got["entities"].size(), 1u);
  const auto& e = got["entities"][0];
  EXPECT_EQ(e["text"], "ali@mail.com");
  EXPECT_EQ(e["rule"], "email");
  EXPECT_EQ(e["label"], "بريد إلكتروني");  // the category's display word
  // Offsets count from the start of the chunk: "write to " is nine characters, so the address
  // begins at 9.
  EXPECT_EQ(e["start"], 9);
  EXPECT_EQ(e["chunk"], "c1");
  EXPECT_EQ(got["stats"]["chunk_count"], 2);
  EXPECT_EQ(got["stats"]["entity_count"], 1);

  // A chunk record without its id is an argument error; nothing is detected.
  EXPECT_NE(error("detect_regex", {{"documentId", "d"}, {"chunks", {{{"text", "x"}}}}}).find("`chunks`"),
            std::string::npos);
}

TEST_F(RuleCommands, DetectWhileDisabledFailsWithTheEngineText) {
  regex::RegexSettings off;
  off.enabled = false;
  // The router holds the same AppState, so it sees the replaced engine on the next call.
  state_->regex = std::make_shared<BlockingLock<regex::RegexEngine>>(engine(off));
  // The chunk list is empty, yet the call still fails: being disabled is an error, not an empty
  // result.
  EXPECT_EQ(error("detect_regex", {{"documentId", "d"}, {"chunks", nlohmann::json::array()}}),
            "regex detection is disabled in configuration");
}

TEST_F(RuleCommands, ScansGiveHitsAndDistinctCategories) {
  struct Case {
    const char* command;
    nlohmann::json args;
    std::vector<std::string> categories;
    std::size_t hits;
  };
  // Holds two API keys, one IBAN and one mail address. Secrets therefore give 2 hits and residuals
  // 3, or 2 once SA123456 is ignored; the two keys share one category entry.
  const std::string text = "key sk-ab12cd34 and SA123456, again sk-zz99yy88, mail ali@mail.com";
  const Case cases[] = {
      // Secrets: only the secret categories; the IBAN and the mail are not secrets.
      {"scan_secrets", {{"text", text}}, {"API_KEY"}, 2},
      // Residuals: identifiers and secrets, in order of first appearance.
      {"scan_residuals", {{"text", text}}, {"API_KEY", "IBAN"}, 3},
      {"scan_residuals", {{"text", text}, {"ignoreReplacements", {"SA123456"}}}, {"API_KEY"}, 2},
      {"scan_residuals", {{"text", text}, {"ignoreReplacements", nullptr}}, {"API_KEY", "IBAN"}, 3},
      {"scan_secrets", {{"text", "plain words"}}, {}, 0},
      {"scan_residuals", {{"text", ""}}, {}, 0},
  };
  for (const Case& c : cases) {
    auto got = value(c.command, c.args);
    EXPECT_EQ(got.begin().key(), "hits") << c.args.dump();
    EXPECT_EQ(got["hits"].size(), c.hits) << c.args.dump();
    EXPECT_EQ(got["categories"].get<std::vector<std::string>>(), c.categories) << c.args.dump();
  }
  // Comparing the whole text pins the key order and shows that empty results are written as [] and
  // not null.
  EXPECT_EQ(value("scan_secrets", {{"text", "none"}}).dump(), R"({"hits":[],"categories":[]})");
}

TEST_F(RuleCommands, SwitchingARuleGivesTheListWithoutPatterns) {
  auto list = value("set_regex_rule_enabled", {{"ruleId", "email"}, {"enabled", false}});
  ASSERT_EQ(list.size(), 3u);
  for (const auto& rule : list) {
    EXPECT_FALSE(rule.contains("pattern")) << rule.dump();
    // Only the email rule may be off; the other two must keep their state.
    EXPECT_EQ(rule["enabled"], rule["id"] != "email") << rule.dump();
  }
  // The switch holds for detection too.
  auto got = value("detect_regex", {{"documentId", "d"}, {"chunks", {{{"id", "c"}, {"text", "ali@mail.com"}}}}});
  EXPECT_TRUE(got["entities"].empty());

  EXPECT_EQ(error("set_regex_rule_enabled", {{"ruleId", "nope"}, {"enabled", true}}), "unknown rule id: nope");
}

TEST_F(RuleCommands, ImportMergesAndCountsEveryCustomRule) {
  const std::string one = "- id: c_one\n  category: CUSTOM\n  pattern: 'one'\n";
  // The blank first line and trailing newlines are deliberate input: they must not stop the text
  // from being read as a rule list.
  const std::string two = "  \n- id: c_two\n  category: CUSTOM\n  pattern: 'two'\n\n";
  EXPECT_EQ(value("import_regex_custom_rules", {{"yaml", one}}), 1);
  EXPECT_EQ(value("import_regex_custom_rules", {{"yaml", two}}), 2);  // merged, counted after the merge
  // Replacing drops both earlier rules before adding this one, so the count falls from 2 to 1.
  EXPECT_EQ(value("import_regex_custom_rules", {{"yaml", one}, {"replace", true}}), 1);
  // The text matches both custom patterns, so a single entity from c_one proves that c_two is
  // gone.
  auto got = value("detect_regex", {{"documentId", "d"}, {"chunks", {{{"id", "c"}, {"text", "one two"}}}}});
  ASSERT_EQ(got["entities"].size(), 1u);
  EXPECT_EQ(got["entities"][0]["rule"], "c_one");

  EXPECT_TRUE(
      error("import_regex_custom_rules", {{"yaml", "- id: [broken"}}).starts_with("invalid custom rules YAML: "));
}

TEST_F(RuleCommands, ImportWhileCustomRulesAreOffIsRefused) {
  regex::RegexSettings s;
  s.custom_rules = false;
  state_->regex = std::make_shared<BlockingLock<regex::RegexEngine>>(engine(s));
  EXPECT_EQ(error("import_regex_custom_rules", {{"yaml", "- id: a\n  category: CUSTOM\n  pattern: 'a'\n"}}),
            "custom rules are disabled in configuration");
}

TEST_F(RuleCommands, ExportFormatIsJsonOnlyForJson) {
  for (const char* format : {"json", "JSON", "Json"}) {
    auto text = value("export_regex_rules", {{"format", format}});
    ASSERT_TRUE(text.is_string());
    // The last argument turns exceptions off; text that is not JSON comes back as a discarded
    // value, which the checks here and below rely on.
    auto parsed = nlohmann::json::parse(text.get<std::string>(), nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << format;
  }
  // Unknown names and null do not fail; they fall back to the YAML form.
  for (nlohmann::json format : {nlohmann::json("yml"), nlohmann::json("txt"), nlohmann::json(nullptr)}) {
    auto text = value("export_regex_rules", {{"format", format}}).get<std::string>();
    EXPECT_NE(text.find("- id: \"email\""), std::string::npos) << format << ": " << text;
    EXPECT_TRUE(nlohmann::json::parse(text, nullptr, false).is_discarded()) << format;
  }
}

TEST_F(RuleCommands, ReloadTakesTheConfiguredSwitches) {
  const nlohmann::json detect = {{"documentId", "d"}, {"chunks", {{{"id", "c"}, {"text", "ali@mail.com"}}}}};
  {
    // The guard lives only in this block, so the configuration is unlocked again before the
    // commands below read it.
    auto c = state_->config->try_lock();
    ASSERT_TRUE(c);
    (*c)->regex.enabled = false;
  }
  // The configuration shows the switch at once; the engine takes it at the reload.
  auto shown = value("get_regex_config", nlohmann::json::object());
  EXPECT_EQ(shown.begin().key(), "config");
  EXPECT_EQ(shown["config"]["enabled"], false);
  ASSERT_EQ(shown["rules"].size(), 3u);
  for (const auto& rule : shown["rules"]) EXPECT_FALSE(rule.contains("pattern"));
  // Detection still finds the address although the configuration already says disabled, because
  // the engine keeps the settings it was built with.
  EXPECT_EQ(value("detect_regex", detect)["entities"].size(), 1u);

  auto list = value("reload_regex_rules", nlohmann::json::object());
  EXPECT_EQ(list.size(), 3u);
  for (const auto& rule : list) EXPECT_FALSE(rule.contains("pattern"));
  EXPECT_EQ(error("detect_regex", detect), "regex detection is disabled in configuration");
}

TEST_F(RuleCommands, APoisonedLockRefusesEveryRuleCommand) {
  // An exception leaving the callback poisons the lock and still reaches the caller, hence the
  // EXPECT_THROW. From here on the engine is refused to every command listed below.
  EXPECT_THROW(state_->regex->with([](regex::RegexEngine&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  const std::pair<const char*, nlohmann::json> calls[] = {
      {"detect_regex", {{"documentId", "d"}, {"chunks", nlohmann::json::array()}}},
      {"scan_secrets", {{"text", "x"}}},
      {"scan_residuals", {{"text", "x"}}},
      {"set_regex_rule_enabled", {{"ruleId", "email"}, {"enabled", true}}},
      {"import_regex_custom_rules", {{"yaml", "[]"}}},
      {"export_regex_rules", nlohmann::json::object()},
      {"get_regex_config", nlohmann::json::object()},
      {"reload_regex_rules", nlohmann::json::object()},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(error(name, args), kPoisonedLock) << name;

  // The size test and the reading come before the lock, so their own texts win.
  EXPECT_TRUE(error("import_regex_custom_rules", {{"yaml", "- id: [x"}}).starts_with("invalid custom rules YAML"));
  // 256 * 1024 is 262,144, so this text is one byte longer. The error must be neither the lock's
  // text nor the YAML one, which places the size test ahead of both.
  std::string big(262'145, ' ');
  const std::string size_error = error("import_regex_custom_rules", {{"yaml", big}});
  EXPECT_NE(size_error, kPoisonedLock);
  EXPECT_EQ(size_error.find("invalid custom rules YAML"), std::string::npos) << size_error;
}

}  // namespace
}  // namespace orvek::commands
