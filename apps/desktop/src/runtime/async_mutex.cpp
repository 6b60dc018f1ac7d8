// FIFO asynchronous mutex. Tested by tests/runtime/async_mutex_test.cpp.
#include "runtime/async_mutex.h"

namespace orvek::runtime {

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  if (auto g = try_lock()) co_return std::move(*g);
  auto ex = co_await asio::this_coro::executor;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this, &ex](auto handler) {
        auto wake = detail::make_waker(std::move(handler), ex);
        std::unique_lock lock(state_);
        if (!locked_) {
          locked_ = true;
          lock.unlock();
          wake();
          return;
        }
        waiters_.push_back(std::move(wake));
      },
      asio::use_awaitable);
  // Ownership was handed over by unlock() (or taken above): locked_ is true.
  co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(state_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

void AsyncMutex::unlock() noexcept {
  for (;;) {
    std::function<bool()> next;
    {
      std::lock_guard lock(state_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    if (next()) return;  // the lock passes to it; locked_ stays true
    // That waiter was destroyed with its runtime: the lock goes to the next.
  }
}

}  // namespace orvek::runtime
