// Engine location, the interpreter choice and the engine's environment.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "python/install.h"
#include "python/manager.h"
#include "worker_kit.h"

namespace orvek::python {
namespace {

namespace fs = std::filesystem;

// Checks the steps before an engine starts, without starting one: finding its folder, choosing the
// program with its arguments, and filling the environment of the child. Each test lays out folders
// in the scratch directory, sets process variables and settings, and compares the result, in
// places with the log lines for settings that were passed over. SetUp clears the variables that
// would sway the outcome. The fixture puts the environment back after each test, so the tests may
// overwrite PATH freely.
class StartCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"ORVEK_AI_ENGINE_DIR", "ORVEK_MODELS__DIRECTORY", "MODEL_PATH", "PYTHONPATH", "HF_TOKEN",
                          "HUGGING_FACE_HUB_TOKEN"})
      ::unsetenv(v);
    config_.models.directory = (fx_.root() / "models").string();
  }

  testing::EngineFixture fx_;  // PATH and the rest come back with it
  config::AppConfig config_;
};

TEST_F(StartCommandTest, OverridesAreTakenOnlyWhenTheyHoldAnEngine) {
  auto only_project = fx_.root() / "project-only";
  fs::create_directories(only_project);
  // A pyproject.toml is enough for a folder to count as an engine here; there is no main.py.
  std::ofstream(only_project / "pyproject.toml") << "[project]\n";
  ::setenv("ORVEK_AI_ENGINE_DIR", ("  " + only_project.string() + " ").c_str(), 1);
  config_.desktop.ai_engine_dir = only_project.string();
  auto candidates = engine_dir_candidates_with(&config_);
  ASSERT_FALSE(candidates.empty());
  // The variable was set with blanks around the path, so it must have been trimmed to compare
  // equal. The setting names the same folder, which is why the count below must stay at one.
  EXPECT_EQ(candidates[0], only_project);
  EXPECT_EQ(std::count(candidates.begin(), candidates.end(), only_project), 1);  // listed once
  EXPECT_EQ(candidates[1], fx_.root() / "data" / "ai-engine");                   // the installed engine next
  EXPECT_EQ(locate_ai_engine_with(&config_), fs::canonical(only_project));

  // Starts the log afresh, so the counts below belong to the second lookup alone.
  worker::testing::logs().clear();
  ::setenv("ORVEK_AI_ENGINE_DIR", "   ", 1);  // blanks: ignored without a word
  auto empty_dir = fx_.root() / "empty";
  fs::create_directories(empty_dir);
  // The folder exists but holds no engine, so it is passed over with one log line and the search
  // goes on to the installed engine.
  config_.desktop.ai_engine_dir = empty_dir.string();
  auto installed = fx_.engine("data/ai-engine", "echo");
  EXPECT_EQ(locate_ai_engine_with(&config_), fs::canonical(installed));
  EXPECT_EQ(worker::testing::logs().count("ignoring desktop.ai_engine_dir (not a valid AI engine)"), 1u);
  EXPECT_EQ(worker::testing::logs().count("ignoring ORVEK_AI_ENGINE_DIR"), 0u);

  fs::remove_all(installed);
  auto none = locate_ai_engine_with(&config_);
  if (!none) {  // a development checkout may hold apps/ai-engine
    EXPECT_EQ(
        none.error().rfind("could not locate apps/ai-engine. Packaged installers do not include the Python engine.", 0),
        0u);
  }
}

