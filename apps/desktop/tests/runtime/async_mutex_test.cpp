// FIFO async mutex and Locked<T>.
#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/runtime.h"

namespace orvek::runtime {
namespace {

using namespace std::chrono_literals;

// Exercises the coroutine mutex from both sides: coroutines suspend in `lock()` until their turn,
// while `try_lock()` answers at once and serves as the probe for whether the lock is free.
// Ownership lives in the guard, so a lock ends when its guard is released or destroyed. The tests
// cover queue order on one thread, exclusion on four threads through the wrapper that holds its
// value, and moving a guard.
TEST(RuntimeAsyncMutex, WaitersGetTheLockInTheOrderTheyAsked) {
  // On one thread, spawned tasks start in spawn order, so they queue in it.
  Runtime rt(1);
  auto scenario = []() -> Task<std::vector<int>> {
    auto ex = co_await asio::this_coro::executor;
    AsyncMutex mutex;
    std::vector<int> order;
    std::atomic<int> finished{0};
    // Taken before the spawns, so that each task has to queue.
    auto held = co_await mutex.lock();
    for (int i = 0; i < 20; ++i) {
      spawn(ex, [](AsyncMutex& m, std::vector<int>& out, std::atomic<int>& fin, int n) -> Task<void> {
        auto g = co_await m.lock();
        out.push_back(n);
        fin.fetch_add(1);
      }(mutex, order, finished, i));
    }
    co_await sleep_for(20ms);  // all twenty are queued now
    EXPECT_FALSE(mutex.try_lock().has_value());
    held.release();
    while (finished.load() < 20) co_await sleep_for(1ms);
    EXPECT_TRUE(mutex.try_lock().has_value());
    co_return order;
  };
  auto order = rt.block_on(scenario());
  ASSERT_EQ(order.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

TEST(RuntimeAsyncMutex, ExcludesAcrossThreadsAndSuspensions) {
  Runtime rt(4);
  struct Shared {
    int counter = 0;
    int inside = 0;
    int max_inside = 0;
  };
  Locked<Shared> cell;
  std::atomic<int> done{0};
  for (int t = 0; t < 8; ++t) {
    rt.spawn([](Locked<Shared>& c, std::atomic<int>& d) -> Task<void> {
      for (int i = 0; i < 200; ++i) {
        auto g = co_await c.lock();
        g->inside++;
        g->max_inside = std::max(g->max_inside, g->inside);
        // Read and write-back are kept apart: two holders at once could read the same value and
        // lose an increment, leaving less than 8 × 200 = 1600.
        int before = g->counter;
        if (i % 50 == 0) co_await sleep_for(1ms);  // suspended while holding it
        g->counter = before + 1;
        g->inside--;
      }
      d.fetch_add(1);
    }(cell, done));
  }
  auto until = Clock::now() + 10s;
  while (done.load() < 8 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(done.load(), 8);
  auto g = cell.try_lock();
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ((*g)->counter, 1600);
  EXPECT_EQ((*g)->max_inside, 1);
}

TEST(RuntimeAsyncMutex, MovedGuardUnlocksOnce) {
  AsyncMutex mutex;
  auto g = mutex.try_lock();
  ASSERT_TRUE(g);
  // The optional stays engaged but its guard now owns nothing, so destroying it later unlocks
  // nothing.
  AsyncMutex::Guard moved = std::move(*g);
  EXPECT_FALSE(g->owns_lock());
  EXPECT_TRUE(moved.owns_lock());
  EXPECT_FALSE(mutex.try_lock());
  moved.release();
  EXPECT_TRUE(mutex.try_lock());
}

}  // namespace
}  // namespace orvek::runtime
