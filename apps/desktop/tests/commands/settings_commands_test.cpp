// The settings commands through the router, on a scratch configuration
// (a copy of the shipped default.toml and a user.toml of the test's own),
// with the stand-in worker playing both the Python engine and zorvin and
// recording every request it is sent: argument and range errors, round
// trips through user.toml, the failed reload, and the push or restart as the
// workers see it.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <toml++/toml.h>

#include <fmt/format.h>

#include "config/loader.h"
#include "documents/manager.h"
#include "python/manager.h"
#include "recording_app.h"
#include "sidecar/manager.h"
#include "test_support.h"
#include "utils/runtime_paths.h"

namespace orvek::commands {
namespace {

namespace fs = std::filesystem;
using config::test::read_file;
using config::test::write_file;
using nlohmann::json;
using testing::Answers;
using testing::RecordingApp;

// How [zorvin] routes, as written into the seeded user.toml.
enum class Routing { PythonOnly, Mixed, ProfileB };

// One line of the record file. Both workers append to the same file, so the order of the entries
// is the order of requests across the two processes.
struct Sent {
  int pid;
  std::string action;
};

// Fixture for the round trip of a setting. start() writes user.toml and builds the managers from
// the loaded result; a setter then changes the file, reloads it and tells the workers, which log
// their requests to record_. The tests read the file, the log and the process ids. A pid ties log
// entries to one process, so a restart shows up as a new pid with its own entries.
class SettingsCommands : public config::test::IsolatedTest {
 protected:
  void SetUp() override {
    IsolatedTest::SetUp();
    cfg_ = root() / "cfg";
    user_ = root() / "user";
    record_ = root() / "sent.txt";
    write_file(cfg_ / "default.toml", read_file(fs::path(ORVEK_SHIPPED_CONFIG_DIR) / "default.toml"));
    fs::create_directories(user_);
    set_env("ORVEK_CONFIG_DIR", cfg_.string());
    set_env("ORVEK_USER_CONFIG_DIR", user_.string());
    // The variable is how the worker processes learn where to log, so it has to be set before one
    // starts.
    set_env("ORVEK_STANDIN_RECORD", record_.string());
    // The Python engine: main.py for the stand-in, which is its interpreter.
    const fs::path engine = root() / "engine";
    write_file(engine / "main.py", "mode=echo\n");
    write_file(engine / "pyproject.toml", "");
    fs::create_directories(engine / ".venv" / "bin");
    fs::create_symlink(STANDIN_WORKER, engine / ".venv" / "bin" / "python");
    set_env("ORVEK_AI_ENGINE_DIR", engine.string());
    utils::init_runtime_paths(std::nullopt, user_, root() / "data");
  }

  void TearDown() override {
    router_.reset();
    state_.reset();  // the workers' processes end with their managers
    IsolatedTest::TearDown();
  }

  // user.toml as a user may have edited it: comments, a table of no known
  // section, an unknown key inside a known one, and the [zorvin] routing.
  std::string seeded(Routing routing, const char* zorvin = STANDIN_WORKER) const {
    // Fills the enabled key under [zorvin], so PythonOnly switches zorvin off altogether. Mixed
    // leaves it on with fusion alone on Python, and ProfileB has it on with every stage native.
    const char* python_enabled = routing == Routing::PythonOnly ? "false" : "true";
    const char* fusion = routing == Routing::Mixed ? "python" : "native";
    return fmt::format(
        "# kept by hand\n"
        "[my_notes]\nkeep = 1 # a note\n\n"
        "[logging]\ndirectory = \"{0}/logs\"\n\n"
        "[appearance]\n# the theme the user picked\ntheme = \"light\"\nfuture_key = \"x\"\n\n"
        "[zorvin]\nenabled = {1}\nbinary_path = \"{2}\"\nchunking = \"native\"\nfusion = \"{3}\"\n"
        "masking = \"native\"\ngliner = \"native\"\nmodels = \"native\"\nocr = \"native\"\nslm = \"native\"\n",
        root().string(), python_enabled, zorvin, fusion);
  }

  // Seeds user.toml, loads it and builds the shared objects from it.
  void start(Routing routing, const std::string& extra = {}, const char* zorvin = STANDIN_WORKER) {
    // extra lands behind the [zorvin] table, so it has to open with a table header of its own, one
    // that seeded() does not already write; TOML refuses a table defined twice.
    write_file(user_toml(), seeded(routing, zorvin) + extra);
    restart();
  }