TEST_F(StartCommandTest, InterpreterChoice) {
  auto bin = fx_.root() / "bin";
  fs::create_directories(bin);
  // An empty file without execute permission will do, as the interpreter is only looked up and
  // never run.
  std::ofstream(bin / "python3") << "";
  ::setenv("PATH", (bin.string() + "::" + bin.string()).c_str(), 1);
  auto dirs = path_search_dirs();
  // PATH names this folder twice with an empty element between; the repeat must be dropped.
  EXPECT_EQ(std::count(dirs.begin(), dirs.end(), bin), 1);
  EXPECT_EQ(dirs[0], bin);

  struct Case {
    const char* name;
    bool venv;
    bool no_packages;
    bool own_uv;
    bool packaged;
    std::string program;  // empty: an error starting with `error`
    std::vector<std::string> args;
    std::string error;
  };
  auto entry = [](const fs::path& d) { return (d / "main.py").string(); };
  // The engine's own .venv is taken if it is usable, then a uv inside the engine folder, then a
  // python3 from PATH. Two cases must fail instead of moving on to that python3: a .venv marked as
  // lacking packages, and a packaged install without a .venv.
  const Case cases[] = {
      {"ready", true, false, false, false, ".venv/bin/python", {"main.py"}, ""},
      {"no-packages", true, true, false, false, "", {}, "AI engine venv at "},
      {"own-uv", false, false, true, false, "bin/uv", {"run", "python", "main.py"}, ""},
      {"packaged", false, false, false, true, "", {}, "Packaged AI engine at "},
      {"discovered", false, false, false, false, "python3", {"main.py"}, ""},
  };
  // Points at nothing, so the configured interpreter drops out and the "discovered" case goes on
  // to PATH, logging both facts.
  config_.desktop.python_path = (fx_.root() / "nowhere").string();
  for (const auto& c : cases) {
    auto dir = fx_.engine(c.name, "echo", c.venv);
    if (c.no_packages) std::ofstream(dir / ".venv/bin/python.no-packages") << "";
    if (c.own_uv) {
      fs::create_directories(dir / "bin");
      std::ofstream(dir / "bin/uv") << "";
    }
    if (c.packaged) std::ofstream(dir / std::string(kPackagedInstallMarker)) << kPackagedInstallMarkerContent;
    ::setenv("VIRTUAL_ENV", "/somewhere", 1);
    ::setenv("PYTHONHOME", "/somewhere", 1);
    worker::testing::logs().clear();
    auto cmd = build_start_command(config_, dir, dir / "main.py");
    if (c.program.empty()) {
      ASSERT_FALSE(cmd) << c.name;
      EXPECT_EQ(cmd.error().rfind(c.error, 0), 0u) << cmd.error();
      continue;
    }
    ASSERT_TRUE(cmd) << c.name << ": " << cmd.error();
    // Programs in the table are relative to the engine folder, except python3, which is found in
    // the PATH folder made above.
    EXPECT_EQ(fs::path(cmd->program), c.program == "python3" ? bin / "python3" : dir / c.program) << c.name;
    std::vector<std::string> want;
    // "main.py" in the table stands for the full path, which is known only once the case's folder
    // exists.
    for (const auto& a : c.args) want.push_back(a == "main.py" ? entry(dir) : a);
    EXPECT_EQ(cmd->args, want) << c.name;
    // Both were set in this process just before, yet must not reach the child, where they could
    // point Python at another installation.
    EXPECT_FALSE(cmd->env.get("VIRTUAL_ENV"));
    EXPECT_FALSE(cmd->env.get("PYTHONHOME"));
    if (std::string(c.name) == "discovered") {
      EXPECT_EQ(worker::testing::logs().count("configured desktop.python_path does not exist"), 1u);
      EXPECT_EQ(worker::testing::logs().count("ai-engine .venv missing; starting with discovered python"), 1u);
    }
  }
  ::unsetenv("VIRTUAL_ENV");
  ::unsetenv("PYTHONHOME");
  ::setenv("PATH", fx_.root().string().c_str(), 1);  // no uv, no interpreter
  config_.desktop.python_path.clear();
  auto bare = fx_.engine("bare", "echo", false);
  auto none = build_start_command(config_, bare, bare / "main.py");
  ASSERT_FALSE(none);
  // With no .venv, no uv, no setting and nothing on PATH, the error names the expected path and
  // both ways out.
  EXPECT_EQ(none.error(), "AI engine venv not found at " + (bare / ".venv/bin/python").string() +
                              "; run `uv sync` in apps/ai-engine (or set desktop.python_path)");
}

TEST_F(StartCommandTest, PythonPathAndEnvironmentTable) {
  auto dir = fx_.engine("data/ai-engine", "echo");
  fs::create_directories(dir / "vendor" / "protocol");
  ::setenv("PYTHONPATH", "/extra/one", 1);
  // The order matters, since Python searches from left to right: the engine first, then its
  // vendored protocol folder, and the inherited value last.
  EXPECT_EQ(pythonpath_for_engine(dir), dir.string() + ":" + (dir / "vendor/protocol").string() + ":/extra/one");

  ::setenv("HF_TOKEN", " hub-token ", 1);
  config_.logging.directory = "";
  config_.logging.level = "debug";
  config_.performance.device = "cuda";
  config_.app.environment = "testing";
  // The command only carries the environment here and is never run.
  runtime::Command cmd("/bin/true");
  apply_engine_environment(cmd, config_, dir);
  const std::string models = (fx_.root() / "models").string();
  // The first "data" is the data root set by the fixture, the second a folder below it.
  const std::string cache = (fx_.root() / "data" / "data" / "cache").string();
  // Some inputs feed several keys: the token " hub-token " is trimmed and set under both hub
  // names, and the models folder goes under two names as well.
  const std::map<std::string, std::string> expected = {
      {"PYTHONUNBUFFERED", "1"},
      {"PYTHONUTF8", "1"},
      {"PYTHONIOENCODING", "utf-8"},
      {"PATH", path_env_value()},
      {"PYTHONPATH", pythonpath_for_engine(dir)},
      {"MODEL_PATH", models},
      {"ORVEK_MODELS__DIRECTORY", models},
      {"HF_HOME", cache + "/huggingface"},
      {"HUGGINGFACE_HUB_CACHE", cache + "/huggingface"},
      {"PADDLE_PDX_CACHE_HOME", cache + "/paddlex"},
      {"ORVEK_LOGGING__LEVEL", "debug"},
      {"ORVEK_PERFORMANCE__DEVICE", "cuda"},
      {"ORVEK_ENV", "testing"},
      {"PADDLE_PDX_DISABLE_MODEL_SOURCE_CHECK", "True"},
      {"HF_TOKEN", "hub-token"},
      {"HUGGING_FACE_HUB_TOKEN", "hub-token"},
      {"ORVEK_USER_CONFIG_DIR", (fx_.root() / "user").string()},
  };
  for (const auto& [k, v] : expected) EXPECT_EQ(cmd.env.get(k), v) << k;
  EXPECT_FALSE(cmd.env.get("LOG_PATH"));  // the log directory is empty
  EXPECT_FALSE(cmd.env.get("ORVEK_LOGGING__DIRECTORY"));
  // The test made neither of these folders, so filling the environment must have created them.
  EXPECT_TRUE(fs::is_directory(models));
  EXPECT_TRUE(fs::is_directory(cache + "/paddlex"));
}

}  // namespace
}  // namespace orvek::python
