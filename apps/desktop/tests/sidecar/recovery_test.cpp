// Workers that stop serving are ended and started again, and output lines
// are bounded: the real zorvin behind the stand-in's pass-through proxy,
// which adds a bad byte, huge lines, a busy spell and a silent hang.
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <orvek/testkit/testkit.h>

#include "sidecar/manager.h"
#include "worker_kit.h"

namespace orvek::sidecar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using runtime::Task;
using Handle = NativeSidecarManager::Handle;
using python::Json;
using python::Reply;
using python::testing::wait_for;

constexpr std::size_t kMiB = 1024 * 1024;

// Peak resident memory of this process since the last reset_peak(), in bytes.
std::size_t peak_memory() {
  // The kernel gives this figure in kB after a six-character label, so substr(6) drops "VmHWM:"
  // and stoull skips the blanks and stops at the unit: 2048 kB comes back as 2097152 bytes.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}
// Writing 5 to clear_refs lowers the kernel's high-water mark to what is resident now, not to
// zero, so memory still held at this point counts in the next peak_memory().
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"ORVEK_MODELS__DIRECTORY", "MODEL_PATH", "ORVEK_ZORVIN"}) ::unsetenv(v);
    ::setenv("ORVEK_STANDIN_MODE", "proxy", 1);
    ::setenv("ORVEK_STANDIN_PROXY_TARGET", ZORVIN_BIN, 1);
    fs::create_directories(dir_ / "models");
    config_.models.directory = (dir_ / "models").string();
    config_.zorvin.binary_path = STANDIN_WORKER;
  }

  // Nothing else holds the new handle yet, so try_lock() cannot find it taken. The limit is set
  // here, before the first call() starts a worker.
  Handle manager(config::AppConfig cfg) {
    auto m = std::make_shared<runtime::Locked<NativeSidecarManager>>(std::move(cfg));
    m->try_lock().value()->handshake_limit = 10s;
    return m;
  }

  // A request as the gateway sends it: started when needed, sent without the lock.
  Reply call(const Handle& m, std::string action, Json payload = Json::object(), std::uint64_t timeout = 10) {
    return rt_.block_on([](Handle h, std::string a, Json p, std::uint64_t t) -> Task<Reply> {
      // The shared pointer outlives the guard's scope below, so the client stays valid for the
      // request even if the manager swaps in another worker meanwhile.
      std::shared_ptr<python::WorkerClient> client;
      {
        auto g = co_await h->lock();
        auto started = co_await g->ensure_started();
        if (!started) co_return std::unexpected(started.error());
        client = *started;
      }
      co_return co_await client->request_with_timeout(std::move(a), std::move(p), t);
    }(m, std::move(action), std::move(payload), timeout));
  }

  // Sends `action` with {"ms": ms} on the current client in the background.
  runtime::OneshotReceiver<Reply> send_in_background(const Handle& m, std::string action, int ms,
                                                     std::uint64_t timeout) {
    auto [tx, rx] = runtime::oneshot<Reply>();
    // Everything is passed as a parameter because a coroutine keeps its parameters in its own
    // frame; captures would be lost with this temporary lambda while the spawned task still runs.
    rt_.spawn([](Handle h, std::string a, int ms, std::uint64_t t, runtime::OneshotSender<Reply> out) -> Task<void> {
      std::shared_ptr<python::WorkerClient> c;
      {
        // Unlike call(), this does not start a worker, so a call() must have succeeded first.
        auto g = co_await h->lock();
        c = g->client;
      }
      Json payload = {{"ms", ms}};
      auto reply = co_await c->request_with_timeout(std::move(a), std::move(payload), t);
      out.send(std::move(reply));
    }(m, std::move(action), ms, timeout, std::move(tx)));
    std::this_thread::sleep_for(100ms);  // written before what follows
    // A structured binding is not moved implicitly on return, hence the std::move.
    return std::move(rx);
  }

  // Gives nullopt both when there is no child and when the lock is held elsewhere at that moment,
  // so one empty result does not prove that the worker is gone.
  std::optional<int> pid(const Handle& m) {
    auto g = m->try_lock();
    if (!g || !(*g)->child) return std::nullopt;
    return (*g)->child->id();
  }

  runtime::Runtime rt_{4};
  orvek::testkit::SavedEnvironment environment_;
  orvek::testkit::ScratchDir dir_{"orvek-recovery"};
  config::AppConfig config_;
};

TEST_F(RecoveryTest, ABadByteEndsTheWorkerAndTheNextRequestIsServed) {
  auto m = manager(config_);
  NativeSidecarManager::ensure_watchdog(m, rt_.executor());  // 5 s period
  auto ping = call(m, "ping");
  ASSERT_TRUE(ping && ping->success) << (ping ? "" : ping.error());
  const auto first = pid(m);

  auto bad = call(m, "proxy_bad_byte");
  ASSERT_FALSE(bad);
  // rfind(prefix, 0) == 0 tests only how the text begins; whatever follows the prefix may vary.
  EXPECT_EQ(bad.error().rfind("failed reading sidecar stdout: stream did not contain valid UTF-8", 0), 0u)
      << bad.error();
  const auto t0 = runtime::Clock::now();
  EXPECT_FALSE(rt_.block_on([](Handle h) -> Task<bool> { co_return (co_await h->lock())->is_running(); }(m)));
  auto next = call(m, "ping");
  ASSERT_TRUE(next && next->success) << (next ? "" : next.error());
  // The limit is one watchdog period: the request has to bring up the new worker itself rather
  // than wait a full period for a check.
  EXPECT_LT(runtime::Clock::now() - t0, 5s);
  EXPECT_NE(pid(m), first);
}

