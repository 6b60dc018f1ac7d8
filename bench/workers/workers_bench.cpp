// Worker benchmark and reliability figures.
//
// Benchmark: "ping" round trips per second to the real zorvin through the
// worker client, one at a time and 64 in flight, beside the protocol
// benchmark's raw pipe client in the same run (the three in turn, five
// rounds, each ratio the median of the rounds' own), with the application's
// default log filter (its "[IPC]" lines written, to /dev/null).
// Reliability: 1,000 concurrent requests matched to their own replies; a
// worker killed in the middle fails every waiter and is restarted by the
// watchdog; descriptors and child processes counted around 100 restarts;
// through zorvin behind the stand-in's proxy, the next request after a bad
// byte, service back after a stop, the request right after a kill, and the
// peak memory of reading a 300 MiB line.
//
//   bench_workers            full run
//   bench_workers --smoke    a few iterations, for CI
//
// Exit status 1 when a reliability check fails or, in a full run, the
// worker client's single round trips are under 0.7 of the raw pipe's or 64
// in flight are under twice one at a time.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <orvek/protocol/protocol.h>

#include "lib/logging.h"
#include "process.h"
#include "sidecar/manager.h"

namespace {

using namespace std::chrono_literals;
using orvek::runtime::Task;
using Clock = std::chrono::steady_clock;
using Manager = orvek::sidecar::NativeSidecarManager;
using orvek::worker::Json;
using orvek::worker::WorkerClient;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The raw client's round trips per second, on a process kept between rounds.
double raw_ping_rate(zorvin::testing::ZorvinProcess& proc, int n) {
  static const std::string line = *orvek::protocol::IpcRequest::make("ping", nullptr).to_json_line() + "\n";
  proc.send_raw(line);
  proc.read_line();  // warm
  auto t0 = Clock::now();
  for (int i = 0; i < n; ++i) {
    proc.send_raw(line);
    if (!proc.read_line()) return 0;
  }
  return n / seconds_since(t0);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The lanes' end is awaited, not polled: a timer beside the measured round
// trips would wake the pool thousands of times a second.
Task<double> client_ping_rate(std::shared_ptr<WorkerClient> client, int n, int in_flight) {
  auto ex = co_await asio::this_coro::executor;
  std::atomic<int> left{in_flight}, ok{0};
  auto [all_done, wait_all] = orvek::runtime::oneshot<bool>();
  auto t0 = Clock::now();
  for (int lane = 0; lane < in_flight; ++lane) {
    orvek::runtime::spawn(ex,
                          [](std::shared_ptr<WorkerClient> c, int count, std::atomic<int>& l, std::atomic<int>& good,
                             orvek::runtime::OneshotSender<bool>& done) -> Task<void> {
                            for (int i = 0; i < count; ++i) {
                              Json empty = Json::object();
                              auto r = co_await c->request("ping", std::move(empty));
                              if (r && r->success) good.fetch_add(1);
                            }
                            if (l.fetch_sub(1) == 1) done.send(true);
                          }(client, n / in_flight, left, ok, all_done));
  }
  (void)co_await wait_all.receive();
  double rate = ok.load() / seconds_since(t0);
  if (ok.load() != (n / in_flight) * in_flight) std::fprintf(stderr, "lost pings: %d\n", ok.load());
  co_return rate;
}

std::vector<std::string> fd_targets() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) out.push_back(fs::read_symlink(e.path(), ec).string());
  std::sort(out.begin(), out.end());
  return out;
}
int open_fds() { return static_cast<int>(fd_targets().size()); }

// Processes whose parent is this one (zombies included).
int child_processes() {
  int n = 0;
  const std::string me = std::to_string(::getpid());
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state;
    int ppid;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && std::to_string(ppid) == me) ++n;
  }
  return n;
}

Manager::Handle make_manager(const std::string& binary) {
  orvek::config::AppConfig config;
  config.zorvin.binary_path = binary;
  return std::make_shared<orvek::runtime::Locked<Manager>>(config);
}

Task<std::shared_ptr<WorkerClient>> started(Manager::Handle m) {
  auto g = co_await m->lock();
  auto c = co_await g->ensure_started();
  if (!c) {
    std::fprintf(stderr, "start failed: %s\n", c.error().c_str());
    co_return nullptr;
  }
  co_return *c;
}

