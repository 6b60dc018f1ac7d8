// Helpers of the language-model tests.
#include "support.h"

#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace slm_test {

CwdGuard::CwdGuard(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

CwdGuard::~CwdGuard() {
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
}

FakeEngine::FakeEngine() {
  auto& state = zorvin::slm::SlmEngineAccess::impl(engine);
  state.clock = [this] { return now; };
  state.loader =
      [this](const std::filesystem::path&) -> std::expected<std::unique_ptr<zorvin::slm::Generator>, std::string> {
    ++loads;
    now += load_takes;
    if (load_error) return std::unexpected(*load_error);
    auto g =
        std::make_unique<ScriptedGenerator>(std::deque<ScriptedGenerator::Step>(script.begin(), script.end()), &now);
    generator = g.get();
    return g;
  };
}

namespace {

// The model runs with (processors - 1) threads, which spin while they wait:
// on a busy shared machine that makes a tiny model crawl. These tests (and
// the zorvin processes they start, which inherit the mask) keep to at most
// two processors, as on the CI machines.
struct KeepToTwoProcessors {
  KeepToTwoProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return;
    cpu_set_t two;
    CPU_ZERO(&two);
    int kept = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu)
      if (CPU_ISSET(cpu, &set)) {
        CPU_SET(cpu, &two);
        ++kept;
      }
    if (kept > 0) sched_setaffinity(0, sizeof(two), &two);
  }
} keep_to_two_processors;

}  // namespace

}  // namespace slm_test
