// One-shot reply channels: one value, sent once, received once.
// Include runtime/runtime.h, not this file. Tested by tests/runtime/oneshot_test.cpp.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/executor.h"

namespace orvek::runtime {

enum class RecvStatus { Value, Closed, TimedOut };

template <class T>
struct RecvResult {
  RecvStatus status;
  std::optional<T> value;  // set exactly when status is Value
};

namespace detail {
template <class T>
struct OneshotState {
  std::mutex m;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  bool timed_out = false;
  std::function<void()> waiter;

  void wake_locked(std::unique_lock<std::mutex>& lock) {
    auto w = std::move(waiter);
    waiter = nullptr;
    lock.unlock();
    if (w) w();
  }
};
}  // namespace detail

// The sending end. Sending never blocks. Dropping it unsent closes the
// channel: the receiver then gets RecvStatus::Closed.
template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { close(); }

  // Delivers `value`; false (and the value dropped) when the receiver is gone
  // or a value was sent before.
  bool send(T value) {
    if (!state_) return false;
    auto state = std::move(state_);
    std::unique_lock lock(state->m);
    state->sender_alive = false;
    if (!state->receiver_alive) {
      state->wake_locked(lock);
      return false;
    }
    state->value.emplace(std::move(value));
    state->wake_locked(lock);
    return true;
  }

  // True while the receiving end exists.
  [[nodiscard]] bool receiver_alive() const {
    if (!state_) return false;
    std::lock_guard lock(state_->m);
    return state_->receiver_alive;
  }

 private:
  void close() {
    if (!state_) return;
    auto state = std::move(state_);
    std::unique_lock lock(state->m);
    state->sender_alive = false;
    state->wake_locked(lock);
  }
  std::shared_ptr<detail::OneshotState<T>> state_;
};

// The receiving end; receive() may be awaited once.
template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;
  ~OneshotReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->m);
    state_->receiver_alive = false;
  }

  // Waits for the value, the sender's end, or `deadline` (none: no limit).
  // A value that is there wins over a deadline passed at the same moment.
  [[nodiscard]] Task<RecvResult<T>> receive(std::optional<Clock::time_point> deadline = std::nullopt) {
    auto state = state_;
    auto ex = co_await asio::this_coro::executor;
    // A timer only for a deadline: making and dropping one takes the event
    // loop's timer lock.
    std::shared_ptr<asio::steady_timer> timer;
    if (deadline) timer = std::make_shared<asio::steady_timer>(ex);
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&](auto handler) {
          auto wake = detail::make_inline_waker(std::move(handler), ex);
          std::unique_lock lock(state->m);
          if (state->value || !state->sender_alive) {
            lock.unlock();
            wake();
            return;
          }
          state->waiter = std::move(wake);
          if (deadline) {
            timer->expires_at(*deadline);
            timer->async_wait([state, timer](std::error_code ec) {
              if (ec) return;
              std::unique_lock l(state->m);
              if (!state->waiter) return;
              state->timed_out = true;
              state->wake_locked(l);
            });
          }
        },
        asio::use_awaitable);
    if (timer) timer->cancel();
    std::lock_guard lock(state->m);
    if (state->value) {
      RecvResult<T> out{RecvStatus::Value, std::move(state->value)};
      state->value.reset();
      co_return out;
    }
    co_return RecvResult<T>{state->timed_out ? RecvStatus::TimedOut : RecvStatus::Closed, std::nullopt};
  }

 private:
  std::shared_ptr<detail::OneshotState<T>> state_;
};

// A new channel: {sender, receiver}.
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace orvek::runtime
