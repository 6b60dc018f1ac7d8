// Test kit for the worker tests: the stand-in worker started over pipes with
// its client, and the log lines of the worker targets.
//
//   runtime::Runtime rt(2);
//   auto w = rt.block_on(start_standin("echo"));     // mode of the stand-in
//   auto r = rt.block_on(w.client->request("ping", Json::object()));
//   EXPECT_NE(logs().text().find("[IPC] Sending request"), std::string::npos);
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "worker/worker.h"

// ASSERT_* for coroutines returning Task<void>: record the failure, leave.
#define CO_ASSERT(cond)                               \
  do {                                                \
    if (!(cond)) {                                    \
      ADD_FAILURE() << "assertion failed: " << #cond; \
      co_return;                                      \
    }                                                 \
  } while (0)

namespace orvek::worker::testing {

// Polls `done` every 10 ms until it holds (true) or `limit` has passed (false).
inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = runtime::Clock::now() + limit;
  while (!done()) {
    if (runtime::Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The lock of `locked` as soon as it is free (none after `limit`): a running
// watchdog holds a manager's lock for a moment on every tick.
template <class T>
std::optional<typename runtime::Locked<T>::Guard> lock_when_free(
    runtime::Locked<T>& locked, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = runtime::Clock::now() + limit;
  auto guard = locked.try_lock();
  while (!guard && runtime::Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    guard = locked.try_lock();
  }
  return guard;
}

struct StandinWorker {
  runtime::Child child;
  std::shared_ptr<WorkerClient> client;
  StderrBuffer stderr_buffer;
};

// Starts the stand-in in `mode` ($ORVEK_STANDIN_MODE) with its standard
// error read into a fresh buffer, and its client.
runtime::Task<StandinWorker> start_standin(std::string mode, std::string name = "python",
                                           std::uint64_t default_timeout = 30);

// Log lines of every worker target, collected since the last clear().
using desktop::testkit::LogCapture;
LogCapture& logs();

}  // namespace orvek::worker::testing
