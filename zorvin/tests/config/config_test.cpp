// Configuration layers: defaults, files, environment, and their precedence.
#include <cmath>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include <orvek/testkit/testkit.h>

#include "config.h"

namespace fs = std::filesystem;
using zorvin::SidecarConfig;

namespace {

// Checks how the configuration is put together from built-in defaults, TOML files and environment
// variables, and which source wins. Env stands in for the process environment with a map, and the
// ConfigFiles fixture adds scratch system and user directories and points the variables at them.
// Each test writes its files first and then builds a configuration through from_env, so a
// rewritten file shows up in the next build.
struct Env {
  std::map<std::string, std::string> vars;
  zorvin::EnvLookup lookup() const {
    // The returned function holds a pointer to this Env and must not outlive it. A temporary, as
    // in from_env(env().lookup()), lasts until the full expression ends, which is long enough.
    return [this](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      // An unset variable gives nullopt while one set to "" gives an empty string; several tests
      // below depend on that difference.
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
};

class ConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "sys");
    fs::create_directories(dir_ / "user");
  }
  Env env(std::map<std::string, std::string> extra = {}) {
    Env e{{{"ORVEK_CONFIG_DIR", (dir_ / "sys").string()}, {"ORVEK_USER_CONFIG_DIR", (dir_ / "user").string()}}};
    // Assigning by key lets a test replace the two directory variables as well as add others.
    for (auto& [k, v] : extra) e.vars[k] = v;
    return e;
  }
  orvek::testkit::ScratchDir scratch_{"zorvin-config"};
  // Members are initialized in the order they are declared, so this must stay below scratch_,
  // whose path it reads.
  const fs::path dir_ = scratch_.path();
};

TEST(Config, DefaultsWithoutFilesOrVariables) {
  Env env;
  SidecarConfig c = SidecarConfig::from_env(env.lookup());
  EXPECT_EQ(c.chunking.legacy.max_sentences, 10u);
  EXPECT_EQ(c.chunking.legacy.max_tokens, 500u);
  EXPECT_DOUBLE_EQ(c.fusion.gliner_weight, 0.75);
  EXPECT_EQ(c.masking.placeholder, "[REDACTED]");
  EXPECT_EQ(c.gliner.model, "Orvek/orvek-gliner-saudi-pii-v2-onnx");
  EXPECT_FLOAT_EQ(c.gliner.confidence_threshold, 0.4f);
  EXPECT_EQ(c.ocr.languages, (std::vector<std::string>{"ar", "en"}));
  EXPECT_FALSE(c.slm.enabled);
  EXPECT_EQ(c.slm.model, "Qwen/Qwen2.5-3B-Instruct");
  EXPECT_TRUE(c.gliner.model_dir.empty());
  EXPECT_TRUE(c.slm.model_path.empty());
  ASSERT_EQ(c.gliner.labels.size(), 17u);
  ASSERT_EQ(c.slm.target_entities.size(), 39u);
  // The label tables are copied byte for byte.
  std::size_t gliner_bytes = 0, slm_bytes = 0;
  // The totals count bytes, not characters, so an Arabic letter adds two. They reveal a lost or
  // added byte anywhere in the tables, and two entries are then compared in full.
  for (const auto& l : c.gliner.labels) gliner_bytes += l.size();
  for (const auto& l : c.slm.target_entities) slm_bytes += l.size();
  EXPECT_EQ(gliner_bytes, 210u);
  EXPECT_EQ(slm_bytes, 512u);
  EXPECT_EQ(c.gliner.labels[3], "\u0642\u0627\u0636\u064d");
  EXPECT_EQ(c.slm.target_entities.back(), "\u0631\u0642\u0645 \u062a\u0631\u062e\u064a\u0635");
}

