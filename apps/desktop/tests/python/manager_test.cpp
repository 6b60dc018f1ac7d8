// The Python engine manager against engine directories whose interpreter is
// the stand-in worker: start, early exit, silent handshake, call, stop,
// status and the watchdog.
#include <signal.h>
#include <stdlib.h>

#include <thread>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "python/manager.h"
#include "worker_kit.h"

namespace orvek::python {
namespace {

using namespace std::chrono_literals;
using runtime::Task;
using Handle = PythonManager::Handle;
using worker::testing::wait_for;

class PythonManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Values from the caller's shell must not take the place of the folder set below. The fixture
    // member has saved the environment by now, since members are built before SetUp runs.
    for (const char* v : {"ORVEK_MODELS__DIRECTORY", "MODEL_PATH"}) ::unsetenv(v);
    config_.models.directory = (fx_.root() / "models").string();
    config_.logging.directory = (fx_.root() / "logs").string();
  }
  // A test that needs the same mode twice must pass different names: the fixture creates the
  // interpreter link anew in each folder, and that throws if the link is already there.
  Handle manager_for(const std::string& mode, bool restart = true, const std::string& name = {}) {
    auto dir = fx_.engine(name.empty() ? mode : name, mode);
    ::setenv("ORVEK_AI_ENGINE_DIR", dir.string().c_str(), 1);
    // Works on a copy, so the restart choice of one manager does not carry over to the next.
    auto cfg = config_;
    cfg.ipc.restart_worker = restart;
    return std::make_shared<runtime::Locked<PythonManager>>(cfg);
  }

  testing::EngineFixture fx_;
  config::AppConfig config_;
};

TEST_F(PythonManagerTest, StartsOnceCallsStopsAndReportsStatus) {
  runtime::Runtime rt(4);
  auto m = manager_for("echo");
  rt.block_on([](Handle h, std::string root) -> Task<void> {
    auto g = co_await h->lock();
    // A call does not start the engine by itself; without a running one it fails at once.
    auto before = co_await g->call("ping", worker::Json::object());
    CO_ASSERT(!before);
    EXPECT_EQ(before.error(), "python worker is not running");
    auto first = co_await g->ensure_started();
    CO_ASSERT(first);
    auto second = co_await g->ensure_started();
    CO_ASSERT(second);
    EXPECT_EQ(first->get(), second->get());  // one process
    auto status = g->status();
    EXPECT_TRUE(status.running);
    EXPECT_TRUE(status.pid.has_value());
    EXPECT_TRUE(status.engine_installed);
    auto env = co_await g->call("standin_env", worker::Json::object());
    CO_ASSERT(env);
    const worker::Json& seen = *env->data;
    EXPECT_EQ(seen["argv"].size(), 2u);  // the interpreter and main.py
    EXPECT_EQ(seen["argv"][1].get<std::string>().ends_with("/main.py"), true);
    EXPECT_EQ(seen["env"].value("PYTHONUNBUFFERED", ""), "1");
    EXPECT_EQ(seen["env"].value("LOG_PATH", ""), root + "/logs");
    EXPECT_EQ(seen["env"].value("MODEL_PATH", ""), root + "/models");
    // The child reports its folder with links resolved, so the expected path is resolved too, in
    // case the temporary folder is reached through a link.
    EXPECT_EQ(std::filesystem::path(seen["cwd"].get<std::string>()), std::filesystem::canonical(root + "/echo"));

    co_await g->stop();
    // The flag stays set after a stop, marking the exit as wanted; the restart further down clears
    // it again.
    EXPECT_TRUE(g->stop_requested->load());
    EXPECT_FALSE(g->child);
    EXPECT_FALSE(g->client);
    auto after = g->status();
    EXPECT_FALSE(after.running);
    EXPECT_FALSE(after.pid);
    co_await g->stop();  // nothing to stop: sends nothing, succeeds
    auto restarted = co_await g->restart();
    CO_ASSERT(restarted);
    EXPECT_FALSE(g->stop_requested->load());
    EXPECT_TRUE(g->is_running());
  }(m, fx_.root().string()));
}