  // Loads user.toml as a fresh start of the application does and builds the
  // shared objects from it.
  void restart() {
    // The old router and managers go first, so that the new managers are built with none of the
    // old workers around.
    router_.reset();
    state_.reset();
    auto loaded = config::loader::load();
    ASSERT_TRUE(loaded) << loaded.error().message();
    state_ = std::make_shared<AppState>();
    state_->python = std::make_shared<runtime::Locked<python::PythonManager>>(*loaded);
    state_->sidecar = std::make_shared<runtime::Locked<sidecar::NativeSidecarManager>>(*loaded);
    state_->config = std::make_shared<runtime::Locked<config::AppConfig>>(*loaded);
    state_->documents = std::make_shared<runtime::Locked<documents::DocumentManager>>(loaded->documents, loaded->ocr);
    router_ = std::make_unique<Router>(rt_.executor(), state_, std::make_shared<RecordingApp>());
  }

  Answer call(std::string_view name, json args = json::object()) {
    Answers answers;
    EXPECT_TRUE(router_->dispatch(name, std::move(args), answers.reply_into("")));
    auto got = answers.wait(1);
    return got.empty() ? Answer::error("no answer") : got.front().second;
  }
  // Requires an ok answer and gives its parsed JSON, or null after a failure so that the test goes
  // on. An ok answer from zorvin still holds an envelope with its own success field, which the
  // tests check separately.
  json value(std::string_view name, json args = json::object()) {
    Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    return a.ok ? json::parse(a.json) : json();
  }

  fs::path user_toml() const { return user_ / "user.toml"; }
  toml::table user_table() const { return toml::parse_file(user_toml().string()); }

  // Reads the whole log anew, so the result is a snapshot to take after the command has answered.
  // Without a file the first read fails and the list is empty, which the tests use as proof that
  // no worker was contacted.
  std::vector<Sent> sent() const {
    std::vector<Sent> out;
    std::ifstream in(record_);
    Sent s;
    while (in >> s.pid >> s.action) out.push_back(s);
    return out;
  }
  static std::vector<std::string> actions_of(const std::vector<Sent>& all, int pid) {
    std::vector<std::string> out;
    for (const auto& s : all)
      if (s.pid == pid) out.push_back(s.action);
    return out;
  }

  // The process id of each worker now (0: none runs).
  int python_pid() {
    // The pointer is a parameter, not a capture: parameters are kept in the coroutine itself,
    // captures are not. An absent child and a child without an id both give 0, which no process in
    // the log has.
    return rt_.block_on([](Shared<python::PythonManager> m) -> runtime::Task<int> {
      auto g = co_await m->lock();
      co_return g->child && g->child->id() ? *g->child->id() : 0;
    }(state_->python));
  }
  int zorvin_pid() {
    return rt_.block_on([](Shared<sidecar::NativeSidecarManager> m) -> runtime::Task<int> {
      auto g = co_await m->lock();
      co_return g->child && g->child->id() ? *g->child->id() : 0;
    }(state_->sidecar));
  }
  void start_zorvin() {
    auto ok = rt_.block_on([](Shared<sidecar::NativeSidecarManager> m) -> runtime::Task<bool> {
      auto g = co_await m->lock();
      auto c = co_await g->ensure_started();
      co_return c.has_value();
    }(state_->sidecar));
    ASSERT_TRUE(ok);
  }
  void start_python() {
    auto ok = rt_.block_on([](Shared<python::PythonManager> m) -> runtime::Task<bool> {
      auto g = co_await m->lock();
      auto c = co_await g->ensure_started();
      co_return c.has_value();
    }(state_->python));
    ASSERT_TRUE(ok);
  }