TEST_F(ConfigFiles, FilesApplyTheirKeysInOrderAndBrokenFilesContributeNothing) {
  scratch_.write("sys/default.toml",
                 "[slm]\nenabled = true\ntemperature = 1\nmax_tokens = \"600\"\nbatch_size = -3\n"
                 "target_entities = [1, 2]\n[models]\ndirectory = \"/first\"\n[fusion]\noverlap_iou_threshold = 1\n");
  scratch_.write("sys/development.toml",
                 "[slm]\nmode = \"review\"\nmax_tokens = 700\n[fusion]\noverlap_iou_threshold = 0.25\n");
  scratch_.write("user/user.toml", "[slm]\nmodel = \"x\"\n[models]\ndirectory = \"/second\"\n");
  // ORVEK_ENV is not set here, and the development file is the one read between the default and
  // the user file.
  SidecarConfig c = SidecarConfig::from_env(env().lookup());
  EXPECT_TRUE(c.slm.enabled);
  EXPECT_FLOAT_EQ(c.slm.temperature, 1.0f);  // integer accepted for the temperature
  EXPECT_EQ(c.slm.max_tokens, 700u);         // the string was ignored, the integer applied
  EXPECT_EQ(c.slm.batch_size, 4u);           // out of range: unchanged
  // The file's list holds numbers instead of strings, so the built-in list stays.
  EXPECT_EQ(c.slm.target_entities.size(), 39u);
  EXPECT_EQ(c.slm.mode, "review");
  EXPECT_EQ(c.slm.model, "x");
  // For ordinary keys the later file wins: 0.25 replaces the 1 from the default file.
  EXPECT_DOUBLE_EQ(c.fusion.overlap_iou_threshold, 0.25);
  EXPECT_EQ(c.slm.model_path, "/first/slm");  // the first directory wins

  scratch_.write("user/user.toml", "[slm]\nmodel = \"y\"\n[models.slm]\npath = \"/explicit.gguf\"\n");
  // An explicit path beats the models directory and is taken as written, with no "/slm" added.
  EXPECT_EQ(SidecarConfig::from_env(env().lookup()).slm.model_path, "/explicit.gguf");

  scratch_.write("user/user.toml", "[slm]\nmodel = \"y\"\nthis is not toml\n");
  SidecarConfig broken = SidecarConfig::from_env(env().lookup());
  // The model line stands before the bad line and is valid by itself, yet it is not applied: a
  // file counts as a whole or not at all.
  EXPECT_EQ(broken.slm.model, "Qwen/Qwen2.5-3B-Instruct");

  // An environment name selects its file; an empty one reads ".toml".
  scratch_.write("sys/staging.toml", "[slm]\nmode = \"staging\"\n");
  EXPECT_EQ(SidecarConfig::from_env(env({{"ORVEK_ENV", "staging"}}).lookup()).slm.mode, "staging");
  scratch_.write("sys/.toml", "[slm]\nmode = \"empty-name\"\n");
  EXPECT_EQ(SidecarConfig::from_env(env({{"ORVEK_ENV", ""}}).lookup()).slm.mode, "empty-name");
}

