// The zorvin manager: locating the executable, the start environment, the
// hash key's file, the handshake and its failures, the watchdog, recovery from a worker out of
// service and bounded output lines; against the real zorvin, alone or behind
// the stand-in's proxy, and the stand-in worker for the faults zorvin never
// shows.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <orvek/testkit/testkit.h>

#include "crypto/base64.h"
#include "sidecar/manager.h"
#include "support/log_capture.h"
#include "utils/runtime_paths.h"
#include "utils/runtime_paths_testing.h"
#include "worker_kit.h"

namespace orvek::sidecar {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using runtime::Task;
using Handle = NativeSidecarManager::Handle;
using worker::Json;
using worker::Reply;
using worker::testing::wait_for;

// A configuration whose models directory is a fresh absolute folder, and
// an environment that names no models directory of its own.
class SidecarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("ORVEK_MODELS__DIRECTORY");
    ::unsetenv("MODEL_PATH");
    ::unsetenv("ORVEK_ZORVIN");
    ::unsetenv("ORVEK_STANDIN_MODE");
    fs::create_directories(dir_ / "models");
    config_.models.directory = (dir_ / "models").string();
    config_.zorvin.binary_path = ZORVIN_BIN;
  }

  Handle manager_with(config::AppConfig config) {
    auto m = std::make_shared<runtime::Locked<NativeSidecarManager>>(std::move(config));
    m->try_lock().value()->handshake_limit = 10s;
    return m;
  }

  orvek::testkit::SavedEnvironment environment_;  // as it was, after each test
  orvek::testkit::ScratchDir dir_{"orvek-sidecar"};
  config::AppConfig config_;
};

TEST_F(SidecarTest, LocatingTheExecutable) {
  auto cfg = config_;
  cfg.zorvin.binary_path = std::string("  ") + STANDIN_WORKER + "\t";
  EXPECT_EQ(locate_sidecar_binary(cfg), fs::path(STANDIN_WORKER));  // trimmed, as written

  ::setenv("ORVEK_ZORVIN", ZORVIN_BIN, 1);
  cfg.zorvin.binary_path = (dir_ / "absent").string();
  auto missing = locate_sidecar_binary(cfg);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "zorvin.binary_path not found: " + (dir_ / "absent").string());

  cfg.zorvin.binary_path = " ";
  EXPECT_EQ(locate_sidecar_binary(cfg), fs::path(ZORVIN_BIN));  // the variable, as written

  // An empty variable or one naming a directory is ignored: the development
  // build is found, and of its builds the one this program was built in
  // (not another preset's that may sit beside it).
  for (std::string value : {std::string(), dir_.path().string()}) {
    ::setenv("ORVEK_ZORVIN", value.c_str(), 1);
    auto found = locate_sidecar_binary(cfg);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, fs::canonical(ZORVIN_BIN));
  }
}