  fs::path cfg_, user_, record_;
  // Declared before the state and the router, so it is destroyed after them.
  runtime::Runtime rt_{2};
  std::shared_ptr<AppState> state_;
  std::unique_ptr<Router> router_;
};

TEST_F(SettingsCommands, ArgumentsOfTheWrongTypeAreRefusedBeforeTheFileIsTouched) {
  start(Routing::PythonOnly);
  const std::string before = read_file(user_toml());
  // -1 and 1.5 count as wrong types here, since workers and timeoutSeconds take whole numbers from
  // zero up; 0 itself passes this stage and is refused by the range check in the next test.
  const std::tuple<const char*, json, const char*> cases[] = {
      {"set_privacy_config", {{"telemetryConsent", 1}}, "telemetryConsent"},
      {"set_ocr_config", {{"languages", "ar"}}, "languages"},
      {"set_ocr_config", {{"workers", -1}}, "workers"},
      {"set_ocr_config", {{"timeoutSeconds", 1.5}}, "timeoutSeconds"},
      {"set_appearance_config", {{"theme", true}}, "theme"},
      {"set_masking_config", {{"preserveLength", "yes"}}, "preserveLength"},
      {"set_fusion_config", {{"regexWeight", "0.5"}}, "regexWeight"},
      {"set_slm_config", {{"targetEntities", {1, 2}}}, "targetEntities"},
      {"set_gliner_config", {{"batchSize", true}}, "batchSize"},
  };
  for (const auto& [command, args, key] : cases) {
    Answer a = call(command, args);
    EXPECT_FALSE(a.ok) << command;
    EXPECT_NE(a.json.find(fmt::format("invalid args `{}` for command `{}`", key, command)), std::string::npos)
        << a.json;
  }
  EXPECT_EQ(read_file(user_toml()), before);
  EXPECT_TRUE(sent().empty());
}

TEST_F(SettingsCommands, WriterChecksAnswerTheirOwnTextAndChangeNothing) {
  start(Routing::PythonOnly);
  const std::string before = read_file(user_toml());
  struct Case {
    const char* setter;
    const char* getter;
    json args;
    const char* text;
  };
  // Cases with two bad values fix the order of the checks: with timeoutSeconds and workers both 0
  // the timeout is named, and with mode guess and device tpu the mode. The overlap threshold
  // excludes 0 itself. The placeholder of a blank and a tab is refused because the same call sets
  // the strategy placeholder.
  const Case cases[] = {
      {"set_privacy_config",
       "get_privacy_config",
       {{"telemetryConsent", "maybe"}},
       "telemetry_consent must be unset, declined, or accepted"},
      {"set_appearance_config", "get_appearance_config", {{"theme", "blue"}}, "theme must be system, light, or dark"},
      {"set_ocr_config", "get_ocr_config", {{"languages", json::array()}}, "languages must not be empty"},
      {"set_ocr_config", "get_ocr_config", {{"timeoutSeconds", 0}, {"workers", 0}}, "timeout_seconds must be >= 1"},
      {"set_ocr_config", "get_ocr_config", {{"workers", 0}}, "workers must be >= 1"},
      {"set_ocr_config",
       "get_ocr_config",
       {{"lowConfidenceThreshold", 1.5}},
       "low_confidence_threshold must be between 0 and 1"},
      {"set_masking_config",
       "get_masking_config",
       {{"defaultStrategy", "redact"}},
       "default_strategy must be blackbox, placeholder, hash, or synthetic"},
      {"set_masking_config",
       "get_masking_config",
       {{"defaultStrategy", "placeholder"}, {"placeholder", " \t"}},
       "placeholder must not be empty when strategy is placeholder"},
      {"set_fusion_config", "get_fusion_config", {{"glinerWeight", 1.01}}, "gliner_weight must be between 0 and 1"},
      {"set_fusion_config",
       "get_fusion_config",
       {{"overlapIouThreshold", 0}},
       "overlap_iou_threshold must be in (0, 1]"},
      {"set_slm_config",
       "get_slm_config",
       {{"mode", "guess"}, {"device", "tpu"}},
       "mode must be completion, review, or both"},
      {"set_slm_config", "get_slm_config", {{"device", "tpu"}}, "device must be auto, cpu, cuda, or mps"},
      {"set_slm_config", "get_slm_config", {{"temperature", 2.5}}, "temperature must be between 0 and 2"},
      {"set_slm_config", "get_slm_config", {{"maxTokens", 0}}, "max_tokens must be >= 1"},
      {"set_slm_config", "get_slm_config", {{"targetEntities", json::array()}}, "target_entities must not be empty"},
      {"set_gliner_config",
       "get_gliner_config",
       {{"confidenceThreshold", -0.1}},
       "confidence_threshold must be between 0 and 1"},
      {"set_gliner_config", "get_gliner_config", {{"labels", json::array()}}, "labels must not be empty"},
  };
  for (const Case& c : cases) {
    // The getter is asked before and after, so a refusal must leave the shared configuration as
    // well as the file alone.
    const json shown = value(c.getter);
    Answer a = call(c.setter, c.args);
    EXPECT_FALSE(a.ok) << c.setter;
    EXPECT_EQ(a.json, json(c.text).dump()) << c.setter;
    EXPECT_EQ(value(c.getter), shown) << c.setter;
  }
  EXPECT_EQ(read_file(user_toml()), before);
  EXPECT_TRUE(sent().empty());  // no push after a refusal
}

TEST_F(SettingsCommands, EachSectionRoundTripsThroughUserToml) {
  start(Routing::PythonOnly);
  struct Case {
    const char* setter;
    const char* getter;
    json args;
    // Dotted user.toml key -> the value expected there and in the answer.
    std::vector<std::pair<std::string, json>> expect;
  };
  // Arguments are flat and camelCase, the file nested and snake_case: useGpu ends up as
  // ocr.performance.use_gpu. Two cases carry more than a plain copy: a blank gliner model is
  // stored as kDefaultGlinerModel, and overlapIouThreshold 1 is the upper end of its range, given
  // as an integer.
  const Case cases[] = {
      {"set_privacy_config",
       "get_privacy_config",
       {{"telemetryConsent", "accepted"}},
       {{"privacy.telemetry_consent", "accepted"}}},
      {"set_appearance_config", "get_appearance_config", {{"theme", "dark"}}, {{"appearance.theme", "dark"}}},
      {"set_ocr_config",
       "get_ocr_config",
       {{"enabled", false},
        {"languages", {"fr", "ar"}},
        {"timeoutSeconds", 77},
        {"workers", 3},
        {"useGpu", true},
        {"includeBlocks", false},
        {"lowConfidenceThreshold", 0.25}},
       {{"ocr.enabled", false},
        {"ocr.languages", {"fr", "ar"}},
        {"ocr.timeout_seconds", 77},
        {"ocr.performance.workers", 3},
        {"ocr.performance.use_gpu", true},
        {"ocr.output.include_blocks", false},
        {"ocr.output.low_confidence_threshold", 0.25}}},
      {"set_masking_config",
       "get_masking_config",
       {{"enabled", false}, {"defaultStrategy", "hash"}, {"placeholder", "[X]"}, {"preserveLength", true}},
       {{"masking.enabled", false},
        {"masking.default_strategy", "hash"},
        {"masking.placeholder", "[X]"},
        {"masking.preserve_length", true}}},
      {"set_fusion_config",
       "get_fusion_config",
       {{"regexWeight", 0.5}, {"glinerWeight", 0.25}, {"slmWeight", 0.125}, {"overlapIouThreshold", 1}},
       {{"fusion.regex_weight", 0.5},
        {"fusion.gliner_weight", 0.25},
        {"fusion.slm_weight", 0.125},
        {"fusion.overlap_iou_threshold", 1}}},
      {"set_slm_config",
       "get_slm_config",
       {{"enabled", true},
        {"mode", "review"},
        {"temperature", 0.5},
        {"maxTokens", 256},
        {"batchSize", 2},
        {"device", "cpu"},
        {"skipDenseChunks", false},
        {"targetEntities", {"PERSON", "IBAN"}}},
       {{"slm.enabled", true},
        {"slm.mode", "review"},
        {"slm.temperature", 0.5},
        {"slm.max_tokens", 256},
        {"slm.batch_size", 2},
        {"slm.device", "cpu"},
        {"slm.skip_dense_chunks", false},
        {"slm.target_entities", {"PERSON", "IBAN"}}}},
      {"set_gliner_config",
       "get_gliner_config",
       {{"model", "  "}, {"batchSize", 4}, {"confidenceThreshold", 0.75}, {"device", "auto"}, {"labels", {"person"}}},
       {{"gliner.model", std::string(config::kDefaultGlinerModel)},
        {"gliner.batch_size", 4},
        {"gliner.confidence_threshold", 0.75},
        {"gliner.device", "auto"},
        {"gliner.labels", {"person"}}}},
  };
  for (const Case& c : cases) {
    const json answer = value(c.setter, c.args);
    const toml::table file = user_table();
    for (const auto& [dotted, want] : c.expect) {
      const auto node = file.at_path(dotted);
      ASSERT_TRUE(node) << c.setter << " " << dotted;
      json got;
      // The branch goes by the type stored in the file and not by whether a value converts, so a
      // flag written as 1 would show up as a number and fail against true.
      if (auto b = node.value<bool>(); node.is_boolean())
        got = *b;
      else if (node.is_integer())
        got = *node.value<std::int64_t>();
      else if (node.is_floating_point())
        got = *node.value<double>();
      else if (node.is_string())
        got = *node.value<std::string>();
      else if (const toml::array* arr = node.as_array()) {
        got = json::array();
        for (const auto& item : *arr) got.push_back(*item.value<std::string>());
      }
      // Numbers are compared as doubles, so the 1 expected for the overlap threshold matches 1 and
      // 1.0 alike.
      if (want.is_number()) {
        EXPECT_DOUBLE_EQ(got.get<double>(), want.get<double>()) << dotted;
      } else {
        EXPECT_EQ(got, want) << dotted;
      }
      // The same value in the answer, under the key path below the section.
      const std::string below = dotted.substr(dotted.find('.') + 1);
      json shown = answer;
      // Walks the answer along the dotted path. For performance.workers the first pass finds the
      // dot at 11, steps into performance and sets at to 12; the second finds none, so dot becomes
      // the length 19, workers is read and at = 20 ends the loop. A key that is absent gives null,
      // which then fails the test below.
      for (std::size_t at = 0; at <= below.size();) {
        const std::size_t dot = std::min(below.find('.', at), below.size());
        shown = shown.value(below.substr(at, dot - at), json());
        at = dot + 1;
      }
      if (want.is_number()) {
        EXPECT_DOUBLE_EQ(shown.get<double>(), want.get<double>()) << c.setter << " " << below;
      } else {
        EXPECT_EQ(shown, want) << c.setter << " " << below;
      }
    }
    EXPECT_EQ(value(c.getter), answer) << c.getter;  // the getter shows the swapped configuration
  }
  // What the user wrote by hand is still there, in its place.
  const std::string text = read_file(user_toml());
  // These pieces come from seeded(). They must survive seven rewrites of the file, comments and
  // unknown keys included.
  for (const char* kept :
       {"# kept by hand\n", "[my_notes]\nkeep = 1 # a note\n", "# the theme the user picked\n", "future_key = \"x\""}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n" << text;
  }
  EXPECT_LT(text.find("# kept by hand"), text.find("[my_notes]"));
}

TEST_F(SettingsCommands, AnEmptyCallRewritesTheFileAndSnakeCaseKeysAreIgnored) {
  start(Routing::PythonOnly);
  fs::remove_all(user_);  // directory and file missing
  // With neither directory nor file the setter has to create both. A null argument counts as not
  // given, so the answer shows unset, and yet the privacy table is written.
  const json privacy = value("set_privacy_config", {{"telemetryConsent", nullptr}});
  EXPECT_EQ(privacy, json::parse(R"({"telemetry_consent":"unset"})"));
  ASSERT_TRUE(fs::exists(user_toml()));
  EXPECT_TRUE(user_table()["privacy"].is_table());

  // default_strategy is not an argument name, defaultStrategy is; the unknown key is dropped
  // without an error and reaches neither the answer nor the file.
  const json masking = value("set_masking_config", {{"enabled", false}, {"default_strategy", "hash"}});
  EXPECT_EQ(masking["enabled"], false);
  EXPECT_EQ(masking["default_strategy"], "placeholder");
  EXPECT_FALSE(user_table().at_path("masking.default_strategy"));
  // The answer keeps the section's key order.
  Answer a = call("get_masking_config");
  // Compared as raw text because json::parse() sorts the keys; rfind() with position 0 tests for a
  // prefix.
  EXPECT_EQ(a.json.rfind(R"({"enabled":false,"default_strategy":"placeholder","placeholder":)", 0), 0u) << a.json;
}

TEST_F(SettingsCommands, AFailedReloadKeepsTheSharedConfigurationAndTheWorkers) {
  start(Routing::PythonOnly, "\n[masking]\ndefault_strategy = \"placeholder\"\nplaceholder = \"[REDACTED]\"\n");
  const json before = value("get_masking_config");
  const std::string file_before = read_file(user_toml());
  // The writer checks a blank placeholder against the strategy given in the same call, and none is
  // given. It is the reload that sees it together with the placeholder strategy from the file and
  // refuses, after user.toml was already written, so the old text has to be put back.
  Answer a = call("set_masking_config", {{"placeholder", "   "}});  // passes the writer, fails validation
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, json("configuration validation failed").dump());
  EXPECT_EQ(value("get_masking_config"), before);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(python_pid(), 0);
  // user.toml is as it was, so later loads (and the next start) still succeed.
  EXPECT_EQ(read_file(user_toml()), file_before);
  EXPECT_EQ(value("set_appearance_config", {{"theme", "dark"}})["theme"], "dark");

