// Runtime threads, detached spawning, timers and the blocking pool.
// Tested by tests/runtime/executor_test.cpp.
#include "runtime/executor.h"

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <spdlog/spdlog.h>
#include <asio/redirect_error.hpp>
#include <asio/thread_pool.hpp>

namespace orvek::runtime {
namespace detail {
void wait_blocking_done(asio::execution_context* ctx);
}
namespace {

void log_escaped(std::exception_ptr error) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    spdlog::error("runtime task ended with an exception: {}", e.what());
  } catch (...) {
    spdlog::error("runtime task ended with an unknown exception");
  }
}

unsigned default_threads() {
  unsigned cores = std::thread::hardware_concurrency();
  return std::max(2u, cores);
}

}  // namespace

Runtime::Runtime(unsigned threads) : io_(static_cast<int>(threads ? threads : default_threads())) {
  std::signal(SIGPIPE, SIG_IGN);
  work_.emplace(io_.get_executor());
  unsigned n = threads ? threads : default_threads();
  threads_.reserve(n);
  for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  detail::wait_blocking_done(&io_);
  stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  // A handler that ran just before the stop may have started another job;
  // it completes into the loop, which must outlive it.
  detail::wait_blocking_done(&io_);
}

bool Runtime::running_in_this_thread() const noexcept {
  return const_cast<asio::io_context&>(io_).get_executor().running_in_this_thread();
}

void Runtime::spawn(Task<void> task) { runtime::spawn(executor(), std::move(task)); }

void Runtime::stop() noexcept {
  work_.reset();
  io_.stop();
}

void Runtime::shutdown() noexcept {
  stop();
  for (auto& t : threads_) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
}

void spawn(const Executor& ex, Task<void> task) { asio::co_spawn(ex, std::move(task), log_escaped); }

Task<void> sleep_until(Clock::time_point at) {
  asio::steady_timer timer(co_await asio::this_coro::executor, at);
  std::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

Task<void> sleep_for(Clock::duration d) { return sleep_until(Clock::now() + d); }

namespace detail {
namespace {
std::mutex pending_mutex;
std::condition_variable pending_cv;
std::map<asio::execution_context*, int> pending_jobs;
}  // namespace

void blocking_started(asio::execution_context* ctx) {
  std::lock_guard lock(pending_mutex);
  ++pending_jobs[ctx];
}

void blocking_finished(asio::execution_context* ctx) {
  {
    std::lock_guard lock(pending_mutex);
    if (--pending_jobs[ctx] == 0) pending_jobs.erase(ctx);
  }
  pending_cv.notify_all();
}

void wait_blocking_done(asio::execution_context* ctx) {
  std::unique_lock lock(pending_mutex);
  pending_cv.wait(lock, [&] { return !pending_jobs.contains(ctx); });
}

class ParkedRegistry {
 public:
  std::mutex mutex;
  bool closed = false;
  std::unordered_map<const Parked*, std::weak_ptr<Parked>> parked;
};

namespace {

// Owns the registry of one execution context; at the context's shutdown it
// destroys the handlers still parked. Their coroutines' frames are then
// destroyed with the context's queue, like those of its pending operations.
class ParkedService final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit ParkedService(asio::execution_context& ctx)
      : asio::execution_context::service(ctx), registry(std::make_shared<ParkedRegistry>()) {}

  void shutdown() override {
    std::vector<std::shared_ptr<Parked>> live;
    {
      std::lock_guard lock(registry->mutex);
      registry->closed = true;
      for (auto& entry : registry->parked) {
        if (auto p = entry.second.lock()) live.push_back(std::move(p));
      }
      registry->parked.clear();
    }
    for (auto& p : live) p->drop();
  }

  std::shared_ptr<ParkedRegistry> registry;
};

asio::execution_context::id ParkedService::id;

}  // namespace

Parked::~Parked() { leave(); }

void Parked::leave() noexcept {
  auto registry = std::exchange(registry_, nullptr);
  if (!registry) return;
  std::lock_guard lock(registry->mutex);
  registry->parked.erase(this);
}

void park(asio::execution_context& ctx, const std::shared_ptr<Parked>& parked) {
  auto registry = asio::use_service<ParkedService>(ctx).registry;
  std::lock_guard lock(registry->mutex);
  if (registry->closed) return;  // shutting down: the handler goes with its owner
  registry->parked.emplace(parked.get(), parked);
  parked->registry_ = registry;
}

void post_blocking(std::function<void()> job) {
  // Enough threads that a few slow jobs (a child program, a digest) never
  // queue the rest behind them; they sleep when idle.
  static asio::thread_pool pool(std::max(4u, std::thread::hardware_concurrency()));
  asio::post(pool, std::move(job));
}

}  // namespace detail
}  // namespace orvek::runtime
