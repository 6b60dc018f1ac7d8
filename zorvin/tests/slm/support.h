// Helpers of the language-model tests: fixture models, the shared scratch
// folder and environment guard, and a guard of the working directory.
#pragma once

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <orvek/testkit/testkit.h>

#include "engine_internal.h"

namespace slm_test {

// A generated fixture model, e.g. fixture("valid.gguf").
inline std::filesystem::path fixture(const std::string& name) { return std::filesystem::path(SLM_FIXTURE_DIR) / name; }

// A fresh folder, removed at the end of the test, and a guard that sets or
// unsets a variable for its life.
using ScratchDir = orvek::testkit::ScratchDir;
using EnvGuard = orvek::testkit::ScopedEnv;

// Changes the working directory for the guard's life.
class CwdGuard {
 public:
  explicit CwdGuard(const std::filesystem::path& dir);
  ~CwdGuard();

 private:
  std::filesystem::path old_;
};

// A generator that answers from a script and can step a fake clock on each
// call, standing in for the model where time or a second answer matters.
class ScriptedGenerator : public zorvin::slm::Generator {
 public:
  struct Step {
    std::expected<std::string, std::string> answer;
    std::chrono::milliseconds takes{0};
  };
  ScriptedGenerator(std::deque<Step> steps, std::chrono::steady_clock::time_point* clock)
      : steps_(std::move(steps)), clock_(clock) {}

  std::expected<std::string, std::string> generate(const std::vector<zorvin::slm::ChatMessage>& messages,
                                                   std::int32_t max_tokens, float temperature) override {
    calls.push_back(messages);
    last_max_tokens = max_tokens;
    last_temperature = temperature;
    if (steps_.empty()) return std::unexpected(std::string("script ended"));
    Step step = std::move(steps_.front());
    steps_.pop_front();
    if (clock_) *clock_ += step.takes;
    return step.answer;
  }

  std::vector<std::vector<zorvin::slm::ChatMessage>> calls;
  std::int32_t last_max_tokens = 0;
  float last_temperature = 0;

 private:
  std::deque<Step> steps_;
  std::chrono::steady_clock::time_point* clock_;
};

// An engine whose loader hands out `generator` (once) and whose clock reads
// `*now`; `loads` counts the loader's calls.
struct FakeEngine {
  zorvin::slm::SlmEngine engine;
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  int loads = 0;
  std::chrono::milliseconds load_takes{0};
  std::optional<std::string> load_error;
  std::vector<ScriptedGenerator::Step> script;
  ScriptedGenerator* generator = nullptr;  // the last one handed out

  FakeEngine();
};

}  // namespace slm_test