  // Without a user.toml before, the failed write leaves none behind.
  fs::remove(user_toml());
  set_env("ORVEK__MASKING__PLACEHOLDER", " ");  // the environment makes every load fail
  EXPECT_EQ(call("set_privacy_config").json, json("configuration validation failed").dump());
  EXPECT_FALSE(fs::exists(user_toml()));
}

TEST_F(SettingsCommands, AnEnvironmentOverrideWinsOverTheValueJustWritten) {
  start(Routing::PythonOnly);
  set_env("ORVEK__APPEARANCE__THEME", "system");
  // The answer is the effective value after the reload, where the environment outranks the file;
  // the file still keeps dark for a run without the variable.
  EXPECT_EQ(value("set_appearance_config", {{"theme", "dark"}}), json::parse(R"({"theme":"system"})"));
  EXPECT_EQ(*user_table().at_path("appearance.theme").value<std::string>(), "dark");
}

TEST_F(SettingsCommands, TheRecognitionSetterUpdatesTheDocumentManager) {
  start(Routing::ProfileB);
  value("set_ocr_config", {{"languages", {"fr"}}, {"workers", 2}});
  // The document manager got its recognition settings when start() built it, so the new language
  // and worker count show up here only if the setter hands them on.
  auto seen = rt_.block_on([](Shared<documents::DocumentManager> d) -> runtime::Task<std::string> {
    auto g = co_await d->lock();
    co_return g->ocr_settings().body();
  }(state_->documents));
  EXPECT_EQ(json::parse(seen)["languages"], json({"fr"}));
  EXPECT_EQ(json::parse(seen)["performance"]["workers"], 2);
}

TEST_F(SettingsCommands, APushOutsideProfileBReloadsThePythonEngineThenZorvin) {
  start(Routing::Mixed);
  value("set_fusion_config", {{"enabled", false}});  // no weight changes: a reload
  const int py = python_pid();
  const int zv = zorvin_pid();
  ASSERT_NE(py, 0);  // both were started by the push
  ASSERT_NE(zv, 0);
  // Neither worker ran before; ping is the first request after a start and reload_config the push
  // itself. Two entries for each make the total of 4, so nothing else was sent.
  const auto all = sent();
  EXPECT_EQ(actions_of(all, py), (std::vector<std::string>{"ping", "reload_config"}));
  EXPECT_EQ(actions_of(all, zv), (std::vector<std::string>{"ping", "reload_config"}));
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[1].pid, py);  // the Python engine first
  // The zorvin manager starts from the new values; the Python manager keeps its copy.
  auto enabled = rt_.block_on([](std::shared_ptr<AppState> s) -> runtime::Task<std::pair<bool, bool>> {
    // The starting values are the opposite of what is expected, so a read that did not happen
    // would fail the test. Each manager is locked in its own block and released before the next.
    bool z = true;
    bool p = false;
    {
      auto g = co_await s->sidecar->lock();
      z = g->config.fusion.enabled;
    }
    {
      auto g = co_await s->python->lock();
      p = g->config.fusion.enabled;
    }
    co_return std::pair{z, p};
  }(state_));
  EXPECT_FALSE(enabled.first);
  EXPECT_TRUE(enabled.second);
}

