// One-shot reply channels: value, closed, time-out, gone receiver.
#include <string>

#include <gtest/gtest.h>

#include "runtime/runtime.h"

namespace orvek::runtime {
namespace {

using namespace std::chrono_literals;

TEST(RuntimeOneshot, OutcomesOfOneReceive) {
  Runtime rt(2);
  {  // sent before the receive
    auto [tx, rx] = oneshot<std::string>();
    EXPECT_TRUE(tx.send("reply"));
    auto r = rt.block_on(rx.receive());
    EXPECT_EQ(r.status, RecvStatus::Value);
    EXPECT_EQ(r.value, "reply");
  }
  {  // sent while the receiver waits, from another task
    auto [tx, rx] = oneshot<int>();
    rt.spawn([](OneshotSender<int> s) -> Task<void> {
      co_await sleep_for(10ms);
      s.send(5);
    }(std::move(tx)));
    auto r = rt.block_on(rx.receive(Clock::now() + 5s));
    EXPECT_EQ(r.status, RecvStatus::Value);
    EXPECT_EQ(r.value, 5);
  }
  {  // sender dropped unsent
    auto [tx, rx] = oneshot<int>();
    rt.spawn([](OneshotSender<int> s) -> Task<void> {
      co_await sleep_for(5ms);
      (void)s;
    }(std::move(tx)));
    auto r = rt.block_on(rx.receive());
    EXPECT_EQ(r.status, RecvStatus::Closed);
    EXPECT_FALSE(r.value);
  }
  {  // deadline
    auto [tx, rx] = oneshot<int>();
    auto t0 = Clock::now();
    auto r = rt.block_on(rx.receive(t0 + 40ms));
    EXPECT_EQ(r.status, RecvStatus::TimedOut);
    EXPECT_GE(Clock::now() - t0, 40ms);
    EXPECT_TRUE(tx.receiver_alive());
  }
  {  // a value that is there wins over a deadline already passed
    auto [tx, rx] = oneshot<int>();
    tx.send(1);
    auto r = rt.block_on(rx.receive(Clock::now() - 1s));
    EXPECT_EQ(r.status, RecvStatus::Value);
  }
}

TEST(RuntimeOneshot, SendFailsWhenReceiverIsGoneOrAlreadySent) {
  auto [tx, rx] = oneshot<int>();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.receiver_alive());
  EXPECT_FALSE(tx.send(1));
  auto [tx2, rx2] = oneshot<int>();
  EXPECT_TRUE(tx2.send(1));
  EXPECT_FALSE(tx2.send(2));
}

}  // namespace
}  // namespace orvek::runtime
