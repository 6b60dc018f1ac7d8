// The shared state objects that commands receive, registered once at
// start-up (lib/) and alive for the whole process. Each is held through a
// shared handle to the lock that owns it.
//
//   { auto c = co_await ctx.state.config->lock(); timeout = c->ipc.timeout_seconds; }   // copy, release
//   auto n = ctx.state.regex->with([&](regex::RegexEngine& e) { return e.summaries(false); });
//   if (!n) co_return Answer::error(n.error());   // "poisoned lock: another task failed inside"
//
// Tested by tests/commands/router_test.cpp and rule_commands_test.cpp.
#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "config/app_config.h"
#include "regex/engine.h"
#include "runtime/runtime.h"

namespace orvek::python {
class PythonManager;
}
namespace orvek::sidecar {
class NativeSidecarManager;
}
namespace orvek::documents {
class DocumentManager;
}

namespace orvek::commands {

// A shared object behind its asynchronous lock.
template <class T>
using Shared = std::shared_ptr<runtime::Locked<T>>;

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

// A blocking lock that remembers a holder that failed inside it: from then on
// every caller gets kPoisonedLock instead of the value. Waiting for it
// occupies the calling thread. Safe for concurrent use by multiple threads.
template <class T>
class BlockingLock {
 public:
  explicit BlockingLock(T value) : value_(std::move(value)) {}

  // Runs f(value) under the lock. An exception from f poisons the lock and
  // passes on to the caller.
  template <class F>
  auto with(F&& f) -> std::expected<std::invoke_result_t<F, T&>, std::string> {
    using R = std::invoke_result_t<F, T&>;
    std::lock_guard guard(mutex_);
    if (poisoned_) return std::unexpected(std::string(kPoisonedLock));
    try {
      if constexpr (std::is_void_v<R>) {
        std::forward<F>(f)(value_);
        return {};
      } else {
        return std::forward<F>(f)(value_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  [[nodiscard]] bool poisoned() const {
    std::lock_guard guard(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

// The five objects, in their registration order. A handle that is null has
// not been built (only in tests that need fewer of them).
struct AppState {
  Shared<python::PythonManager> python;
  Shared<sidecar::NativeSidecarManager> sidecar;
  Shared<config::AppConfig> config;
  Shared<documents::DocumentManager> documents;
  // The DocumentManager's cancel flag, reached without its lock (which a
  // running extraction holds to its end).
  std::shared_ptr<std::atomic<bool>> document_cancel;
  std::shared_ptr<BlockingLock<regex::RegexEngine>> regex;
};

}  // namespace orvek::commands