TEST_F(SettingsCommands, TheRealZorvinAnswersTheSavedFusionSettings) {
  start(Routing::ProfileB, {}, ZORVIN_BIN);
  const json first = value("fusion_info");
  ASSERT_TRUE(first["success"].get<bool>()) << first.dump();
  // The values about to be set must differ from the present ones, or the comparison after the
  // setter would prove nothing.
  ASSERT_NE(first["data"]["overlap_iou_threshold"], 0.25);
  ASSERT_NE(first["data"]["regex_weight"], 0.1);
  // 0.1 has no exact binary form: held as a 32-bit float and widened it would print as
  // 0.10000000149011612, so the text 0.1 shows that the value keeps its typed form on the way
  // through file, start and answer.
  value("set_fusion_config", {{"overlapIouThreshold", 0.25}, {"regexWeight", 0.1}});
  const json after = value("fusion_info");
  EXPECT_EQ(after["data"]["overlap_iou_threshold"], 0.25) << after.dump();
  // The weight as the page typed it, not its 32-bit float widened.
  EXPECT_EQ(after["data"]["regex_weight"].dump(), "0.1") << after.dump();

  // A fresh start of the application reads user.toml and starts zorvin with it.
  restart();
  const json fresh = value("fusion_info");
  EXPECT_EQ(fresh["data"]["regex_weight"].dump(), "0.1") << fresh.dump();
  EXPECT_EQ(fresh["data"]["overlap_iou_threshold"], 0.25) << fresh.dump();
}