// n concurrent requests; the number whose reply carried their own number.
Task<int> matched(std::shared_ptr<WorkerClient> client, int n, const char* action) {
  auto ex = co_await asio::this_coro::executor;
  std::atomic<int> done{0}, good{0};
  for (int i = 0; i < n; ++i) {
    orvek::runtime::spawn(ex,
                          [](std::shared_ptr<WorkerClient> c, int i, const char* act, std::atomic<int>& d,
                             std::atomic<int>& g) -> Task<void> {
                            Json payload = {{"n", i}, {"ms", i % 5}};
                            auto r = co_await c->request(act, std::move(payload));
                            bool own = r && r->success &&
                                       (std::strcmp(act, "ping") == 0 || (r->data && r->data->value("n", -1) == i));
                            if (own) g.fetch_add(1);
                            d.fetch_add(1);
                          }(client, i, action, done, good));
  }
  while (done.load() < n) co_await orvek::runtime::sleep_for(1ms);
  co_return good.load();
}

}  // namespace

// The runs in the order they are printed; each is short, and the figures read best beside each other.
int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  // The application's logging, standard error pointed at /dev/null so the
  // [IPC] lines are formatted and written without flooding the terminal.
  int devnull = ::open("/dev/null", O_WRONLY);
  int saved_err = ::dup(2);
  ::dup2(devnull, 2);
  ::setenv("SPDLOG_LEVEL", std::string(orvek::lib::kDefaultLogFilter).c_str(), 0);
  (void)orvek::lib::install_logging({.stream = stderr, .filter = std::nullopt, .colour = false});
  for (const char* target : {"ipc", "zorvin", "orvek_lib::sidecar::manager"}) (void)orvek::lib::logger(target);
  auto report = [&](const std::string& text) { ::dprintf(1, "%s\n", text.c_str()); };
  (void)saved_err;

  const char* threads = std::getenv("BENCH_THREADS");
  orvek::runtime::Runtime rt(threads ? static_cast<unsigned>(std::atoi(threads)) : 0);
  const int n = smoke ? 200 : 20000;

  // ---- benchmark ----
  // The three are taken in turn, round after round; each ratio is the median
  // of the rounds' own ratios, whose two figures were taken side by side: a
  // machine whose speed drifts (other tenants, clock changes) then weighs on
  // both alike.
  const int rounds = smoke ? 1 : 5;
  auto raw_proc = std::make_unique<zorvin::testing::ZorvinProcess>();
  auto zm = make_manager(ZORVIN_BIN);
  auto client = rt.block_on(started(zm));
  if (!client) return 1;
  (void)rt.block_on(client_ping_rate(client, 64, 1));  // warm
  std::vector<double> raws, ones, manys, one_ratios, many_ratios;
  for (int r = 0; r < rounds; ++r) {
    raws.push_back(raw_ping_rate(*raw_proc, n));
    ones.push_back(rt.block_on(client_ping_rate(client, n, 1)));
    manys.push_back(rt.block_on(client_ping_rate(client, n * 2, 64)));
    one_ratios.push_back(ones.back() / raws.back());
    many_ratios.push_back(manys.back() / ones.back());
  }
  raw_proc.reset();  // its process ends before the reliability checks count processes
  const double one_ratio = median(one_ratios), many_ratio = median(many_ratios);
  report(
      fmt::format("ping raw pipe client:        {:9.0f} round trips/s  (medians of {} rounds)", median(raws), rounds));
  report(fmt::format("ping worker client, 1:       {:9.0f} round trips/s  ({:.2f} of raw, target >= 0.70)",
                     median(ones), one_ratio));
  report(fmt::format("ping worker client, 64:      {:9.0f} round trips/s  ({:.2f}x one at a time, target >= 2)",
                     median(manys), many_ratio));

  // ---- reliability ----
  int pings = rt.block_on(matched(client, 1000, "ping"));
  report(fmt::format("zorvin: 1000 concurrent pings, {} answered", pings));
  auto sm = make_manager(STANDIN_WORKER);
  auto standin = rt.block_on(started(sm));
  if (!standin) return 1;
  int echoes = rt.block_on(matched(standin, 1000, "echo"));
  int sleeps = rt.block_on(matched(standin, 1000, "sleep"));
  report(fmt::format("stand-in: 1000 concurrent echoes matched {}, 1000 concurrent slow echoes matched {}", echoes,
                     sleeps));

  // Killed in the middle: every waiter fails with the client's text, the
  // watchdog restarts zorvin, the next request succeeds.
  // The pid is read before the watchdog starts: its checks take the
  // manager's lock, and a look that met one would find the lock taken.
  const int pid = *zm->try_lock().value()->child->id();
  Manager::ensure_watchdog(zm, rt.executor());
  std::atomic<int> failed_right{0}, other{0}, succeeded{0}, finished{0};
  std::mutex other_mutex;
  std::string other_text;  // the first answer of neither kind, for the report
  const int burst = 1000;
  for (int i = 0; i < burst; ++i) {
    rt.spawn([](std::shared_ptr<WorkerClient> c, std::atomic<int>& bad, std::atomic<int>& odd, std::atomic<int>& good,
                std::atomic<int>& fin, std::mutex& odd_mutex, std::string& odd_text) -> Task<void> {
      Json empty = Json::object();
      auto r = co_await c->request_with_timeout("ping", std::move(empty), 10);
      if (r && r->success)
        good.fetch_add(1);
      else if (!r && (r.error().rfind("sidecar worker exited unexpectedly", 0) == 0 ||
                      r.error().rfind("broken pipe writing to sidecar stdin", 0) == 0))
        bad.fetch_add(1);
      else {
        std::lock_guard lock(odd_mutex);
        if (odd.fetch_add(1) == 0) odd_text = r ? r->error ? r->error->message : "no error" : r.error();
      }
      fin.fetch_add(1);
    }(client, failed_right, other, succeeded, finished, other_mutex, other_text));
  }
  ::kill(pid, SIGKILL);
  auto killed_at = Clock::now();
  while (finished.load() < burst) std::this_thread::sleep_for(1ms);
  double restart_s = -1;
  for (;;) {
    {
      auto g = zm->try_lock();
      if (g && (*g)->child && (*g)->client && (*g)->child->id() != pid) break;
    }
    if (seconds_since(killed_at) > 30) break;
    std::this_thread::sleep_for(5ms);
  }
  restart_s = seconds_since(killed_at);
  auto fresh = rt.block_on(started(zm));
  int after = fresh ? rt.block_on(matched(fresh, 1, "ping")) : 0;
  report(
      fmt::format("kill mid-burst of {}: {} answered before the kill, {} failed with the exit text, {} other; "
                  "restarted by the watchdog after {:.2f}s; next request {}{}",
                  burst, succeeded.load(), failed_right.load(), other.load(), restart_s,
                  after == 1 ? "succeeded" : "FAILED", other_text.empty() ? "" : " (first other: " + other_text + ")"));

  // Leaks around restarts.
  const int restarts = smoke ? 3 : 100;
  (void)rt.block_on([](Manager::Handle m) -> Task<bool> {  // first restart: lazily made descriptors exist after it
    auto g = co_await m->lock();
    auto res = co_await g->restart();
    co_return res.has_value();
  }(zm));
  std::this_thread::sleep_for(200ms);
  int fds0 = open_fds(), kids0 = child_processes();
  auto t0 = Clock::now();
  int ok_restarts = 0;
  for (int i = 0; i < restarts; ++i) {
    auto r = rt.block_on([](Manager::Handle m) -> Task<bool> {
      auto g = co_await m->lock();
      auto res = co_await g->restart();
      co_return res.has_value();
    }(zm));
    ok_restarts += r;
  }
  double per = seconds_since(t0) / restarts;
  std::this_thread::sleep_for(300ms);
  int fds1 = open_fds(), kids1 = child_processes();
  if (std::getenv("BENCH_FDS"))
    for (const auto& t : fd_targets()) report(t);
  report(fmt::format("{} restarts ({} ok, {:.2f}s each): descriptors {} -> {}, child processes {} -> {}", restarts,
                     ok_restarts, per, fds0, fds1, kids0, kids1));
  // Recovery, through zorvin behind the stand-in's proxy: a bad byte, a
  // stop, the request right after a kill, and huge output lines.
  ::setenv("ORVEK_STANDIN_MODE", "proxy", 1);
  ::setenv("ORVEK_STANDIN_PROXY_TARGET", ZORVIN_BIN, 1);
  auto pm = make_manager(STANDIN_WORKER);
  Manager::ensure_watchdog(pm, rt.executor());
  auto call = [&](const char* action, Json payload, std::uint64_t timeout) {
    return rt.block_on([](Manager::Handle m, std::string a, Json p, std::uint64_t t) -> Task<orvek::worker::Reply> {
      auto c = co_await started(m);
      if (!c) co_return std::unexpected(std::string("start failed"));
      co_return co_await c->request_with_timeout(std::move(a), std::move(p), t);
    }(pm, action, std::move(payload), timeout));
  };
  auto proxy_pid = [&] {
    auto g = pm->try_lock();
    return g && (*g)->child ? (*g)->child->id().value_or(-1) : -1;
  };
  bool recovered = call("ping", Json::object(), 10).has_value();
  auto bad = call("proxy_bad_byte", Json::object(), 10);
  auto t_bad = Clock::now();
  auto after_bad = call("ping", Json::object(), 10);
  const bool bad_ok = !bad && after_bad && after_bad->success;
  report(fmt::format("bad byte: waiter failed ({}), next request {} after {:.3f}s", bad ? "no" : "yes",
                     bad_ok ? "succeeded" : "FAILED", seconds_since(t_bad)));

  const int stopped = proxy_pid();
  ::kill(stopped, SIGSTOP);
  auto t_stop = Clock::now();
  (void)call("ping", Json::object(), 1);
  while (seconds_since(t_stop) < 90) {
    auto r = call("ping", Json::object(), 1);
    if (r && r->success && proxy_pid() != stopped) break;
  }
  const double stop_s = seconds_since(t_stop);
  report(fmt::format("stopped worker (SIGSTOP): service back after {:.2f}s (target < 90)", stop_s));

  const int victim = proxy_pid();
  ::kill(victim, SIGKILL);
  while (fs::exists(fmt::format("/proc/{}/stat", victim))) {
    std::ifstream st(fmt::format("/proc/{}/stat", victim));
    std::string line;
    std::getline(st, line);
    if (line.find(") Z") != std::string::npos) break;
    std::this_thread::sleep_for(1ms);
  }
  auto after_kill = call("ping", Json::object(), 10);
  const bool kill_ok = after_kill && after_kill->success;
  report(fmt::format("request right after a kill: {}",
                     kill_ok ? "succeeded" : "FAILED: " + (after_kill ? std::string("refused") : after_kill.error())));

  auto peak = [] {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) / 1024.0;
    return 0.0;
  };
  const std::size_t big_mib = smoke ? 32 : 300;
  std::ofstream("/proc/self/clear_refs") << "5";
  const double base_mib = peak();
  auto t_big = Clock::now();
  auto big = call("proxy_big_line", Json{{"bytes", big_mib << 20}}, 300);
  const double big_s = seconds_since(t_big);
  const bool big_ok =
      big && big->success && big->data && big->data->at("text").get_ref<const std::string&>().size() == (big_mib << 20);
  big = orvek::worker::Reply();
  const double big_peak = peak();
  report(fmt::format("{} MiB line: read in {:.2f}s, {}; peak memory {:.0f} MiB (from {:.0f}; target < {})", big_mib,
                     big_s, big_ok ? "whole" : "FAILED", big_peak, base_mib, 700));
  ::unsetenv("ORVEK_STANDIN_MODE");
  recovered = recovered && bad_ok && stop_s < 90 && kill_ok && big_ok && big_peak < 700;

  bool pass = pings == 1000 && echoes == 1000 && sleeps == 1000 && other.load() == 0 && after == 1 &&
              ok_restarts == restarts && fds0 == fds1 && kids0 == kids1 && recovered;
  // The two speed targets decide a full run too (a smoke run is too short
  // for its figures to mean anything).
  const bool fast = smoke || (one_ratio >= 0.7 && many_ratio >= 2);
  return pass && fast ? 0 : 1;
}
