// Runtime threads, block_on, detached spawning, timers and run_blocking.
#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/runtime.h"

namespace orvek::runtime {
namespace {

using namespace std::chrono_literals;

// Checks how work enters and leaves the runtime's pool. `block_on` carries a task's result or
// exception back to the test thread, `spawn` detaches a task whose outcome nobody collects, and
// `run_blocking` moves a callable off the pool and resumes the coroutine on it. Detached tasks
// report back through atomics or one-shot channels. The last test destroys runtimes under
// suspended coroutines and checks what their frames held.
TEST(RuntimeExecutor, BlockOnReturnsValuesAndRethrows) {
  Runtime rt(2);
  EXPECT_EQ(rt.thread_count(), 2u);
  auto value = []() -> Task<int> { co_return 41 + 1; };
  EXPECT_EQ(rt.block_on(value()), 42);
  auto fails = []() -> Task<int> {
    throw std::runtime_error("boom");
    co_return 0;
  };
  EXPECT_THROW(rt.block_on(fails()), std::runtime_error);
  EXPECT_FALSE(rt.running_in_this_thread());
}

TEST(RuntimeExecutor, DefaultPoolHasOneThreadPerCore) {
  Runtime rt;
  // `hardware_concurrency()` may return 0 when the count is unknown, hence the lower bound of two.
  EXPECT_GE(rt.thread_count(), std::max(2u, std::thread::hardware_concurrency()));
}

TEST(RuntimeExecutor, SpawnedTasksRunAndEscapingExceptionsDoNotStopThePool) {
  Runtime rt(2);
  std::atomic<int> done{0};
  rt.spawn([]() -> Task<void> {
    throw std::runtime_error("logged, not lost");
    co_return;
  }());
  for (int i = 0; i < 10; ++i) {
    // The counter is a parameter, not a capture: the lambda object dies with this statement, while
    // the coroutine may still be running and would read a dangling capture.
    rt.spawn([](std::atomic<int>& d) -> Task<void> {
      d.fetch_add(1);
      co_return;
    }(done));
  }
  auto until = Clock::now() + 5s;
  while (done.load() < 10 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(done.load(), 10);
}

TEST(RuntimeExecutor, SleepWaitsAtLeastTheDuration) {
  Runtime rt(1);
  auto t0 = Clock::now();
  rt.block_on(sleep_for(30ms));
  EXPECT_GE(Clock::now() - t0, 30ms);
}

TEST(RuntimeExecutor, RunBlockingLeavesThePoolAndComesBack) {
  Runtime rt(2);
  auto probe = [](Runtime& r) -> Task<std::pair<bool, bool>> {
    bool inside = co_await run_blocking([&] { return r.running_in_this_thread(); });
    co_return std::pair{inside, r.running_in_this_thread()};
  };
  auto [on_pool_during, on_pool_after] = rt.block_on(probe(rt));
  EXPECT_FALSE(on_pool_during);
  EXPECT_TRUE(on_pool_after);

  auto throws = []() -> Task<void> { co_await run_blocking([] { throw std::logic_error("x"); }); };
  EXPECT_THROW(rt.block_on(throws()), std::logic_error);
}

TEST(RuntimeExecutor, BlockingWorkDoesNotStallOtherCoroutines) {
  // One pool thread: a slow blocking job must not delay a timer.
  Runtime rt(1);
  auto slow = []() -> Task<void> { co_await run_blocking([] { std::this_thread::sleep_for(300ms); }); };
  rt.spawn(slow());
  auto t0 = Clock::now();
  rt.block_on(sleep_for(10ms));
  // The job takes 300 ms, so if it held the only pool thread the 10 ms timer could not finish
  // under this 200 ms limit.
  EXPECT_LT(Clock::now() - t0, 200ms);
}

TEST(RuntimeExecutor, EndingTheRuntimeFreesCoroutinesThatWaitForEver) {
  // Each waiter keeps, through its own frame, what would wake it: a reference
  // cycle that only the end of the runtime can break.
  struct Hold {
    std::optional<OneshotSender<int>> tx;
    AsyncMutex mutex;
    std::optional<AsyncMutex::Guard> guard;  // never released
  };
  enum Wait { Receive, ReceiveWithDeadline, Lock };
  for (Wait wait : {Receive, ReceiveWithDeadline, Lock}) {
    std::weak_ptr<Hold> watched;
    {
      Runtime rt(2);
      auto hold = std::make_shared<Hold>();
      watched = hold;
      auto [tx, rx] = oneshot<int>();
      hold->tx.emplace(std::move(tx));
      hold->guard = hold->mutex.try_lock();
      auto [started_tx, started_rx] = oneshot<bool>();
      // Moving `hold` in leaves the coroutine frame as its only owner, so `watched` expires only
      // once that frame is destroyed.
      rt.spawn([](std::shared_ptr<Hold> h, OneshotReceiver<int> r, OneshotSender<bool> started, Wait w) -> Task<void> {
        started.send(true);  // the rest of this step runs on to the wait
        if (w == Lock) {
          (void)co_await h->mutex.lock();
        } else {
          std::optional<Clock::time_point> deadline;
          if (w == ReceiveWithDeadline) deadline = Clock::now() + std::chrono::hours(1);
          (void)co_await r.receive(deadline);
        }
      }(std::move(hold), std::move(rx), std::move(started_tx), wait));
      // Waiting for the signal makes sure the coroutine has begun before the runtime ends;
      // otherwise the test might only destroy a task that never ran.
      ASSERT_EQ(rt.block_on(started_rx.receive(Clock::now() + 5s)).status, RecvStatus::Value);
    }
    EXPECT_TRUE(watched.expired()) << "wait " << wait;
  }

  // A lock whose only waiter went with its runtime is free once released.
  AsyncMutex mutex;
  auto guard = mutex.try_lock();
  {
    Runtime rt(2);
    auto [started_tx, started_rx] = oneshot<bool>();
    rt.spawn([](AsyncMutex& m, OneshotSender<bool> started) -> Task<void> {
      started.send(true);
      (void)co_await m.lock();
    }(mutex, std::move(started_tx)));
    ASSERT_EQ(rt.block_on(started_rx.receive(Clock::now() + 5s)).status, RecvStatus::Value);
  }
  // The mutex outlives the runtime here, so the release must not hand the lock to the vanished
  // waiter, or the next `try_lock()` would fail.
  guard->release();
  EXPECT_TRUE(mutex.try_lock());
}

}  // namespace
}  // namespace orvek::runtime
