// The layered load: directories, environment name, file layers, environment
// overrides, and the context of every failure. Starts from the shipped
// default.toml.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "config/loader.h"
#include "test_support.h"
#include "utils/runtime_paths.h"

namespace orvek::config {
namespace {

namespace fs = std::filesystem;

using test::read_file;
using test::write_file;

// The fixture gives each test its own pair of directories: cfg_ with a copy of the shipped
// default.toml, and user_, which starts empty. Both variables point there before the test body
// runs. A test then adds layer files or variables and calls loader::load(), which looks at the
// directories and the environment again on each call, so one test can load several times under
// different settings.
class LoaderTest : public test::IsolatedTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first because the lines below already use root() and set_env().
    IsolatedTest::SetUp();
    cfg_ = root() / "cfg";
    user_ = root() / "user";
    // A copy, not the shipped directory itself: tests overwrite and delete default.toml and put
    // other environment files beside it.
    write_file(cfg_ / "default.toml", read_file(fs::path(ORVEK_SHIPPED_CONFIG_DIR) / "default.toml"));
    // The directory exists without a user.toml, so the user layer adds nothing until a test writes
    // one.
    fs::create_directories(user_);
    set_env("ORVEK_CONFIG_DIR", cfg_.string());
    set_env("ORVEK_USER_CONFIG_DIR", user_.string());
  }

  // Loads and expects a failure; gives its chain of messages.
  std::vector<std::string> load_failure() {
    auto result = loader::load();
    // EXPECT and not ASSERT, because the fatal form needs a function returning void. On an
    // unexpected success the empty chain makes the caller's own comparison fail as well, and
    // error() is not read from a good result.
    EXPECT_FALSE(result);
    if (result) return {};
    return result.error().chain();
  }

  fs::path cfg_;
  fs::path user_;
};

// The values in default.toml and the initial values of AppConfig are kept in two places. Changing
// a compared value in one of them only makes this test fail.
TEST_F(LoaderTest, ShippedDefaultsEqualTheBuiltInRecord) {
  auto loaded = loader::load();
  ASSERT_TRUE(loaded) << loaded.error().message() << " / " << loaded.error().root_cause();
  const AppConfig def;
  // Compared with a literal because the loader fills this field with the resolved environment
  // name, which is "production" when no variable gives another.
  EXPECT_EQ(loaded->app.environment, "production");
  EXPECT_EQ(loaded->app.name, def.app.name);
  EXPECT_EQ(loaded->app.version, def.app.version);
  EXPECT_EQ(loaded->logging.directory, def.logging.directory);
  EXPECT_EQ(loaded->ipc.protocol_version, def.ipc.protocol_version);
  EXPECT_EQ(loaded->models.gliner.path, def.models.gliner.path);
  EXPECT_EQ(loaded->models.slm.enabled, def.models.slm.enabled);
  // The first entry names std::pair so that the list has an element type to deduce; the braced
  // entries after it are converted to that type.
  for (auto [got, want] : {std::pair{loaded->ocr.body(), def.ocr.body()},
                           {loaded->documents.body(), def.documents.body()},
                           {loaded->chunking.body(), def.chunking.body()},
                           {loaded->regex.body(), def.regex.body()},
                           {loaded->gliner.body(), def.gliner.body()},
                           {loaded->slm.body(), def.slm.body()},
                           {loaded->fusion.body(), def.fusion.body()},
                           {loaded->masking.body(), def.masking.body()},
                           {loaded->appearance.body(), def.appearance.body()},
                           {loaded->privacy.body(), def.privacy.body()}}) {
    EXPECT_EQ(got, want);
  }
  // A [zorvin] table without the enabled key reads as disabled, so a shipped table has to state it
  // for this to hold.
  EXPECT_TRUE(loaded->zorvin.enabled);
  EXPECT_EQ(loaded->zorvin.ocr, SidecarBackend::Native);
  EXPECT_EQ(loaded->performance.batch_size, def.performance.batch_size);
  EXPECT_EQ(loaded->desktop.python_path, "");
}