TEST_F(PythonManagerTest, EarlyExitAndSilentHandshakeFailWithTheStderrTail) {
  runtime::Runtime rt(4);
  auto early = manager_for("exit_early");
  // Nobody else uses this manager yet, so try_lock succeeds. The guard is a temporary and frees
  // the lock at the end of the statement, before the coroutine asks for it.
  early->try_lock().value()->ready_delay = 1s;  // a loaded machine may take longer than 150 ms to start it
  rt.block_on([](Handle h) -> Task<void> {
    auto g = co_await h->lock();
    auto r = co_await g->start();
    CO_ASSERT(!r);
    EXPECT_EQ(r.error(),
              "python worker exited before becoming ready\n--- worker stderr ---\n"
              "early failure 3\nearly failure 4\nearly failure 5");
    // The start error is also kept in last_error, from which the later call builds its own
    // message.
    EXPECT_EQ(g->last_error, r.error());
    EXPECT_FALSE(g->child);
    // A failed start is not a requested stop, so the flag must stay clear.
    EXPECT_FALSE(g->stop_requested->load());
    auto c = co_await g->call("ping", worker::Json::object());
    CO_ASSERT(!c);
    EXPECT_EQ(c.error(), "python worker is not running: " + r.error());
  }(early));

  auto silent = manager_for("silent");
  // This engine stays alive but never answers, so only the handshake limit ends the start. The
  // limit of one second shows up again as "timed out after 1s".
  silent->try_lock().value()->handshake_limit = 1s;
  rt.block_on([](Handle h) -> Task<void> {
    auto g = co_await h->lock();
    auto r = co_await g->start();
    CO_ASSERT(!r);
    EXPECT_EQ(r.error().rfind("python worker handshake failed: IPC request ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find("timed out after 1s"), std::string::npos);
    EXPECT_FALSE(g->child);  // killed and reaped
    EXPECT_FALSE(g->client);
  }(silent));

  // Dying during the handshake: the client's text carries the standard-error block, once.
  auto dies = manager_for("exit_in_handshake");
  rt.block_on([](Handle h) -> Task<void> {
    auto g = co_await h->lock();
    auto r = co_await g->start();
    CO_ASSERT(!r);
    EXPECT_EQ(r.error().rfind("python worker handshake failed: ", 0), 0u) << r.error();
    const auto first = r.error().find(worker::kStderrMarker);
    CO_ASSERT(first != std::string::npos);
    // Searching on from just behind the first marker finds a second block, should the manager add
    // the standard error to a text that already has it.
    EXPECT_EQ(r.error().find(worker::kStderrMarker, first + 1), std::string::npos) << r.error();
  }(dies));

  auto refuses = manager_for("ping_fails");
  rt.block_on([](Handle h) -> Task<void> {
    auto g = co_await h->lock();
    auto r = co_await g->start();
    CO_ASSERT(!r);
    // Here the ping is answered, but with a failure, and the engine's own message becomes the
    // cause.
    EXPECT_EQ(r.error(), "python worker handshake failed: engine warming up");
  }(refuses));
}

TEST_F(PythonManagerTest, WatchdogFailsWaitersAndRestartsAKilledEngine) {
  runtime::Runtime rt(4);
  // The first round expects a new process after the kill, the second expects the engine to stay
  // down.
  for (bool restart : {true, false}) {
    auto m = manager_for("echo", restart, restart ? "restarting" : "staying-down");
    auto client = rt.block_on([](Handle h) -> Task<std::shared_ptr<worker::WorkerClient>> {
      auto g = co_await h->lock();
      auto c = co_await g->ensure_started();
      co_return c ? *c : nullptr;
    }(m));
    ASSERT_TRUE(client);
    // Noted before the kill, as a changed process id is the sign of a restart.
    int pid = *m->try_lock().value()->child->id();
    PythonManager::ensure_watchdog(m, rt.executor(), 100ms);
    auto [tx, rx] = runtime::oneshot<worker::Reply>();
    // The coroutine gets what it needs as parameters, which are moved into its frame. Captures
    // would live in the lambda object, which is gone after this statement while the request is
    // still waiting.
    rt.spawn([](std::shared_ptr<worker::WorkerClient> c, runtime::OneshotSender<worker::Reply> reply) -> Task<void> {
      // Twenty seconds outlast the five-second wait below, so a reply in time can only come from
      // the death of the engine.
      worker::Json slow = {{"ms", 20000}};
      auto answer = co_await c->request("sleep", std::move(slow));
      reply.send(std::move(answer));
    }(client, std::move(tx)));
    // Gives the request time to reach the worker, so that it is pending when the kill comes.
    std::this_thread::sleep_for(100ms);
    ::kill(pid, SIGKILL);
    auto failed = rt.block_on(rx.receive(runtime::Clock::now() + 5s));
    ASSERT_EQ(failed.status, runtime::RecvStatus::Value);
    ASSERT_FALSE(*failed.value);
    // Either the watchdog's text or the reader's, whichever came first.
    EXPECT_NE(failed.value->error().find("exited unexpectedly"), std::string::npos) << failed.value->error();
    if (restart) {
      ASSERT_TRUE(wait_for([&] {
        auto g = m->try_lock();
        // A failed try_lock means that the manager is in use just now and counts as "not yet". The
        // client is required as well, because the ping below goes through it.
        return g && (*g)->child && (*g)->child->id() != pid && (*g)->client;
      }));
      auto pong = rt.block_on([](Handle h) -> Task<worker::Reply> {
        auto g = co_await h->lock();
        auto pong = co_await g->call("ping", worker::Json::object());
        co_return pong;
      }(m));
      EXPECT_TRUE(pong && pong->success);
    } else {
      ASSERT_TRUE(wait_for([&] {
        auto g = m->try_lock();
        return g && (*g)->last_error.has_value();
      }));
      // An unwanted restart gets time to show before the child is checked to be absent.
      std::this_thread::sleep_for(300ms);
      auto g = worker::testing::lock_when_free(*m);
      ASSERT_TRUE(g);
      EXPECT_EQ((*g)->last_error, "python worker exited unexpectedly");
      EXPECT_FALSE((*g)->child);
    }
    worker::testing::lock_when_free(*m).value()->stop_requested->store(
        true);  // quiets this watchdog for the next round
  }
}

TEST_F(PythonManagerTest, AnEngineWhoseOutputCannotBeReadIsRestartedAndItsCrashStaysVisible) {
  runtime::Runtime rt(4);
  auto m = manager_for("echo");
  ASSERT_TRUE(rt.block_on([](Handle h) -> Task<bool> {
    auto g = co_await h->lock();
    auto started = co_await g->start();
    co_return started.has_value();
  }(m)));
  int pid = *m->try_lock().value()->child->id();
  PythonManager::ensure_watchdog(m, rt.executor(), 100ms);
  auto bad = rt.block_on([](Handle h) -> Task<worker::Reply> {
    std::shared_ptr<worker::WorkerClient> c;
    {
      auto g = co_await h->lock();
      // Only the client is taken out under the lock. The guard ends with this block, so the
      // watchdog can get at the manager while the request is still open.
      c = g->client;
    }
    worker::Json empty = worker::Json::object();
    auto reply = co_await c->request("bad_utf8", std::move(empty));
    co_return reply;
  }(m));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("failed reading python stdout: stream did not contain valid UTF-8", 0), 0u);
  // The watchdog ends it, fails nothing more, and starts a new one.
  ASSERT_TRUE(wait_for([&] {
    auto g = m->try_lock();
    return g && (*g)->child && (*g)->child->id() != pid && (*g)->client;
  }));
  auto after = rt.block_on([](Handle h) -> Task<std::pair<worker::Reply, models::PythonEngineStatus>> {
    auto g = co_await h->lock();
    auto pong = co_await g->call("ping", worker::Json::object());
    co_return std::pair{std::move(pong), g->status()};
  }(m));
  EXPECT_TRUE(after.first && after.first->success);
  EXPECT_TRUE(after.second.running);
  // The restart does not wipe the error: the status says running and still tells of the crash
  // before it.
  EXPECT_EQ(after.second.last_error, "python worker exited unexpectedly");
  worker::testing::lock_when_free(*m).value()->stop_requested->store(true);
}

}  // namespace
}  // namespace orvek::python
