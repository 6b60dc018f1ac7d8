// The thread pool that drives every coroutine of ORVEK, timers, and the
// separate pool for blocking work. Include runtime/runtime.h, not this file.
// Tested by tests/runtime/executor_test.cpp.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace orvek::runtime {

// A coroutine of the runtime: `Task<int> f() { co_return 1; }`, awaited with co_await.
template <class T = void>
using Task = asio::awaitable<T>;
using Executor = asio::any_io_executor;
using Clock = std::chrono::steady_clock;

// Runs coroutines on `threads` threads (0: one per core, at least 2). The
// constructor starts the threads and ignores SIGPIPE process-wide (a write to
// a closed pipe is an error value, never a signal); the destructor stops the
// event loop and joins them. Thread safe.
class Runtime {
 public:
  explicit Runtime(unsigned threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  [[nodiscard]] Executor executor() noexcept { return io_.get_executor(); }
  [[nodiscard]] unsigned thread_count() const noexcept { return static_cast<unsigned>(threads_.size()); }
  // True on one of this runtime's threads.
  [[nodiscard]] bool running_in_this_thread() const noexcept;

  // Runs `task` to its end on the pool; exceptions that escape it are logged.
  void spawn(Task<void> task);

  // Runs `task` on the pool and waits for its result on the calling thread,
  // which must not be one of the pool's (tests, start-up, the GUI seam).
  // Exceptions thrown by the task are rethrown here.
  template <class T>
  T block_on(Task<T> task);

  // Stops the event loop; pending coroutines are destroyed with the runtime.
  void stop() noexcept;

  // Stops the event loop and waits for its threads to leave it (all but the
  // calling one, when called from the pool). For a runtime that lives until
  // the process ends: called at exit, no task then runs while the process's
  // statics (the logger among them) are torn down.
  void shutdown() noexcept;

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

// Starts `task` on `ex`; exceptions that escape it are logged, never lost silently.
void spawn(const Executor& ex, Task<void> task);

// Waits `d` (or until `at`) without holding a thread.
Task<void> sleep_for(Clock::duration d);
Task<void> sleep_until(Clock::time_point at);

namespace detail {

// The process-wide pool for blocking work (file system, short child programs,
// digests): separate from the coroutine threads so they never stall.
void post_blocking(std::function<void()> job);

// Blocking jobs whose completion will be posted to `ctx`; a Runtime waits for
// its own to finish before it stops, so no completion meets a dead loop.
void blocking_started(asio::execution_context* ctx);
void blocking_finished(asio::execution_context* ctx);

// A completion handler parked outside the event loop (in a one-shot channel,
// a lock's queue, a blocking job) until something wakes it. Each execution
// context keeps a list of its parked handlers and destroys those still parked
// when it shuts down: a coroutine that would wait for ever (on a channel kept
// alive by what the coroutine itself holds) is freed with its runtime.
class ParkedRegistry;

class Parked {
 public:
  Parked() = default;
  Parked(const Parked&) = delete;
  Parked& operator=(const Parked&) = delete;
  virtual ~Parked();
  // Destroys the handler unless it was taken before; called at shutdown.
  virtual void drop() noexcept = 0;

 protected:
  // Leaves the registry: called once, by whoever took the handler.
  void leave() noexcept;

 private:
  friend void park(asio::execution_context& ctx, const std::shared_ptr<Parked>& parked);
  std::shared_ptr<ParkedRegistry> registry_;
};

// Registers `parked` with `ctx`, before anyone can wake it.
void park(asio::execution_context& ctx, const std::shared_ptr<Parked>& parked);

template <class Handler>
class ParkedHandler final : public Parked {
 public:
  explicit ParkedHandler(Handler handler) : handler_(std::move(handler)) {}

  // The handler, once: none when it was taken or dropped before.
  std::optional<Handler> take() {
    std::optional<Handler> out;
    {
      std::lock_guard lock(mutex_);
      if (!handler_) return out;
      out.emplace(std::move(*handler_));
      handler_.reset();
    }
    leave();
    return out;
  }
  void drop() noexcept override { (void)take(); }  // destroyed outside the lock

 private:
  std::mutex mutex_;
  std::optional<Handler> handler_;
};

// Parks a completion handler and returns the callable that wakes it: posted
// to its executor, or (Inline) resumed at once when the waking thread already
// runs that executor. It returns whether it woke the handler: waking a
// second time, or after the runtime is gone, does nothing and returns false.
template <bool Inline, class Handler>
std::function<bool()> park_handler(Handler&& handler, const Executor& fallback) {
  using H = std::decay_t<Handler>;
  auto ex = asio::get_associated_executor(handler, fallback);
  auto parked = std::make_shared<ParkedHandler<H>>(H(std::forward<Handler>(handler)));
  park(asio::query(ex, asio::execution::context), parked);
  return [parked, ex]() {
    auto held = parked->take();
    if (!held) return false;
    auto resume = [h = std::move(*held)]() mutable { std::move(h)(); };
    if constexpr (Inline)
      asio::dispatch(ex, std::move(resume));
    else
      asio::post(ex, std::move(resume));
    return true;
  };
}

// Wraps a completion handler as a callable that posts it to its executor.
template <class Handler>
std::function<bool()> make_waker(Handler&& handler, const Executor& fallback) {
  return park_handler<false>(std::forward<Handler>(handler), fallback);
}

// Like make_waker, but resumes the handler at once when the waking thread
// already runs its executor (a reply handed from a reader to its caller
// then costs no thread switch).
template <class Handler>
std::function<bool()> make_inline_waker(Handler&& handler, const Executor& fallback) {
  return park_handler<true>(std::forward<Handler>(handler), fallback);
}

// The promise is shared with the task: the waiting thread may return from
// future.get() while set_value is still running on a pool thread, so the
// promise must not live on the waiter's stack.
template <class T>
Task<void> deliver(Task<T> task, std::shared_ptr<std::promise<T>> promise) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      promise->set_value();
    } else {
      T value = co_await std::move(task);
      promise->set_value(std::move(value));
    }
  } catch (...) {
    promise->set_exception(std::current_exception());
  }
}

}  // namespace detail

template <class T>
T Runtime::block_on(Task<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  asio::co_spawn(io_, detail::deliver(std::move(task), promise), asio::detached);
  return future.get();
}

// Runs `fn` on the blocking pool and resumes the caller on its own executor
// with the result (exceptions are carried over). The caller's thread is free
// meanwhile: use it for anything that can take more than a millisecond or two.
template <class F>
auto run_blocking(F fn) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;
  auto ex = co_await asio::this_coro::executor;
  std::optional<Stored> result;
  std::exception_ptr error;
  asio::execution_context* ctx = &asio::query(ex, asio::execution::context);
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&](auto handler) {
        auto wake = detail::make_waker(std::move(handler), ex);
        detail::blocking_started(ctx);
        detail::post_blocking([&, ctx, wake = std::move(wake)]() mutable {
          try {
            if constexpr (std::is_void_v<R>) {
              fn();
              result.emplace(true);
            } else {
              result.emplace(fn());
            }
          } catch (...) {
            error = std::current_exception();
          }
          // The waker goes before the job is counted as done: once it is,
          // the runtime may be destroyed, and nothing here may touch it.
          std::exchange(wake, nullptr)();
          detail::blocking_finished(ctx);
        });
      },
      asio::use_awaitable);
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*result);
}

}  // namespace orvek::runtime