// From weakest to strongest the layers are default.toml, the file named after the environment,
// user.toml and the ORVEK__ variables. The resolved environment name is put on top of them all.
TEST_F(LoaderTest, LayersApplyInOrder) {
  write_file(cfg_ / "staging.toml",
             "[ipc]\ntimeout_seconds = 40\nprotocol_version = \"2\"\n[app]\nenvironment = \"x\"\n");
  write_file(user_ / "user.toml", "[ipc]\ntimeout_seconds = 50\n[ocr]\nlanguages = [\"fr\"]\n");
  set_env("ORVEK_ENV", "staging");
  set_env("ORVEK__IPC__TIMEOUT_SECONDS", "60");
  set_env("ORVEK__APP__ENVIRONMENT", "hacked");
  auto loaded = loader::load();
  ASSERT_TRUE(loaded) << loaded.error().root_cause();
  // The timeout is 40 in staging.toml, 50 in user.toml and 60 in the variable, and the last layer
  // wins.
  EXPECT_EQ(loaded->ipc.timeout_seconds, 60u);
  // The [ipc] table in user.toml lacks this key, yet the value from staging.toml survives: tables
  // merge key by key and are not replaced whole.
  EXPECT_EQ(loaded->ipc.protocol_version, "2");
  EXPECT_EQ(loaded->ocr.languages, (std::vector<std::string>{"fr"}));
  // Neither "x" from the file nor "hacked" from the variable survives, so app.environment cannot
  // disagree with the name that selected the file.
  EXPECT_EQ(loaded->app.environment, "staging");

  unset_env("ORVEK__IPC__TIMEOUT_SECONDS");
  loaded = loader::load();
  ASSERT_TRUE(loaded);
  // With the variable gone the next layer down shows through, which is user.toml with 50 and not
  // staging.toml with 40.
  EXPECT_EQ(loaded->ipc.timeout_seconds, 50u);
}

TEST_F(LoaderTest, EnvironmentName) {
  write_file(cfg_ / "production.toml", "[app]\nlanguage = \"prod\"\n");
  write_file(cfg_ / "qa.toml", "[app]\nlanguage = \"qa\"\n");
  struct Case {
    // An unset variable (nullopt) and an empty one are different cases, hence the optional.
    std::optional<std::string> orvek_env, app_env;
    std::string name, language;
  } cases[] = {
      {std::nullopt, std::nullopt, "production", "prod"},
      {std::nullopt, "qa", "qa", "qa"},
      {"qa", "production", "qa", "qa"},
      {"", "qa", "", "ar"},
  };
  // The language tells which environment file was read. In the last row ORVEK_ENV is set but empty
  // and still wins over APP_ENV, so the name is "", neither file applies and the shipped "ar"
  // remains.
  for (const auto& c : cases) {
    // Both variables are set or cleared on each pass, so no row inherits a value from the row
    // before.
    c.orvek_env ? set_env("ORVEK_ENV", *c.orvek_env) : unset_env("ORVEK_ENV");
    c.app_env ? set_env("APP_ENV", *c.app_env) : unset_env("APP_ENV");
    EXPECT_EQ(loader::resolve_environment(), c.name);
    auto loaded = loader::load();
    ASSERT_TRUE(loaded) << loaded.error().root_cause();
    EXPECT_EQ(loaded->app.environment, c.name);
    EXPECT_EQ(loaded->app.language, c.language);
  }
}

