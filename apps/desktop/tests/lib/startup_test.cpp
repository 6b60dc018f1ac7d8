// The setup step: directories, configuration fallback, the start line, the
// rule engine, the soft-start flags.
#include <gtest/gtest.h>
#include <orvek/testkit/testkit.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "documents/manager.h"
#include "lib/startup.h"
#include "sidecar/manager.h"
#include "support/log_capture.h"

namespace orvek::lib {
namespace {

namespace fs = std::filesystem;

// Whether zorvin runs, read under its manager's lock on the runtime.
bool zorvin_running(const Setup& setup) {
  // lock() is awaited, so the read has to happen inside a coroutine; the promise carries its
  // answer back to this ordinary blocking function.
  std::promise<bool> running;
  runtime::spawn(runtime_executor(), [&]() -> runtime::Task<void> {
    auto m = co_await setup.state->sidecar->lock();
    // A stored child is what counts as running; the process itself is not probed.
    running.set_value(m->child.has_value());
  }());
  return running.get_future().get();
}

// Gives each test its own scratch root with user and data folders. A test then sets
// ORVEK_CONFIG_DIR itself, and must do so before run_setup, which picks its configuration from
// there.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "user");
    fs::create_directories(root_ / "data");
    ::setenv("ORVEK_USER_CONFIG_DIR", (root_ / "user").c_str(), 1);
  }
  commands::AppDirs dirs() const { return {root_.path(), root_ / "user", root_ / "data"}; }
  // Declared before root_, so it is destroyed after it: the scratch folder goes first, then the
  // environment is put back. That lets the tests call setenv freely.
  orvek::testkit::SavedEnvironment environment_;  // as it was, after each test
  orvek::testkit::ScratchDir root_{"orvek-setup"};
};

TEST_F(SetupTest, ShippedConfigurationStartsWithRules) {
  ::setenv("ORVEK_CONFIG_DIR", ORVEK_SHIPPED_CONFIG_DIR, 1);
  // Capturing starts before run_setup because the start line is logged during it. The pattern puts
  // the level ahead of the text, which is why the searches below begin with "info" or "warning".
  desktop::testkit::LogCapture log("%l %v");
  lib::Setup setup = run_setup(dirs());
  ASSERT_TRUE(setup.state && setup.state->regex);
  EXPECT_TRUE(setup.state->sidecar && setup.state->config && setup.state->documents);
  auto count = setup.state->regex->with([](regex::RegexEngine& e) { return e.registry().summaries(false).size(); });
  ASSERT_TRUE(count);
  EXPECT_GT(*count, 0u);
  EXPECT_NE(log.text().find("info ORVEK desktop starting environment="), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("failed to load configuration"), std::string::npos) << log.text();
}

TEST_F(SetupTest, InvalidDefaultsFallBackAndLogTheDefaults) {
  fs::create_directories(root_ / "badconf");
  // The table header is never closed, so the TOML parser rejects the file and run_setup has to go
  // on with its built-in defaults.
  std::ofstream(root_ / "badconf" / "default.toml") << "[app\nenvironment = ";
  ::setenv("ORVEK_CONFIG_DIR", (root_ / "badconf").c_str(), 1);
  desktop::testkit::LogCapture log("%l %v");
  lib::Setup setup = run_setup(dirs());
  const std::string text = log.text();
  EXPECT_NE(text.find("warning failed to load configuration; using defaults error="), std::string::npos) << text;
  EXPECT_NE(
      text.find("ORVEK desktop starting environment=development ipc_timeout=30 restart_worker=true log_level=info"),
      std::string::npos)
      << text;
  ASSERT_TRUE(setup.state->regex);
  EXPECT_TRUE(setup.soft_start.sidecar);
  EXPECT_FALSE(setup.soft_start.python);  // the defaults are Profile B
}

// With zorvin disabled only the Python half of the soft start is left, and the engine folder it is
// pointed at does not exist, so it can do no more than log that it is waiting.
TEST_F(SetupTest, SoftStartWaitsForTheEngineAndLeavesZorvinWhenDisabled) {
  ::setenv("ORVEK_CONFIG_DIR", ORVEK_SHIPPED_CONFIG_DIR, 1);
  ::setenv("ORVEK__ZORVIN__ENABLED", "false", 1);
  ::setenv("ORVEK_AI_ENGINE_DIR", (root_ / "no-engine").c_str(), 1);
  desktop::testkit::LogCapture log("%l %v");
  lib::Setup setup = run_setup(dirs());
  EXPECT_TRUE(setup.soft_start.python);
  EXPECT_FALSE(setup.soft_start.sidecar);
  start_background(setup);
  const std::string expected =
      "info AI engine not located yet; waiting for UI bootstrap into " + (root_ / "data" / "ai-engine").string();
  // start_background returns before its work is done, so the log is polled for up to 200 × 10 ms =
  // 2 s. Running out of time is not an error here; the expectation on the same text below reports
  // it.
  for (int i = 0; i < 200 && log.text().find(expected) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The soft start has finished once it has taken and released the zorvin manager's lock.
  const bool running = zorvin_running(setup);
  EXPECT_NE(log.text().find(expected), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("native Zorvin"), std::string::npos) << log.text();
  EXPECT_FALSE(running);
}

TEST(SoftStart, ProfileB) {
  config::AppConfig c;
  EXPECT_TRUE(profile_b(c));
  c.zorvin.gliner = config::SidecarBackend::Python;
  EXPECT_FALSE(profile_b(c));
  EXPECT_TRUE(soft_start_flags(c).python);
  EXPECT_TRUE(soft_start_flags(c).sidecar);
  // Starts again from the defaults, so the disabled flag is tested without the Python backend set
  // above.
  c = config::AppConfig{};
  c.zorvin.enabled = false;
  EXPECT_FALSE(profile_b(c));
  EXPECT_TRUE(soft_start_flags(c).python);
  EXPECT_FALSE(soft_start_flags(c).sidecar);
}

TEST(StandardDirs, FollowTheUserHomes) {
  orvek::testkit::ScopedEnv config_home("XDG_CONFIG_HOME", "/x/cfg");
  auto d = standard_dirs();
  EXPECT_EQ(d.config_dir, fs::path("/x/cfg/com.ORVEK.app"));
  ASSERT_TRUE(d.resource_dir);
  EXPECT_TRUE(fs::exists(*d.resource_dir / "orvek_lib_tests"));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: the home fallback
  // Without HOME there is no fallback path to compare with, so the check is left out.
  if (const char* home = std::getenv("HOME")) {
    EXPECT_EQ(standard_dirs().config_dir, fs::path(home) / ".config/com.ORVEK.app");
  }
}

}  // namespace
}  // namespace orvek::lib