TEST_F(SettingsCommands, AChangedFusionWeightRestartsZorvinAndOtherChangesReload) {
  start(Routing::Mixed);
  start_zorvin();
  const int old_pid = zorvin_pid();
  ASSERT_NE(old_pid, 0);
  value("set_fusion_config", {{"slmWeight", 0.5}});
  const int new_pid = zorvin_pid();
  ASSERT_NE(new_pid, 0);
  EXPECT_NE(new_pid, old_pid);
  // The old process was told to shut down and got no reload_config; the new weight reaches the new
  // process through its environment, read below.
  EXPECT_EQ(actions_of(sent(), old_pid), (std::vector<std::string>{"ping", "shutdown"}));
  auto env = rt_.block_on([](Shared<sidecar::NativeSidecarManager> m) -> runtime::Task<json> {
    // The client is copied out so the manager's lock is free while the request waits for its
    // answer; the shared_ptr keeps the client alive meanwhile.
    std::shared_ptr<worker::WorkerClient> client;
    {
      auto g = co_await m->lock();
      client = g->client;
    }
    if (!client) co_return json();
    auto r = co_await client->request("standin_env", json::object());
    co_return r && r->data ? (*r->data)["env"] : json();
  }(state_->sidecar));
  EXPECT_EQ(env.value("ORVEK_FUSION__SLM_WEIGHT", ""), "0.5") << env.dump();

  // The same weights again, or only `enabled`: zorvin keeps running and reloads.
  value("set_fusion_config", {{"slmWeight", 0.5}});
  // standin_env is the test's own request. The two setters after it each give one reload_config
  // and leave the pid as it was, the first because 0.5 is what zorvin already has.
  value("set_fusion_config", {{"enabled", false}});
  EXPECT_EQ(zorvin_pid(), new_pid);
  EXPECT_EQ(actions_of(sent(), new_pid),
            (std::vector<std::string>{"ping", "standin_env", "reload_config", "reload_config"}));
}