// After the ORVEK__ prefix a double underscore separates path parts, while a single one belongs to
// the key: ORVEK__IPC__TIMEOUT_SECONDS is ipc.timeout_seconds. Letter case does not matter. The
// value "1.0" arrives as "1" because it is first typed as a float and then written back as text.
TEST_F(LoaderTest, EnvironmentOverrides) {
  struct Case {
    std::string name, value;
    std::function<void(const AppConfig&)> check;
  } cases[] = {
      {"ORVEK__SLM__ENABLED", "TRUE", [](const AppConfig& c) { EXPECT_TRUE(c.slm.enabled); }},
      {"ORVEK__SLM__ENABLED", "yes", [](const AppConfig& c) { EXPECT_TRUE(c.slm.enabled); }},
      {"ORVEK__IPC__PROTOCOL_VERSION", "1.0", [](const AppConfig& c) { EXPECT_EQ(c.ipc.protocol_version, "1"); }},
      {"orvek__ipc__timeout_seconds", "7", [](const AppConfig& c) { EXPECT_EQ(c.ipc.timeout_seconds, 7u); }},
      {"Orvek__Models__Gliner__Path", "/m/g", [](const AppConfig& c) { EXPECT_EQ(c.models.gliner.path, "/m/g"); }},
      {"ORVEK__ZORVIN__OCR", "python",
       [](const AppConfig& c) {
         EXPECT_EQ(c.zorvin.ocr, SidecarBackend::Python);
         EXPECT_TRUE(c.zorvin.enabled);  // merged into the shipped table
       }},
      {"ORVEK__APP__LANGUAGE", "", [](const AppConfig& c) { EXPECT_EQ(c.app.language, ""); }},
      {"ORVEK_SLM__MODE", "review", [](const AppConfig& c) { EXPECT_EQ(c.slm.mode, "completion"); }},
      {"ORVEK__", "1", [](const AppConfig& c) { EXPECT_EQ(c.ipc.timeout_seconds, 30u); }},
      {"ORVEK__IPC____X", "1", [](const AppConfig& c) { EXPECT_EQ(c.ipc.timeout_seconds, 30u); }},
  };
  // The last three rows have names that must not disturb the load: a single underscore after
  // ORVEK, no key at all, and an empty path part. The load succeeds and the checked fields keep
  // their shipped values.
  for (const auto& c : cases) {
    set_env(c.name, c.value);
    auto loaded = loader::load();
    ASSERT_TRUE(loaded) << c.name << ": " << loaded.error().root_cause();
    c.check(*loaded);
    // A leftover would leak into later rows: the timeout of 7 would break the rows that expect 30.
    unset_env(c.name);
  }
}

// Each stage has its own outer message: building the layers, reading them into the record, and
// validating it. A timeout of -3 fails in reading because the field is unsigned, while 0 reads
// well and is refused only by validation.
TEST_F(LoaderTest, FailuresCarryTheirContext) {
  // The outer text names the configuration directory even when the broken file is user.toml in the
  // other one.
  const std::string building = "failed building config from " + cfg_.string();
  const std::string reading = "failed to deserialize application configuration";
  struct Case {
    std::string env_name, env_value;  // optional override
    std::string user_toml;            // optional user.toml
    std::vector<std::string> chain;
  } cases[] = {
      {"ORVEK__SLM__ENABLED",
       "maybe",
       "",
       {reading, "invalid type: string \"maybe\", expected a boolean for key `slm.enabled` in the environment"}},
      {"ORVEK__OCR__LANGUAGES", "ar,en", "", {reading, "invalid type: string \"ar,en\", expected a sequence"}},
      {"ORVEK__IPC__TIMEOUT_SECONDS",
       "-3",
       "",
       {reading,
        "invalid type: 64-bit integer `-3`, expected an unsigned 64 bit or less integer for key "
        "`ipc.timeout_seconds` in the environment"}},
      {"ORVEK__IPC__TIMEOUT_SECONDS", "0", "", {"configuration validation failed", "ipc.timeout_seconds must be >= 1"}},
      {"", "", "[ipc\n", {building}},
      {"",
       "",
       "[ipc]\ntimeout_seconds = -1\n",
       {reading,
        "invalid type: 64-bit integer `-1`, expected an unsigned 64 bit or less integer for key "
        "`ipc.timeout_seconds` in user/user.toml"}},
      {"",
       "",
       "[appearance]\ntheme = \"Dark\"\n",
       {"configuration validation failed", "appearance.theme must be system, light, or dark"}},
  };
  fs::current_path(root());  // origins are relative to the working directory
  for (const auto& c : cases) {
    if (!c.env_name.empty()) set_env(c.env_name, c.env_value);
    if (!c.user_toml.empty()) write_file(user_ / "user.toml", c.user_toml);
    const auto chain = load_failure();
    // A row may list only the start of the chain, as the "[ipc" row does to leave the parser's own
    // wording open. The size check keeps the indexing below in range.
    ASSERT_GE(chain.size(), c.chain.size());
    for (std::size_t i = 0; i < c.chain.size(); ++i) EXPECT_EQ(chain[i], c.chain[i]);
    if (!c.env_name.empty()) unset_env(c.env_name);
    // Removing a file that does not exist is no error, so rows without a user.toml pass through
    // here too.
    fs::remove(user_ / "user.toml");
  }
}