TEST_F(SidecarTest, StartEnvironmentMatchesTheTable) {
  auto cfg = config_;
  cfg.slm.temperature = 0.25f;
  cfg.slm.enabled = false;
  cfg.slm.skip_dense_chunks = true;
  cfg.slm.max_tokens = 777;
  cfg.slm.timeout_seconds = 42;
  cfg.slm.mode = "review";
  cfg.app.environment = "testing";
  cfg.fusion.regex_weight = 0.1f;  // as the page saves it: the nearest 32-bit float
  cfg.fusion.gliner_weight = 0.6f;
  cfg.fusion.slm_weight = 1.0f;  // a whole number without ".0"
  cfg.fusion.overlap_iou_threshold = 0.3f;
  cfg.zorvin.binary_path = STANDIN_WORKER;
  ::setenv("ORVEK_SIDECAR_INHERITED", "yes", 1);
  const std::string models = (dir_ / "models").string();
  const std::map<std::string, std::string> expected = {
      {"ORVEK_ENV", "testing"},
      {"MODEL_PATH", models},
      {"ORVEK_MODELS__DIRECTORY", models},
      {"ORVEK_GLINER_MODEL_DIR", models + "/gliner"},
      {"RAPIDOCR_MODEL_DIR", models + "/ocr"},
      {"ORVEK_MODELS__SLM__PATH", models + "/slm"},
      {"ORVEK_SLM_MODEL_DIR", models + "/slm"},
      {"ORVEK_SLM__ENABLED", "false"},
      {"ORVEK_SLM__MODE", "review"},
      {"ORVEK_SLM__MODEL", cfg.slm.model},
      {"ORVEK_SLM__TEMPERATURE", "0.25"},
      {"ORVEK_SLM__MAX_TOKENS", "777"},
      {"ORVEK_SLM__TIMEOUT_SECONDS", "42"},
      {"ORVEK_SLM__SKIP_DENSE_CHUNKS", "true"},
      {"ORVEK_FUSION__REGEX_WEIGHT", "0.1"},
      {"ORVEK_FUSION__GLINER_WEIGHT", "0.6"},
      {"ORVEK_FUSION__SLM_WEIGHT", "1"},
      {"ORVEK_FUSION__OVERLAP_IOU_THRESHOLD", "0.3"},
      {"ORVEK_SIDECAR_INHERITED", "yes"},
  };
  auto cmd = sidecar_command(STANDIN_WORKER, cfg);
  EXPECT_TRUE(cmd.args.empty());
  EXPECT_TRUE(cmd.kill_on_drop);
  for (const auto& [k, v] : expected) EXPECT_EQ(cmd.env.get(k), v) << k;

  // What the started process really received.
  runtime::Runtime rt(2);
  auto m = manager_with(cfg);
  auto seen = rt.block_on([](Handle h) -> Task<worker::Json> {
    auto g = co_await h->lock();
    auto client = co_await g->ensure_started();
    if (!client) co_return worker::Json(client.error());
    worker::Json empty = worker::Json::object();
    auto r = co_await (*client)->request("standin_env", std::move(empty));
    co_return r ? *r->data : worker::Json(r.error());
  }(m));
  ASSERT_TRUE(seen.is_object()) << seen.dump();
  for (const auto& [k, v] : expected) EXPECT_EQ(seen["env"].value(k, "<unset>"), v) << k;
  EXPECT_EQ(seen["argv"].size(), 1u);  // no arguments
  EXPECT_EQ(fs::path(seen["cwd"].get<std::string>()), fs::current_path());
}