TEST_F(RecoveryTest, AStoppedOrSilentWorkerIsReplacedAndABusyOneIsLeftAlone) {
  auto m = manager(config_);
  m->try_lock().value()->unresponsive_after = 1s;
  NativeSidecarManager::ensure_watchdog(m, rt_.executor(), 200ms);
  ASSERT_TRUE(call(m, "ping"));
  const auto busy_pid = pid(m);

  // Busy with a long request: later ones time out, the worker stays.
  auto rx = send_in_background(m, "proxy_busy", 3000, 20);
  // The ping gives up about 1.1 s into the 3 s busy spell, which leaves nearly 2 s of 200 ms
  // checks in which the watchdog could wrongly replace the worker.
  EXPECT_FALSE(call(m, "ping", Json::object(), 1));
  auto busy = rt_.block_on(rx.receive(runtime::Clock::now() + 20s));
  // Two layers are checked: the status says that a reply arrived at all, the value inside whether
  // the request itself worked.
  ASSERT_EQ(busy.status, runtime::RecvStatus::Value);
  ASSERT_TRUE(*busy.value) << busy.value->error();
  EXPECT_EQ(pid(m), busy_pid);

  // Silent: neither answers nor uses the processor: replaced.
  auto hrx = send_in_background(m, "proxy_hang", 60000, 90);
  EXPECT_FALSE(call(m, "ping", Json::object(), 1));
  // The hang lasts 60 s and its request may take 90 s, so an answer within 30 s can only come from
  // the worker being ended.
  auto hung = rt_.block_on(hrx.receive(runtime::Clock::now() + 30s));
  ASSERT_EQ(hung.status, runtime::RecvStatus::Value);
  ASSERT_FALSE(*hung.value);
  EXPECT_EQ(hung.value->error().rfind("sidecar worker exited unexpectedly", 0), 0u) << hung.value->error();
  // An empty pid also differs from busy_pid, so the first half of the condition waits for a real
  // new child.
  ASSERT_TRUE(wait_for([&] { return pid(m) && pid(m) != busy_pid; }, 30s));

  // Stopped: replaced at the first check after a time-out, well within 90 s.
  const auto stopped = pid(m);
  ::kill(*stopped, SIGSTOP);
  const auto t0 = runtime::Clock::now();
  EXPECT_FALSE(call(m, "ping", Json::object(), 1));
  ASSERT_TRUE(wait_for([&] { return pid(m) && pid(m) != stopped; }, 90s));
  auto back = call(m, "ping");
  ASSERT_TRUE(back && back->success) << (back ? "" : back.error());
  EXPECT_LT(runtime::Clock::now() - t0, 90s);
  // Taken last, because pid() and call() need this same lock. The error is still recorded although
  // the new worker has already answered a ping.
  auto g = m->try_lock();
  ASSERT_TRUE(g);
  ASSERT_TRUE((*g)->last_error);
  EXPECT_EQ((*g)->last_error->rfind("native sidecar exited unexpectedly", 0), 0u);
}

TEST_F(RecoveryTest, TheRequestAfterAKillIsServed) {
  // No watchdog is started here, so only the request itself can replace the dead worker.
  auto m = manager(config_);
  ASSERT_TRUE(call(m, "ping"));
  const auto killed = pid(m);
  ::kill(*killed, SIGKILL);
  // Dead (a zombie until reaped), before any watchdog looks.
  ASSERT_TRUE(wait_for([&] {
    // kill() returns before the process has died. The state letter follows the name in brackets,
    // as in "4242 (name) Z", and an empty read means the process is already reaped.
    std::ifstream in("/proc/" + std::to_string(*killed) + "/stat");
    std::string stat;
    std::getline(in, stat);
    return stat.empty() || stat.find(") Z") != std::string::npos;
  }));
  auto next = call(m, "ping");
  ASSERT_TRUE(next && next->success) << (next ? "" : next.error());
  EXPECT_NE(pid(m), killed);
}

TEST_F(RecoveryTest, HugeLinesAreReadWithoutCopiesAndRefusedAboveTheCap) {
  auto m = manager(config_);
  ASSERT_TRUE(call(m, "ping"));
  reset_peak();
  const std::size_t bytes = 300 * kMiB;
  auto big = call(m, "proxy_big_line", Json{{"bytes", bytes}}, 120);
  ASSERT_TRUE(big && big->success) << (big ? "" : big.error());
  ASSERT_TRUE(big->data);
  // get_ref looks at the string in place; a copy here would add another 300 MiB to the peak being
  // measured.
  EXPECT_EQ(big->data->at("text").get_ref<const std::string&>().size(), bytes);
  big = Reply();
  // Two copies of the text (600 MiB) fit under this limit, a third (900 MiB) does not. Freeing the
  // reply first does not lower the recorded peak.
  EXPECT_LT(peak_memory(), 700 * kMiB);

  // documents.max_size_mb 1: lines up to 68 MiB.
  auto cfg = config_;
  cfg.documents.max_size_mb = 1;
  // A second manager with its own worker; config_ and the first manager keep the default limit.
  auto small = manager(cfg);
  ASSERT_TRUE(call(small, "ping"));
  reset_peak();
  auto refused = call(small, "proxy_big_line", Json{{"bytes", 200 * kMiB}}, 120);
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().rfind(fmt::format("failed reading sidecar stdout: line longer than {} bytes", 68 * kMiB), 0), 0u)
      << refused.error();
  EXPECT_LT(peak_memory(), 1024 * kMiB);
  auto next = call(small, "ping");
  ASSERT_TRUE(next && next->success) << (next ? "" : next.error());
}

}  // namespace
}  // namespace orvek::sidecar