// The file in the message is given relative to the working directory. From elsewhere/deeper it
// takes two steps up, and from "/" it is the absolute path without its leading slash.
TEST_F(LoaderTest, OriginsClimbOutOfTheWorkingDirectory) {
  write_file(user_ / "user.toml", "[ipc]\ntimeout_seconds = -1\n");
  const std::string cause =
      "invalid type: 64-bit integer `-1`, expected an unsigned 64 bit or less integer for key `ipc.timeout_seconds` "
      "in ";
  struct Case {
    fs::path cwd;
    std::string origin;
  } cases[] = {
      {root() / "elsewhere" / "deeper", "../../user/user.toml"},
      {user_, "user.toml"},
      {"/", (root() / "user" / "user.toml").relative_path().string()},
  };
  for (const auto& c : cases) {
    fs::create_directories(c.cwd);
    fs::current_path(c.cwd);
    const auto chain = load_failure();
    // Fatal, because chain[1] is read next.
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[1], cause + c.origin) << c.cwd;
  }
}

TEST_F(LoaderTest, FileLayerRules) {
  // Without an [app] table the fixed override still creates one.
  write_file(cfg_ / "default.toml", "[logging]\nlevel = \"a\"\ndirectory = \"b\"\n");
  auto chain = load_failure();
  // The message names `name` and not `app`: the table exists by then, holding just the
  // environment.
  EXPECT_EQ(chain,
            (std::vector<std::string>{"failed to deserialize application configuration", "missing field `name`"}));

  // A base path naming a regular file wins over the one with ".toml".
  std::string shipped = read_file(fs::path(ORVEK_SHIPPED_CONFIG_DIR) / "default.toml");
  const std::string unset = "telemetry_consent = \"unset\"";
  // If the shipped line is ever reworded, the test stops here; replace() would throw on npos.
  ASSERT_NE(shipped.find(unset), std::string::npos);
  shipped.replace(shipped.find(unset), unset.size(), "telemetry_consent = \"accepted\"");
  write_file(cfg_ / "default", shipped);
  // (default.toml itself is broken now; it must not be read.)
  auto loaded = loader::load();
  ASSERT_TRUE(loaded) << loaded.error().root_cause();
  EXPECT_EQ(loaded->privacy.telemetry_consent, "accepted");

  // The required file missing.
  fs::remove(cfg_ / "default");
  // Both names must go, since either one satisfies the lookup. The message then shows the base
  // path without ".toml".
  fs::remove(cfg_ / "default.toml");
  chain = load_failure();
  EXPECT_EQ(chain, (std::vector<std::string>{"failed building config from " + cfg_.string(),
                                             "configuration file \"" + (cfg_ / "default").string() + "\" not found"}));
}