TEST_F(SettingsCommands, AnExportWithoutAStrategyFollowsTheSavedMaskingSettings) {
  start(Routing::ProfileB, {}, ZORVIN_BIN);
  // There is no strategy in the arguments, so the three exports differ through the saved settings
  // alone.
  const json args = {{"format", "txt"},
                     {"text", "ID 1098765439"},
                     {"entities", json::array({{{"text", "1098765439"}, {"label", "هوية وطنية"}}})}};
  const json before = value("masking_export", args);
  ASSERT_TRUE(before["success"].get<bool>()) << before.dump();
  EXPECT_EQ(before["data"]["content"], "ID [هوية وطنية-1]");

  value("set_masking_config", {{"defaultStrategy", "blackbox"}});
  const json after = value("masking_export", args);
  ASSERT_TRUE(after["success"].get<bool>()) << after.dump();
  // One block per character: the id has ten digits and the text ten blocks.
  EXPECT_EQ(after["data"]["content"], "ID \u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588");
  EXPECT_EQ(after["data"]["report"]["strategy"], "blackbox");

  // A saved placeholder replaces the label, and the number goes inside its closing bracket: [سري]
  // becomes [سري-1].
  value("set_masking_config", {{"defaultStrategy", "placeholder"}, {"placeholder", "[سري]"}});
  const json own = value("masking_export", args);
  EXPECT_EQ(own["data"]["content"], "ID [سري-1]") << own.dump();
}