// A value that cannot be read leaves the default in place, which is why 512 and 0.85 recur. A
// leading plus is accepted, but leading space, trailing letters and hexadecimal are not.
// 4294967296 is one too large for max_tokens, while the batch size takes the full 64-bit range.
TEST(Config, EnvironmentReadings) {
  struct Case {
    const char* name;
    const char* value;
    std::function<bool(const SidecarConfig&)> check;
  } cases[] = {
      {"ORVEK_GLINER__ENABLED", "YES", [](auto& c) { return c.gliner.enabled; }},
      {"ORVEK_GLINER__ENABLED", "on", [](auto& c) { return !c.gliner.enabled; }},
      {"ORVEK_GLINER__ENABLED", "", [](auto& c) { return !c.gliner.enabled; }},
      {"ORVEK_SLM__MAX_TOKENS", " 5", [](auto& c) { return c.slm.max_tokens == 512; }},
      {"ORVEK_SLM__MAX_TOKENS", "-5", [](auto& c) { return c.slm.max_tokens == 512; }},
      {"ORVEK_SLM__MAX_TOKENS", "12ab", [](auto& c) { return c.slm.max_tokens == 512; }},
      {"ORVEK_SLM__MAX_TOKENS", "+64", [](auto& c) { return c.slm.max_tokens == 64; }},
      {"ORVEK_SLM__MAX_TOKENS", "4294967296", [](auto& c) { return c.slm.max_tokens == 512; }},
      {"ORVEK_GLINER__BATCH_SIZE", "18446744073709551615", [](auto& c) { return c.gliner.batch_size == UINT64_MAX; }},
      {"ORVEK_FUSION__SLM_WEIGHT", "2.5e-1", [](auto& c) { return c.fusion.slm_weight == 0.25; }},
      {"ORVEK_FUSION__SLM_WEIGHT", "inf", [](const SidecarConfig& c) { return std::isinf(c.fusion.slm_weight); }},
      {"ORVEK_FUSION__SLM_WEIGHT", "NaN", [](const SidecarConfig& c) { return std::isnan(c.fusion.slm_weight); }},
      {"ORVEK_FUSION__SLM_WEIGHT", "+1.5", [](auto& c) { return c.fusion.slm_weight == 1.5; }},
      {"ORVEK_FUSION__SLM_WEIGHT", "0x10", [](auto& c) { return c.fusion.slm_weight == 0.85; }},
      {"ORVEK_SLM__TEMPERATURE", "0.7", [](auto& c) { return c.slm.temperature == 0.7f; }},
      {"ORVEK_OCR__LANGUAGES", " fa , ur ,,",
       [](auto& c) {
         // The value is cut at commas, each part is trimmed and empty parts are dropped, so the
         // four parts here leave two languages.
         return c.ocr.languages == std::vector<std::string>{"fa", "ur"};
       }},
      {"ORVEK_OCR__LANGUAGES", "",
       [](auto& c) {
         // An empty list keeps the default languages, whereas an empty placeholder in the next row
         // is applied as given.
         return c.ocr.languages == std::vector<std::string>{"ar", "en"};
       }},
      {"ORVEK_MASKING__PLACEHOLDER", "", [](auto& c) { return c.masking.placeholder.empty(); }},
      {"ORVEK_MASKING__HASH_KEY_FILE", "/data/hash.key",
       [](auto& c) { return c.masking.hash_key_file == "/data/hash.key"; }},
      {"ORVEK_SLM_MODEL_DIR", "", [](auto& c) { return c.slm.model_path.empty(); }},
  };
  for (const auto& tc : cases) {
    // Each row gets an environment with just its own variable, so rows cannot affect one another.
    Env env{{{tc.name, tc.value}}};
    EXPECT_TRUE(tc.check(SidecarConfig::from_env(env.lookup()))) << tc.name << "=" << tc.value;
  }
}

TEST_F(ConfigFiles, ModelPathPrecedence) {
  scratch_.write("sys/default.toml", "[models]\ndirectory = \"/from-file\"\n");
  // A variable that is set but empty still counts: it clears the path that the file's directory
  // would have given.
  EXPECT_EQ(SidecarConfig::from_env(env({{"ORVEK_SLM_MODEL_DIR", ""}}).lookup()).slm.model_path, "");
  // The general directory variable, in contrast, gives way to the directory from the file.
  EXPECT_EQ(SidecarConfig::from_env(env({{"ORVEK_MODELS__DIRECTORY", "/m"}}).lookup()).slm.model_path,
            "/from-file/slm");

  // With both variables set, ORVEK_MODELS__DIRECTORY is used and MODEL_PATH has no effect.
  Env only_dir{{{"ORVEK_MODELS__DIRECTORY", "/m"}, {"MODEL_PATH", "/ignored"}}};
  SidecarConfig c = SidecarConfig::from_env(only_dir.lookup());
  EXPECT_EQ(c.gliner.model_dir, "/m/gliner");
  EXPECT_EQ(c.slm.model_path, "/m/slm");

  Env model_path{{{"MODEL_PATH", "/p/"}, {"ORVEK_GLINER_MODEL_DIR", "/g"}, {"ORVEK_MODELS__SLM__PATH", "/s.gguf"}}};
  c = SidecarConfig::from_env(model_path.lookup());
  // The variables for a single model win over the general MODEL_PATH and are used without a
  // subdirectory.
  EXPECT_EQ(c.gliner.model_dir, "/g");
  EXPECT_EQ(c.slm.model_path, "/s.gguf");
}

}  // namespace