// An optional file that cannot be read as text counts as absent. This differs from readable text
// with broken TOML, which fails the whole load.
TEST_F(LoaderTest, UnusableOptionalFilesAreSkipped) {
  write_file(user_ / "user.toml", "[appearance]\ntheme = \"\xff\xfe\"\n");  // not UTF-8
  auto loaded = loader::load();
  ASSERT_TRUE(loaded) << loaded.error().root_cause();
  EXPECT_EQ(loaded->appearance.theme, "system");

  fs::remove(user_ / "user.toml");
  fs::create_directories(user_ / "user.toml");  // not a regular file
  EXPECT_TRUE(loader::load());

  // Root can read a file whatever its mode bits, so the permission case would prove nothing there.
  if (::geteuid() != 0) {
    fs::remove(user_ / "user.toml");
    write_file(user_ / "user.toml", "[appearance]\ntheme = \"dark\"\n");
    ::chmod((user_ / "user.toml").c_str(), 0);
    loaded = loader::load();
    ASSERT_TRUE(loaded);
    // The file holds a valid "dark", so "system" shows that it was not read.
    EXPECT_EQ(loaded->appearance.theme, "system");
  }
}

// The steps build on each other, clearing one source at a time to reach the next, so their order
// matters.
TEST_F(LoaderTest, ConfigurationDirectories) {
  // ORVEK_CONFIG_DIR alone serves both, user.toml included.
  unset_env("ORVEK_USER_CONFIG_DIR");
  write_file(cfg_ / "user.toml", "[appearance]\ntheme = \"light\"\n");
  // With its own variable unset, the user directory falls back to ORVEK_CONFIG_DIR.
  EXPECT_EQ(loader::user_config_dir().value(), cfg_);
  auto loaded = loader::load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->appearance.theme, "light");

  // A file is not a directory, for both questions.
  const fs::path file = root() / "plain";
  write_file(file, "x");
  set_env("ORVEK_CONFIG_DIR", file.string());
  const std::string msg = "ORVEK_CONFIG_DIR is not a directory: " + file.string();
  EXPECT_EQ(loader::config_dir().error().message(), msg);
  EXPECT_EQ(loader::user_config_dir().error().message(), msg);
  // A directory that cannot be determined ends the load before any layer is built, so the chain
  // has this one message and no outer context.
  EXPECT_EQ(loader::load().error().chain(), std::vector<std::string>{msg});
  set_env("ORVEK_USER_CONFIG_DIR", "relative/untested");
  // This variable is taken as it stands, without asking whether the directory exists, and it hides
  // the bad ORVEK_CONFIG_DIR that is still set.
  EXPECT_EQ(loader::user_config_dir().value(), fs::path("relative/untested"));
  unset_env("ORVEK_USER_CONFIG_DIR");

  // Nothing anywhere.
  unset_env("ORVEK_CONFIG_DIR");
  auto failed = loader::load();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().chain(),
            std::vector<std::string>{"could not locate config/ directory (set ORVEK_CONFIG_DIR)"});
  // Unlike the configuration directory, the user directory has a last resort and gives a path
  // here.
  EXPECT_EQ(loader::user_config_dir().value(), root() / "xdg" / "com.ORVEK.app");

  // The development checkout's config/.
  const fs::path checkout = root() / "checkout";
  write_file(checkout / std::string(utils::kWorkspaceMarker), "{}");
  fs::create_directories(checkout / "config");
  fs::create_directories(checkout / "apps/desktop");
  // The source directory is apps/desktop, and the expected result is config/ two levels up, beside
  // the marker file.
  utils::testing::set_source_dir(checkout / "apps/desktop");
  EXPECT_EQ(loader::config_dir().value(), checkout / "config");

  // Stored runtime paths come before the checkout.
  utils::init_runtime_paths(cfg_.parent_path() / "missing", root() / "appcfg", std::nullopt);
  // The stored path is returned although this test never creates it.
  EXPECT_EQ(loader::user_config_dir().value(), root() / "appcfg");
  const fs::path res = root() / "res";
  write_file(res / "config/default.toml", "");
  // A second call replaces the stored paths. The checkout is still in place, so getting res/config
  // shows which source is asked first.
  utils::init_runtime_paths(res, std::nullopt, std::nullopt);
  EXPECT_EQ(loader::config_dir().value(), res / "config");
}

}  // namespace
}  // namespace orvek::config