TEST_F(SidecarTest, TheHashKeyReachesZorvinAsAPathOnly) {
  auto cfg = config_;
  cfg.zorvin.binary_path = STANDIN_WORKER;
  runtime::Runtime rt(2);
  auto started_env = [&]() {
    return rt.block_on([](Handle h) -> Task<worker::Json> {
      auto g = co_await h->lock();
      auto client = co_await g->ensure_started();
      if (!client) co_return worker::Json(client.error());
      worker::Json empty = worker::Json::object();
      auto r = co_await (*client)->request("standin_env", std::move(empty));
      co_return r ? (*r->data)["env"] : worker::Json(r.error());
    }(manager_with(cfg)));
  };

  // Without a data folder zorvin starts without the variable, and a warning says so.
  utils::testing::reset_runtime_paths();
  {
    desktop::testkit::LogCapture log("%l %v", spdlog::level::warn);
    EXPECT_FALSE(sidecar_command(STANDIN_WORKER, cfg).env.get(std::string(kHashKeyFileVariable)));
    EXPECT_NE(log.text().find("warning [orvek_lib::sidecar::manager] no data folder for the hash key"),
              std::string::npos)
        << log.text();
  }

  std::vector<std::string> keys;
  for (const char* root : {"one", "two"}) {
    utils::init_runtime_paths(std::nullopt, dir_ / root / "user", dir_ / root / "data");
    const fs::path expected = dir_ / root / "data" / "keys" / "hash_hmac_v1.key";
    std::string key;
    for (int start = 0; start < 2; ++start) {  // two starts of one installation
      worker::Json env = started_env();
      ASSERT_TRUE(env.is_object()) << env.dump();
      EXPECT_EQ(env.value(std::string(kHashKeyFileVariable), ""), expected.string());
      struct stat st {};
      ASSERT_EQ(::stat(expected.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      const std::string bytes = orvek::testkit::read_file(expected);
      ASSERT_EQ(bytes.size(), 32u);
      if (start == 0) key = bytes;
      EXPECT_EQ(bytes, key);  // made once, read again
      // No variable carries the key, raw, in hexadecimal or in Base64.
      std::string hex;
      for (unsigned char c : bytes) hex += fmt::format("{:02x}", c);
      for (const auto& [name, value] : env.items()) {
        const std::string v = value.get<std::string>();
        for (const std::string& form : {bytes, hex, crypto::base64_encode(bytes)})
          EXPECT_EQ(v.find(form), std::string::npos) << name;
      }
    }
    keys.push_back(key);
  }
  EXPECT_NE(keys[0], keys[1]);  // one key per installation

  // A damaged key file is not replaced: zorvin starts without it, and the warning names why.
  utils::init_runtime_paths(std::nullopt, dir_ / "bad" / "user", dir_ / "bad" / "data");
  orvek::testkit::write_file(dir_ / "bad" / "data" / "keys" / "hash_hmac_v1.key", std::string(31, 'k'));
  {
    desktop::testkit::LogCapture log("%l %v", spdlog::level::warn);
    EXPECT_FALSE(hash_key_file());
    EXPECT_NE(log.text().find("hash key unavailable; zorvin keys its hashes for this run only error=\"invalid hash "
                              "key length\""),
              std::string::npos)
        << log.text();
  }
  EXPECT_EQ(orvek::testkit::read_file(dir_ / "bad" / "data" / "keys" / "hash_hmac_v1.key"), std::string(31, 'k'));
  utils::testing::reset_runtime_paths();
}

TEST_F(SidecarTest, RealZorvinStartsAnswersAndRestarts) {
  runtime::Runtime rt(4);
  auto m = manager_with(config_);
  rt.block_on([](Handle h) -> Task<void> {
    auto g = co_await h->lock();
    auto first = co_await g->ensure_started();
    CO_ASSERT(first);
    EXPECT_FALSE(g->last_error);
    auto pid = g->child->id();
    auto again = co_await g->ensure_started();  // one process, the same client
    CO_ASSERT(again);
    EXPECT_EQ(first->get(), again->get());
    g->stop_requested->store(true);
    auto noop = co_await g->start();  // runs with a client: nothing changes, not even the flag
    EXPECT_TRUE(noop);
    EXPECT_TRUE(g->stop_requested->load());
    EXPECT_EQ(g->child->id(), pid);

    worker::Json empty = worker::Json::object();
    auto pong = co_await (*first)->request("ping", empty);
    CO_ASSERT(pong);
    EXPECT_TRUE(pong->success);
    EXPECT_EQ(pong->data->value("message", ""), "pong");
    auto unknown = co_await (*first)->request("no_such_action", empty);
    CO_ASSERT(unknown);
    EXPECT_FALSE(unknown->success);

    auto restarted = co_await g->restart();  // "shutdown", reap, start
    CO_ASSERT(restarted);
    EXPECT_FALSE(g->stop_requested->load());
    EXPECT_NE(g->child->id(), pid);
    auto old = co_await (*first)->request_with_timeout("ping", empty, 1);  // the old client's process is gone
    EXPECT_FALSE(old);
    auto fresh = co_await g->client->request("ping", empty);
    EXPECT_TRUE(fresh && fresh->success);

    g->config.zorvin.enabled = false;
    auto disabled = co_await g->ensure_started();
    CO_ASSERT(!disabled);
    EXPECT_EQ(disabled.error(), "native Zorvin is disabled in [zorvin]");
  }(m));
}

TEST_F(SidecarTest, HandshakeFailuresLeaveNoProcess) {
  runtime::Runtime rt(4);
  struct Case {
    const char* mode;
    std::string error;  // exact, or the start of it
    bool prefix;
  };
  const Case cases[] = {
      {"ping_fails", "sidecar handshake failed: engine warming up", false},
      {"ping_no_error", "sidecar handshake failed: ping failed", false},
      // Exits once the ping is written: a worker gone before the write
      // fails it with the broken pipe instead (the worker client's tests).
      {"exit_on_request", "sidecar handshake failed: sidecar worker exited unexpectedly", true},
      {"silent", "sidecar handshake timed out", false},
  };
  for (const auto& c : cases) {
    ::setenv("ORVEK_STANDIN_MODE", c.mode, 1);
    auto cfg = config_;
    cfg.zorvin.binary_path = STANDIN_WORKER;
    auto m = manager_with(cfg);
    m->try_lock().value()->handshake_limit = 400ms;
    auto [error, last, empty] = rt.block_on([](Handle h) -> Task<std::tuple<std::string, std::string, bool>> {
      auto g = co_await h->lock();
      auto started = co_await g->start();
      co_return std::tuple{started ? std::string("started") : started.error(), g->last_error.value_or(""),
                           !g->child && !g->client};
    }(m));
    if (c.prefix)
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.mode << ": " << error;
    else
      EXPECT_EQ(error, c.error) << c.mode;
    EXPECT_EQ(last, error) << c.mode;
    EXPECT_TRUE(empty) << c.mode;
  }
}

TEST_F(SidecarTest, WatchdogRestartsAKilledZorvinAndWaitersFail) {
  runtime::Runtime rt(4);
  auto cfg = config_;
  cfg.zorvin.binary_path = STANDIN_WORKER;  // it can hold a request open
  auto m = manager_with(cfg);
  auto client = rt.block_on([](Handle h) -> Task<std::shared_ptr<worker::WorkerClient>> {
    auto g = co_await h->lock();
    auto c = co_await g->ensure_started();
    co_return c ? *c : nullptr;
  }(m));
  ASSERT_TRUE(client);
  int pid = *m->try_lock().value()->child->id();
  NativeSidecarManager::ensure_watchdog(m, rt.executor(), 100ms);

  auto [tx, rx] = runtime::oneshot<worker::Reply>();
  rt.spawn([](std::shared_ptr<worker::WorkerClient> c, runtime::OneshotSender<worker::Reply> reply) -> Task<void> {
    worker::Json slow = {{"ms", 20000}};
    auto answer = co_await c->request("sleep", std::move(slow));
    reply.send(std::move(answer));
  }(client, std::move(tx)));
  std::this_thread::sleep_for(100ms);
  ::kill(pid, SIGKILL);
  auto waited = rt.block_on(rx.receive(runtime::Clock::now() + 5s));
  ASSERT_EQ(waited.status, runtime::RecvStatus::Value);
  ASSERT_FALSE(*waited.value);
  EXPECT_EQ(waited.value->error().rfind("sidecar worker exited unexpectedly", 0), 0u) << waited.value->error();

  auto restarted = [&] {
    auto g = m->try_lock();
    return g && (*g)->child && (*g)->child->id() != pid && (*g)->client;
  };
  ASSERT_TRUE(wait_for(restarted));
  {
    auto g = worker::testing::lock_when_free(*m);
    ASSERT_TRUE(g);
    // The crash stays visible after the automatic restart, until the next failure.
    ASSERT_TRUE((*g)->last_error);
    EXPECT_EQ((*g)->last_error->rfind("native sidecar exited unexpectedly", 0), 0u);
  }
  auto next = rt.block_on([](Handle h) -> Task<worker::Reply> {
    std::shared_ptr<worker::WorkerClient> c;
    {
      auto g = co_await h->lock();
      c = g->client;
    }
    worker::Json empty = worker::Json::object();
    auto pong = co_await c->request("ping", std::move(empty));
    co_return pong;
  }(m));
  EXPECT_TRUE(next && next->success);
}

TEST_F(SidecarTest, WatchdogReportsOnceWithoutRestartAndIgnoresRequestedStops) {
  runtime::Runtime rt(4);
  for (bool stop_requested : {false, true}) {
    auto cfg = config_;
    cfg.zorvin.binary_path = STANDIN_WORKER;
    cfg.ipc.restart_worker = false;
    auto m = manager_with(cfg);
    rt.block_on([](Handle h) -> Task<void> {
      auto g = co_await h->lock();
      worker::Json lines = {{"lines", {"first", "second"}}};
      auto c = co_await g->ensure_started();
      CO_ASSERT(c);
      (void)co_await (*c)->request("stderr", std::move(lines));
      co_await runtime::sleep_for(50ms);
    }(m));
    int pid = *m->try_lock().value()->child->id();
    if (stop_requested) m->try_lock().value()->stop_requested->store(true);
    NativeSidecarManager::ensure_watchdog(m, rt.executor(), 50ms);
    ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(600ms);
    auto g = worker::testing::lock_when_free(*m);
    ASSERT_TRUE(g);
    if (stop_requested) {
      EXPECT_FALSE((*g)->last_error);
    } else {
      EXPECT_EQ((*g)->last_error, "native sidecar exited unexpectedly\n--- worker stderr ---\nfirst\nsecond");
      EXPECT_FALSE((*g)->child);  // not restarted
      EXPECT_FALSE((*g)->client);
    }
  }
}

constexpr std::size_t kMiB = 1024 * 1024;

// AddressSanitizer's shadow memory and quarantine add to every allocation, so
// peak-memory bounds hold only in a plain build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPlainAllocator = false;
#else
constexpr bool kPlainAllocator = true;
#endif

// Peak resident memory of this process since the last reset_peak(), in bytes.
std::size_t peak_memory() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Workers that stop serving are ended and started again, and output lines
// are bounded: the real zorvin behind the stand-in's pass-through proxy,
// which adds a bad byte, huge lines, a busy spell and a silent hang.
class RecoveryTest : public SidecarTest {
 protected:
  void SetUp() override {
    SidecarTest::SetUp();
    ::setenv("ORVEK_STANDIN_MODE", "proxy", 1);
    ::setenv("ORVEK_STANDIN_PROXY_TARGET", ZORVIN_BIN, 1);
    config_.zorvin.binary_path = STANDIN_WORKER;
  }

  // A request as the gateway sends it: started when needed, sent without the lock.
  Reply call(const Handle& m, std::string action, Json payload = Json::object(), std::uint64_t timeout = 10) {
    return rt_.block_on([](Handle h, std::string a, Json p, std::uint64_t t) -> Task<Reply> {
      std::shared_ptr<worker::WorkerClient> client;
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
    rt_.spawn([](Handle h, std::string a, int ms, std::uint64_t t, runtime::OneshotSender<Reply> out) -> Task<void> {
      std::shared_ptr<worker::WorkerClient> c;
      {
        auto g = co_await h->lock();
        c = g->client;
      }
      Json payload = {{"ms", ms}};
      auto reply = co_await c->request_with_timeout(std::move(a), std::move(payload), t);
      out.send(std::move(reply));
    }(m, std::move(action), ms, timeout, std::move(tx)));
    std::this_thread::sleep_for(100ms);  // written before what follows
    return std::move(rx);
  }

  // The background request failed because its worker was ended.
  void expect_ended(runtime::OneshotReceiver<Reply>& rx) {
    auto got = rt_.block_on(rx.receive(runtime::Clock::now() + 30s));
    ASSERT_EQ(got.status, runtime::RecvStatus::Value);
    ASSERT_FALSE(*got.value);
    EXPECT_EQ(got.value->error().rfind("sidecar worker exited unexpectedly", 0), 0u) << got.value->error();
  }

  std::optional<int> pid(const Handle& m) {
    auto g = worker::testing::lock_when_free(*m);
    if (!g || !(*g)->child) return std::nullopt;
    return (*g)->child->id();
  }

  runtime::Runtime rt_{4};
};

TEST_F(RecoveryTest, ABadByteEndsTheWorkerAndTheNextRequestIsServed) {
  auto m = manager_with(config_);
  NativeSidecarManager::ensure_watchdog(m, rt_.executor());  // 5 s period
  auto ping = call(m, "ping");
  ASSERT_TRUE(ping && ping->success) << (ping ? "" : ping.error());
  const auto first = pid(m);

  auto bad = call(m, "proxy_bad_byte");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("failed reading sidecar stdout: stream did not contain valid UTF-8", 0), 0u)
      << bad.error();
  const auto t0 = runtime::Clock::now();
  EXPECT_FALSE(rt_.block_on([](Handle h) -> Task<bool> { co_return (co_await h->lock())->is_running(); }(m)));
  auto next = call(m, "ping");
  ASSERT_TRUE(next && next->success) << (next ? "" : next.error());
  EXPECT_LT(runtime::Clock::now() - t0, 5s);
  EXPECT_NE(pid(m), first);
}

TEST_F(RecoveryTest, AStoppedOrSilentWorkerIsReplacedAndABusyOneIsLeftAlone) {
  auto m = manager_with(config_);
  m->try_lock().value()->unresponsive_after = 1s;
  NativeSidecarManager::ensure_watchdog(m, rt_.executor(), 200ms);
  ASSERT_TRUE(call(m, "ping"));
  const auto busy_pid = pid(m);

  // Busy with a long request: later ones time out, the worker stays.
  auto rx = send_in_background(m, "proxy_busy", 3000, 20);
  EXPECT_FALSE(call(m, "ping", Json::object(), 1));
  auto busy = rt_.block_on(rx.receive(runtime::Clock::now() + 20s));
  ASSERT_EQ(busy.status, runtime::RecvStatus::Value);
  ASSERT_TRUE(*busy.value) << busy.value->error();
  EXPECT_EQ(pid(m), busy_pid);

  // Silent: neither answers nor uses the processor: replaced.
  auto hrx = send_in_background(m, "proxy_hang", 60000, 90);
  EXPECT_FALSE(call(m, "ping", Json::object(), 1));
  expect_ended(hrx);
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
  auto g = worker::testing::lock_when_free(*m);
  ASSERT_TRUE(g);
  ASSERT_TRUE((*g)->last_error);
  EXPECT_EQ((*g)->last_error->rfind("native sidecar exited unexpectedly", 0), 0u);
}

// Three requests in a row that time out end the worker, whatever it does
// meanwhile; the watchdog starts the next one.
TEST_F(RecoveryTest, ThreeTimeOutsInARowReplaceASpinningWorker) {
  auto m = manager_with(config_);
  NativeSidecarManager::ensure_watchdog(m, rt_.executor(), 200ms);
  ASSERT_TRUE(call(m, "ping"));
  const auto spinning = pid(m);

  auto rx = send_in_background(m, "proxy_busy", 60000, 90);
  EXPECT_FALSE(call(m, "ping", Json::object(), 1));
  EXPECT_FALSE(call(m, "ping", Json::object(), 1));
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(pid(m), spinning);
  EXPECT_FALSE(call(m, "ping", Json::object(), 1));
  expect_ended(rx);
  ASSERT_TRUE(wait_for([&] { return pid(m) && pid(m) != spinning; }, 30s));
  auto next = call(m, "ping");
  ASSERT_TRUE(next && next->success) << (next ? "" : next.error());
}

// Answering each request after its time-out: late answers do not end the
// streak, one in time does.
TEST_F(RecoveryTest, LateAnswersKeepTheStreakAndOneInTimeEndsIt) {
  auto m = manager_with(config_);
  NativeSidecarManager::ensure_watchdog(m, rt_.executor(), 200ms);
  auto slow = [&] { return call(m, "proxy_busy", Json{{"ms", 1500}}, 1); };
  ASSERT_TRUE(call(m, "ping"));
  const auto late = pid(m);
  EXPECT_FALSE(slow());
  EXPECT_FALSE(slow());
  auto in_time = call(m, "ping", Json::object(), 20);
  ASSERT_TRUE(in_time && in_time->success) << (in_time ? "" : in_time.error());
  EXPECT_FALSE(slow());
  std::this_thread::sleep_for(1s);  // its late answer has come, and the watchdog has looked since
  EXPECT_EQ(pid(m), late);
  EXPECT_FALSE(slow());
  EXPECT_FALSE(slow());
  ASSERT_TRUE(wait_for([&] { return pid(m) && pid(m) != late; }, 30s));
  auto next = call(m, "ping");
  ASSERT_TRUE(next && next->success) << (next ? "" : next.error());
}

TEST_F(RecoveryTest, TheRequestAfterAKillIsServed) {
  auto m = manager_with(config_);
  ASSERT_TRUE(call(m, "ping"));
  const auto killed = pid(m);
  ::kill(*killed, SIGKILL);
  // Dead (a zombie until reaped), before any watchdog looks.
  ASSERT_TRUE(wait_for([&] {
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
  auto m = manager_with(config_);
  ASSERT_TRUE(call(m, "ping"));
  reset_peak();
  const std::size_t bytes = 300 * kMiB;
  auto big = call(m, "proxy_big_line", Json{{"bytes", bytes}}, 120);
  ASSERT_TRUE(big && big->success) << (big ? "" : big.error());
  ASSERT_TRUE(big->data);
  EXPECT_EQ(big->data->at("text").get_ref<const std::string&>().size(), bytes);
  big = Reply();
  if (kPlainAllocator) {
    EXPECT_LT(peak_memory(), 700 * kMiB);
  }

  // documents.max_size_mb 1: lines up to 68 MiB.
  auto cfg = config_;
  cfg.documents.max_size_mb = 1;
  auto small = manager_with(cfg);
  ASSERT_TRUE(call(small, "ping"));
  reset_peak();
  auto refused = call(small, "proxy_big_line", Json{{"bytes", 200 * kMiB}}, 120);
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().rfind(fmt::format("failed reading sidecar stdout: line longer than {} bytes", 68 * kMiB), 0), 0u)
      << refused.error();
  if (kPlainAllocator) {
    EXPECT_LT(peak_memory(), 1024 * kMiB);
  }
  auto next = call(small, "ping");
  ASSERT_TRUE(next && next->success) << (next ? "" : next.error());
}

}  // namespace
}  // namespace orvek::sidecar