TEST_F(SettingsCommands, TheLanguageModelSetterRestartsZorvin) {
  start(Routing::Mixed);
  start_zorvin();
  const int old_pid = zorvin_pid();
  ASSERT_NE(old_pid, 0);
  // temperature is no fusion weight, yet zorvin is restarted; the new process is built from the
  // new settings and so gets a ping but no reload_config. The Python engine is started by the push
  // and just reloads.
  const json slm = value("set_slm_config", {{"temperature", 0.5}});
  EXPECT_FLOAT_EQ(slm["temperature"].get<float>(), 0.5f);
  const int new_pid = zorvin_pid();
  ASSERT_NE(new_pid, 0);
  EXPECT_NE(new_pid, old_pid);
  const auto all = sent();
  EXPECT_EQ(actions_of(all, old_pid), (std::vector<std::string>{"ping", "shutdown"}));
  EXPECT_EQ(actions_of(all, new_pid), (std::vector<std::string>{"ping"}));
  EXPECT_EQ(actions_of(all, python_pid()), (std::vector<std::string>{"ping", "reload_config"}));
  // Signal 0 sends nothing and just tests whether the pid exists. An ended process that nobody has
  // waited for would still exist, so -1 needs the reaping too.
  EXPECT_EQ(::kill(old_pid, 0), -1);  // killed and reaped
  auto stop_flag = rt_.block_on([](Shared<sidecar::NativeSidecarManager> m) -> runtime::Task<bool> {
    auto g = co_await m->lock();
    co_return g->stop_requested->load();
  }(state_->sidecar));
  EXPECT_FALSE(stop_flag);  // the watchdog looks after the new process again
}

TEST_F(SettingsCommands, InProfileBThePythonEngineIsLeftAlone) {
  start(Routing::ProfileB);
  // Running beforehand, so its log shows silence from a live engine: the ping of its start and
  // nothing after. Zorvin, not running yet, is started by the push.
  start_python();
  const int py = python_pid();
  value("set_gliner_config", {{"batchSize", 2}});
  const auto all = sent();
  EXPECT_EQ(actions_of(all, py), (std::vector<std::string>{"ping"}));
  EXPECT_EQ(actions_of(all, zorvin_pid()), (std::vector<std::string>{"ping", "reload_config"}));
}

TEST_F(SettingsCommands, WithZorvinOffOnlyThePythonEngineHearsOfIt) {
  start(Routing::PythonOnly);
  value("set_slm_config", {{"maxTokens", 64}});
  EXPECT_EQ(zorvin_pid(), 0);
  const auto all = sent();
  EXPECT_EQ(actions_of(all, python_pid()), (std::vector<std::string>{"ping", "reload_config"}));
  // The total of 2 rules out a request to any other process.
  EXPECT_EQ(all.size(), 2u);
}

TEST_F(SettingsCommands, PrivacyAndAppearancePushNothing) {
  // Mixed is the routing in which other setters reach both workers, so an empty log means these
  // two sections are not pushed at all.
  start(Routing::Mixed);
  value("set_privacy_config", {{"telemetryConsent", "declined"}});
  value("set_appearance_config", {{"theme", "dark"}});
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(python_pid(), 0);
  EXPECT_EQ(zorvin_pid(), 0);
}

TEST_F(SettingsCommands, SettersRunningAtOnceKeepEveryChange) {
  start(Routing::ProfileB);
  Answers answers;
  const std::pair<const char*, json> calls[] = {
      {"set_privacy_config", {{"telemetryConsent", "accepted"}}},
      {"set_appearance_config", {{"theme", "dark"}}},
      {"set_masking_config", {{"placeholder", "[M]"}}},
      {"set_fusion_config", {{"slmWeight", 0.5}}},
      {"set_gliner_config", {{"batchSize", 5}}},
      {"set_ocr_config", {{"workers", 6}}},
  };
  // All six are dispatched before one answer is awaited, so they can overlap. Each rewrites the
  // same file and reloads it; a setter working from text read before another's write would lose
  // that change. The reply label is the command name, used in the failure message.
  for (const auto& [name, args] : calls) ASSERT_TRUE(router_->dispatch(name, args, answers.reply_into(name)));
  const auto got = answers.wait(std::size(calls));
  ASSERT_EQ(got.size(), std::size(calls));
  for (const auto& [name, a] : got) EXPECT_TRUE(a.ok) << name << ": " << a.json;
  // The shared configuration holds all six changes, whatever order they ran in.
  EXPECT_EQ(value("get_privacy_config")["telemetry_consent"], "accepted");
  EXPECT_EQ(value("get_appearance_config")["theme"], "dark");
  EXPECT_EQ(value("get_masking_config")["placeholder"], "[M]");
  EXPECT_EQ(value("get_fusion_config")["slm_weight"], 0.5);
  EXPECT_EQ(value("get_gliner_config")["batch_size"], 5);
  EXPECT_EQ(value("get_ocr_config")["performance"]["workers"], 6);
}

}  // namespace
}  // namespace orvek::commands
