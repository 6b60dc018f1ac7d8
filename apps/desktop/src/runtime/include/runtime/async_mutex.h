// A FIFO asynchronous mutex, and Locked<T>: a value that is only reached
// through it. Include runtime/runtime.h, not this file.
// Tested by tests/runtime/async_mutex_test.cpp.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/executor.h"

namespace orvek::runtime {

// Waiters get the lock in the order in which they asked for it; unlocking
// hands it straight to the oldest waiter, which resumes on its own executor.
// Waiting holds no thread. Not re-entrant. Thread safe.
class AsyncMutex {
 public:
  // Owns the lock until destroyed or moved from.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    [[nodiscard]] bool owns_lock() const noexcept { return mutex_ != nullptr; }
    // Unlocks early.
    void release() noexcept {
      if (mutex_) std::exchange(mutex_, nullptr)->unlock();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) noexcept : mutex_(mutex) {}
    AsyncMutex* mutex_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits for the lock (behind every earlier waiter).
  [[nodiscard]] Task<Guard> lock();
  // The lock when it is free and nobody waits, else none.
  [[nodiscard]] std::optional<Guard> try_lock();

 private:
  void unlock() noexcept;

  std::mutex state_;
  bool locked_ = false;
  std::deque<std::function<bool()>> waiters_;  // each wakes its waiter: false if it is gone
};

// A value behind an AsyncMutex: `auto g = co_await cell.lock(); g->field = 1;`.
template <class T>
class Locked {
 public:
  class Guard {
   public:
    Guard(AsyncMutex::Guard lock, T* value) : lock_(std::move(lock)), value_(value) {}
    T* operator->() const noexcept { return value_; }
    T& operator*() const noexcept { return *value_; }
    void release() noexcept { lock_.release(); }

   private:
    AsyncMutex::Guard lock_;
    T* value_;
  };

  template <class... Args>
  explicit Locked(Args&&... args) : value_(std::forward<Args>(args)...) {}

  [[nodiscard]] Task<Guard> lock() { co_return Guard(co_await mutex_.lock(), &value_); }
  [[nodiscard]] std::optional<Guard> try_lock() {
    auto g = mutex_.try_lock();
    if (!g) return std::nullopt;
    return Guard(std::move(*g), &value_);
  }

 private:
  AsyncMutex mutex_;
  T value_;
};

}  // namespace orvek::runtime
