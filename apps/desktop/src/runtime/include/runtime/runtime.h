// The asynchronous runtime of ORVEK: coroutines on a thread pool (one thread
// per core), timers, a FIFO async mutex, one-shot reply channels, a pool for
// blocking work, and child processes with piped standard streams.
//
//   using namespace orvek::runtime;
//   Runtime rt;                                   // starts the threads
//   Locked<std::vector<std::string>> lines;       // a value behind an AsyncMutex
//
//   Task<int> count_lines() {
//     Command cmd("/bin/sh");
//     cmd.arg("-c").arg("printf 'a\\nb\\n'").set_env("LANG", "C").remove_env("PYTHONHOME");
//     cmd.stdio(Stdio::Null, Stdio::Piped, Stdio::Null).kill_when_dropped();
//     auto child = Child::spawn(cmd, co_await asio::this_coro::executor);
//     if (!child) co_return -1;                   // child.error(): the OS error
//     LineReader out(*child->take_stdout());
//     while (auto line = co_await out.next_line()) {   // error or ...
//       if (!*line) break;                        // ... none at end of input
//       auto g = co_await lines.lock();           // FIFO; holds no thread while waiting
//       g->push_back(**line);
//     }
//     auto status = co_await child->wait();       // reaped by its own pid
//     co_return status && status->success() ? 0 : 1;
//   }
//   int rc = rt.block_on(count_lines());          // from a thread that is not the pool's
//
//   auto [tx, rx] = oneshot<int>();               // one reply, once
//   tx.send(7);                                   // never blocks; false if rx is gone
//   auto r = co_await rx.receive(Clock::now() + std::chrono::seconds(1));
//   // r.status: Value (r.value holds 7), Closed (tx dropped unsent), TimedOut
//
//   auto digest = co_await run_blocking([&] { return hash_file(path); });  // off the pool
//   co_await sleep_for(std::chrono::milliseconds(150));
//
// Rules: never block a pool thread (waitpid without WNOHANG, file digests,
// short child programs go through run_blocking; the one bounded wait is
// PipeReader::read_some_soon's, under a millisecond); hold no std::mutex across a
// co_await; SIGPIPE is ignored process-wide once a Runtime exists, so writes to
// a closed pipe fail with an error value. Every type says its thread safety.
// Tested by tests/runtime.
#pragma once

#include "runtime/async_mutex.h"
#include "runtime/executor.h"
#include "runtime/oneshot.h"
#include "runtime/process.h"
