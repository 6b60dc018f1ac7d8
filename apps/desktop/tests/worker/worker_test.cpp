// The worker client against the stand-in worker: matching by id, time-outs,
// progress lines, invalid lines, the end of output and bad bytes.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "worker_kit.h"

namespace orvek::worker {
namespace {

using namespace std::chrono_literals;
using runtime::Task;
using testing::logs;
using testing::start_standin;

TEST(WorkerClient, InvalidLineSummaryHashesTheBytesAndAMarker) {
  // Expected values from an independent SipHash-1-3 (keys 0): CPython's
  // bytes hash under PYTHONHASHSEED=0, over the line's bytes and 0xFF.
  struct Case {
    const char* line;
    const char* hash;
  };
  // The empty line has a hash too, because the marker byte is hashed even when no bytes come
  // before it.
  const Case cases[] = {{"abc", "ef09e0f4895a251d"}, {"not json", "154b97a62b5fbebd"}, {"", "30406ea523c53def"}};
  for (const auto& c : cases) {
    auto s = summarize_invalid_ipc_line(c.line, "some error");
    EXPECT_EQ(s.line_hash, c.hash) << c.line;
    EXPECT_EQ(s.line_len, std::string_view(c.line).size());
    EXPECT_EQ(s.error, "some error");
  }
}

// The slow call asks for 300 ms and the fast one, sent about 20 ms later, for 10 ms, so the
// replies come back in the reverse order of the requests. A client that matched by order of
// arrival would swap the two tags.
TEST(WorkerClient, ConcurrentCallsGetTheirOwnRepliesInAnyOrder) {
  runtime::Runtime rt(4);
  auto scenario = []() -> Task<std::vector<std::string>> {
    auto w = co_await start_standin("echo");
    auto ex = co_await asio::this_coro::executor;
    // The slow call is sent first and answered last.
    auto [slow_tx, slow_rx] = runtime::oneshot<Reply>();
    // The client and the sender are parameters, not captures: a coroutine keeps its parameters in
    // its own frame, while captures would stay in the temporary lambda, which is gone once this
    // statement ends.
    runtime::spawn(ex, [](std::shared_ptr<WorkerClient> c, runtime::OneshotSender<Reply> tx) -> Task<void> {
      Json p = {{"ms", 300}, {"tag", "slow"}};
      auto answer = co_await c->request("sleep", p);
      tx.send(std::move(answer));
    }(w.client, std::move(slow_tx)));
    // Spawning only schedules the task; the pause lets the slow request go out before the fast
    // one.
    co_await runtime::sleep_for(20ms);
    Json fast_payload = {{"ms", 10}, {"tag", "fast"}};
    auto fast = co_await w.client->request("sleep", fast_payload);
    auto slow = co_await slow_rx.receive();
    std::vector<std::string> tags;
    // A failed call puts its error text where the tag would be, so the comparison at the end
    // prints the reason.
    tags.push_back(fast ? fast->data->value("tag", "") : fast.error());
    tags.push_back(slow.value && *slow.value ? (*slow.value)->data->value("tag", "") : "none");
    co_return tags;
  };
  EXPECT_EQ(rt.block_on(scenario()), (std::vector<std::string>{"fast", "slow"}));
}

TEST(WorkerClient, ManyConcurrentCallsAreAllMatched) {
  runtime::Runtime rt(4);
  auto scenario = []() -> Task<int> {
    auto w = co_await start_standin("echo");
    auto ex = co_await asio::this_coro::executor;
    constexpr int n = 300;
    // Both counters live in this coroutine's frame and the tasks hold references to them, so the
    // frame must outlast every task. The loop below ensures that by waiting until done reaches n.
    std::atomic<int> matched{0}, done{0};
    for (int i = 0; i < n; ++i) {
      runtime::spawn(
          ex, [](std::shared_ptr<WorkerClient> c, int i, std::atomic<int>& m, std::atomic<int>& d) -> Task<void> {
            Json p = {{"n", i}, {"ms", i % 7}};
            // Every third call sleeps and the others echo, which mixes quick and delayed replies:
            // i = 9 sleeps 9 % 7 = 2 ms, i = 10 is echoed.
            auto r = co_await c->request(i % 3 ? "echo" : "sleep", p);
            if (r && r->success && r->data && r->data->value("n", -1) == i) m.fetch_add(1);
            // Counted after the match and for failed calls too: a lost reply then shows as a lower
            // total instead of an endless wait, and matched is final once done reaches n.
            d.fetch_add(1);
          }(w.client, i, matched, done));
    }
    while (done.load() < n) co_await runtime::sleep_for(2ms);
    co_return matched.load();
  };
  EXPECT_EQ(rt.block_on(scenario()), 300);
}

TEST(WorkerClient, TimeOutsWaitAtLeastOneSecondAndLateRepliesAreDropped) {
  runtime::Runtime rt(2);
  logs().clear();
  auto scenario = []() -> Task<void> {
    // A default of 0 seconds is raised to 1, as the next line checks; the explicit 0 passed to the
    // request below is raised the same way.
    auto w = co_await start_standin("echo", "python", 0);
    EXPECT_EQ(w.client->default_timeout(), 1u);
    auto t0 = runtime::Clock::now();
    Json slow = {{"ms", 2000}};
    auto late = co_await w.client->request_with_timeout("sleep", slow, 0);
    auto waited = runtime::Clock::now() - t0;
    CO_ASSERT(!late);
    EXPECT_GE(waited, 1s);
    EXPECT_LT(waited, 1900ms);
    EXPECT_EQ(late.error().rfind("IPC request ", 0), 0u);
    EXPECT_NE(late.error().find(" timed out after 1s"), std::string::npos) << late.error();
    // Waits at most 300 x 10 ms = 3 s, though the late reply is due about 1 s after the time-out.
    // The echo that follows shows that the dropped reply has not upset the matching of later ones.
    for (int i = 0; i < 300 && logs().count("received response with no pending request") == 0; ++i)
      co_await runtime::sleep_for(10ms);  // the late reply arrives meanwhile
    Json after = {{"after", true}};
    auto next = co_await w.client->request("echo", after);
    CO_ASSERT(next);
    EXPECT_EQ(next->data->value("after", false), true);
  };
  rt.block_on(scenario());
  EXPECT_EQ(logs().count("received response with no pending request"), 1u);
  EXPECT_EQ(logs().count("[IPC] Request timed out"), 1u);
  EXPECT_EQ(logs().count("[IPC] Sending request"), 2u);
  // Two sends and one time-out are logged, and three mentions of one second show that the logs
  // carry the raised value and not the 0 that was passed in.
  EXPECT_EQ(logs().count("timeout_secs=1"), 3u);
}

TEST(WorkerClient, ProgressLinesReachTheHookAndNeverAWaiter) {
  runtime::Runtime rt(2);
  auto scenario = []() -> Task<std::pair<int, int>> {
    auto w = co_await start_standin("echo");
    std::atomic<int> seen{0};
    // The hook holds a reference to a local counter, so it has to be removed before this frame
    // ends. The counter is atomic because the hook may run on another thread of the runtime.
    w.client->set_progress_hook([&](const Json& line) {
      if (line.value("kind", "") == "progress") seen.fetch_add(1);
    });
    Json five = {{"count", 5}};
    auto r = co_await w.client->request("progress", five);
    // Reading the count here without waiting relies on order: the progress lines come before the
    // response on the same stream, so the hook has run for all five when the caller resumes.
    int with_hook = seen.load();
    // With the hook removed, the three progress lines of the next request must go uncounted: the
    // total stays 5 and does not become 8.
    w.client->set_progress_hook(std::nullopt);
    Json three = {{"count", 3}};
    auto quiet = co_await w.client->request("progress", three);
    EXPECT_TRUE(r && r->data->value("sent", 0) == 5);  // the waiter got the response, not a progress line
    EXPECT_TRUE(quiet && quiet->success);
    co_return std::pair{with_hook, seen.load()};
  };
  auto [with_hook, after] = rt.block_on(scenario());
  EXPECT_EQ(with_hook, 5);
  EXPECT_EQ(after, 5);
}

TEST(WorkerClient, InvalidAndStrayLinesAreLoggedWithoutContentAndWaitersKeepWaiting) {
  runtime::Runtime rt(2);
  logs().clear();
  auto scenario = []() -> Task<void> {
    auto w = co_await start_standin("echo");
    // The worker sends its broken lines first and then a proper response to the same request, so
    // the call succeeds only if the broken lines leave the waiter registered.
    auto invalid = co_await w.client->request("invalid_line", Json::object());
    CO_ASSERT(invalid);  // the line {"id":<its id>} did not complete it
    EXPECT_EQ(invalid->data->value("after", ""), "invalid");
    auto stray = co_await w.client->request("unknown_id", Json::object());
    CO_ASSERT(stray);
    EXPECT_EQ(stray->data->value("after", ""), "unknown");
  };
  rt.block_on(scenario());
  auto text = logs().text();
  EXPECT_EQ(logs().count("invalid IPC response line"), 2u) << text;  // the blank line is not among them
  // "not json" is 8 bytes long and its hash is the one in the table of the summary test. The
  // length and hash identify the line in the log, while the text itself must be absent, as checked
  // below.
  EXPECT_NE(text.find("line_len=8 line_hash=154b97a62b5fbebd"), std::string::npos) << text;
  EXPECT_NE(text.find("missing field `version`"), std::string::npos) << text;
  EXPECT_EQ(text.find("not json"), std::string::npos);
  EXPECT_EQ(logs().count("received response with no pending request response_id=unknown"), 1u) << text;
}

TEST(WorkerClient, InvalidLinesAreLoggedWithoutTheValuesTheyHold) {
  runtime::Runtime rt(2);
  logs().clear();
  auto reply = rt.block_on([]() -> Task<Reply> {
    auto w = co_await start_standin("echo");
    co_return co_await w.client->request("invalid_with_content", Json::object());
  }());
  ASSERT_TRUE(reply) << reply.error();
  auto text = logs().text();
  EXPECT_EQ(logs().count("invalid IPC response line"), 2u) << text;
  // The log keeps the kind of error and leaves out the value: the parser's own message, checked at
  // the end of this test, has the quoted string right after "string".
  EXPECT_NE(text.find("invalid type: string, expected a boolean"), std::string::npos) << text;
  EXPECT_NE(text.find("forbidden character after backslash"), std::string::npos) << text;
  EXPECT_EQ(text.find("1012345678"), std::string::npos) << text;
  // Callers still get the whole message.
  auto parsed = parse_response_line(R"({"id":"1","version":"1","success":"1012345678","timestamp":"t"})");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), R"(invalid type: string "1012345678", expected a boolean)");
}

// Five lines on standard error leave l3, l4 and l5 in the message; with none, the message has no
// suffix at all. Both waiting calls and the exit request itself must fail with the same text.
TEST(WorkerClient, EndOfOutputFailsEveryWaiterWithTheStderrTail) {
  runtime::Runtime rt(4);
  struct Case {
    std::vector<std::string> stderr_lines;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "sidecar worker exited unexpectedly"},
      {{"l1", "l2", "l3", "l4", "l5"}, "sidecar worker exited unexpectedly\n--- worker stderr ---\nl3\nl4\nl5"},
  };
  for (const auto& c : cases) {
    auto scenario = [](const Case& c) -> Task<std::vector<std::string>> {
      auto w = co_await start_standin("echo", "sidecar");
      auto ex = co_await asio::this_coro::executor;
      if (!c.stderr_lines.empty()) {
        Json lines = {{"lines", c.stderr_lines}};
        co_await w.client->request("stderr", lines);
        // Standard error is read by a separate task, so the reply to "stderr" can arrive before
        // the lines are in the buffer. The loop sees the first of them, and the pause after it
        // gives the rest time to follow; otherwise the tail could end too early.
        for (;;) {
          std::string tail = co_await stderr_snapshot(w.stderr_buffer);
          if (!tail.empty()) break;
          co_await runtime::sleep_for(2ms);
        }
        co_await runtime::sleep_for(20ms);
      }
      std::vector<runtime::OneshotReceiver<Reply>> waiting;
      for (int i = 0; i < 2; ++i) {
        auto [tx, rx] = runtime::oneshot<Reply>();
        runtime::spawn(ex, [](std::shared_ptr<WorkerClient> cl, runtime::OneshotSender<Reply> tx) -> Task<void> {
          // Ten seconds is far longer than the test takes to ask for the exit, so these calls are
          // still open when the output ends.
          Json p = {{"ms", 10000}};
          auto answer = co_await cl->request("sleep", p);
          tx.send(std::move(answer));
        }(w.client, std::move(tx)));
        waiting.push_back(std::move(rx));
      }
      // Gives both sleep requests time to be sent, so that they are already waiting when the
      // worker is told to exit.
      co_await runtime::sleep_for(50ms);
      Json code = {{"code", 0}};
      auto exit_reply = co_await w.client->request("exit", code);
      std::vector<std::string> errors{exit_reply ? "answered" : exit_reply.error()};
      for (auto& rx : waiting) {
        auto r = co_await rx.receive();
        // Two levels are checked: the outer value tells whether the task sent anything, the inner
        // one whether the call failed. Only a delivered failure gives the expected text.
        errors.push_back(r.value && !*r.value ? r.value->error() : "no error");
      }
      co_return errors;
    };
    auto errors = rt.block_on(scenario(c));
    ASSERT_EQ(errors.size(), 3u);
    for (const auto& e : errors) EXPECT_EQ(e, c.expected);
  }
}

TEST(WorkerClient, BadBytesEndTheReaderYetTheWorkerIsDrained) {
  runtime::Runtime rt(2);
  auto scenario = []() -> Task<void> {
    auto w = co_await start_standin("echo");
    auto bad = co_await w.client->request("bad_utf8", Json::object());
    CO_ASSERT(!bad);
    // "python" is the client's name, the default of start_standin; it is not derived from the
    // program that was started.
    EXPECT_EQ(bad.error(), "failed reading python stdout: stream did not contain valid UTF-8");
    // With the reader ended, no reply can be matched any more. The request is still accepted and
    // fails by its own time-out, not with the earlier read error, so the short limit keeps the
    // test quick.
    auto later = co_await w.client->request_with_timeout("ping", Json::object(), 1);
    CO_ASSERT(!later);
    EXPECT_NE(later.error().find("timed out after 1s"), std::string::npos) << later.error();
    // The stand-in wrote 256 KiB after the bad line and still reads requests:
    // it exits on "shutdown" only because its output was drained.
    (void)co_await w.client->request_with_timeout("shutdown", Json::object(), 1);
    // Polling with a deadline makes a worker stuck on a full pipe fail the test after 5 s; a plain
    // wait would hang.
    auto until = runtime::Clock::now() + 5s;
    std::optional<runtime::ExitStatus> status;
    while (!status && runtime::Clock::now() < until) {
      auto polled = w.child.try_wait();
      // The outer result tells whether the query worked and the inner one holds a status only once
      // the process has ended. In both other cases the loop tries again.
      if (polled && *polled)
        status = **polled;
      else
        co_await runtime::sleep_for(10ms);
    }
    CO_ASSERT(status);
    EXPECT_TRUE(status->success());
  };
  rt.block_on(scenario());
}

TEST(WorkerClient, WritingToAnExitedWorkerFailsAtOnce) {
  runtime::Runtime rt(2);
  auto scenario = []() -> Task<void> {
    // The process must be gone before the request is written, since only then is the reading end
    // of its input closed and the write fails with a broken pipe.
    auto w = co_await start_standin("exit_early");
    (void)co_await w.child.wait();
    co_await runtime::sleep_for(20ms);
    auto t0 = runtime::Clock::now();
    auto r = co_await w.client->request("ping", Json::object());
    CO_ASSERT(!r);
    EXPECT_EQ(r.error(), "broken pipe writing to python stdin: Broken pipe");
    // The client's default time-out is 30 s, so an answer within 500 ms shows that the write error
    // itself reached the caller.
    EXPECT_LT(runtime::Clock::now() - t0, 500ms);
  };
  rt.block_on(scenario());
}

// Request lines of the client's standard input, as the worker reads them:
// `count` whole lines within `limit`, or fewer.
std::vector<std::string> worker_reads(int fd, std::size_t count, std::chrono::milliseconds limit = 5s) {
  std::vector<std::string> lines;
  // One read can hold several lines or end inside one. After "ab\ncd" the line "ab" is taken and
  // "cd" waits here for its end. A rest left over at return is dropped and not kept for the next
  // call.
  std::string pending;
  const auto until = runtime::Clock::now() + limit;
  while (lines.size() < count && runtime::Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    // Waiting in steps of 50 ms lets the loop look at the deadline even when nothing arrives.
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    // Every whole line of a read is taken, so the result can hold more than `count` lines; callers
    // compare the exact size and thus notice a surplus request.
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
      lines.push_back(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
  }
  return lines;
}

// Two answers in one write resume their callers one after another; what
// those callers ask next reaches the worker whole and in order, whether
// the caller of the last answer asks (and writes the kept lines) or not.
TEST(WorkerClient, RequestsAskedWhileARunOfAnswersIsHandedOutAllReachTheWorker) {
  struct Case {
    const char* what;
    std::array<bool, 2> again;  // whether caller n asks once more when answered
  };
  const Case cases[] = {
      {"the first caller asks again, the last does not", {true, false}},
      {"only the last caller asks again", {false, true}},
      {"both ask again", {true, true}},
  };
  for (const auto& c : cases) {
    runtime::Runtime rt(2);
    // Index 0 of a pipe is its reading end and index 1 its writing end. The client gets
    // to_worker[1] and from_worker[0]; the test plays the worker on the other two and closes only
    // those.
    int to_worker[2], from_worker[2];
    ASSERT_EQ(::pipe2(to_worker, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(from_worker, O_CLOEXEC), 0);
    auto ex = rt.executor();
    auto client =
        WorkerClient::new_named(ex, runtime::PipeWriter(ex, to_worker[1]), runtime::PipeReader(ex, from_worker[0]), 5,
                                "1.0", new_stderr_buffer(), "sidecar");
    std::atomic<int> answered{0};
    for (int i = 0; i < 2; ++i)
      rt.spawn([](std::shared_ptr<WorkerClient> cl, int i, bool again, std::atomic<int>& ok) -> Task<void> {
        Json first = {{"n", i}};
        auto r = co_await cl->request("ping", std::move(first));
        if (r && r->success) ok.fetch_add(1);
        if (!again) co_return;
        // Follow-up requests carry 10 + i, so caller 1 asks with 11 and its line cannot be taken
        // for a first request.
        Json next = {{"n", 10 + i}};
        auto r2 = co_await cl->request("ping", std::move(next));
        if (r2 && r2->success && r2->data && r2->data->value("n", -1) == 10 + i) ok.fetch_add(1);
      }(client, i, c.again[i], answered));

    // The worker: both requests, answered in one write, caller 0 first.
    auto answer = [&](const std::vector<std::string>& lines) -> std::vector<int> {
      // The map sorts by n, so caller 0 is answered first whichever request arrived first, while
      // `order` keeps the order of arrival for the caller to check.
      std::map<int, std::string> ids;
      std::vector<int> order;
      for (const auto& l : lines) {
        auto req = protocol::IpcRequest::from_json_line(l);
        if (!req) {
          ADD_FAILURE() << c.what << ": not a request line: " << l;
          continue;
        }
        const int n = req->payload.value("n", -1);
        ids[n] = req->id;
        order.push_back(n);
      }
      std::string run;
      for (const auto& [n, id] : ids) run += *IpcResponse::ok(id, Json{{"n", n}}).to_json_line() + "\n";
      // Both answers go out in a single write, so the client can find them together and hand them
      // out as one run, which is the situation under test.
      EXPECT_EQ(::write(from_worker[1], run.data(), run.size()), ssize_t(run.size()));
      return order;
    };
    // The two tasks start independently and their first requests may arrive in either order, so
    // the order returned for this round is ignored.
    auto first = worker_reads(to_worker[0], 2);
    ASSERT_EQ(first.size(), 2u) << c.what;
    (void)answer(first);
    const std::size_t again = c.again[0] + c.again[1];
    auto second = worker_reads(to_worker[0], again);
    ASSERT_EQ(second.size(), again) << c.what;
    std::vector<int> expected;
    for (int i = 0; i < 2; ++i)
      if (c.again[i]) expected.push_back(10 + i);
    // Here the order counts: callers resume in the order of their answers, so if both ask again
    // the worker must read 10 before 11.
    EXPECT_EQ(answer(second), expected) << c.what;
    // The follow-up answers still have to travel back, hence the wait. Each first answer and each
    // follow-up counts once: 3 when one caller asks again, 4 when both do.
    EXPECT_TRUE(testing::wait_for([&] { return answered.load() == 2 + static_cast<int>(again); })) << c.what;
    ::close(from_worker[1]);
    ::close(to_worker[0]);
  }
}

TEST(WorkerClient, MegabytesOfStderrNeitherStallNorGrowTheBuffer) {
  runtime::Runtime rt(2);
  auto scenario = []() -> Task<void> {
    auto w = co_await start_standin("stderr_flood");
    // The reply can come only if standard error is being read meanwhile; otherwise the worker
    // would block on the full pipe and the request would run into its 20 s limit.
    auto r = co_await w.client->request_with_timeout("ping", Json::object(), 20);
    CO_ASSERT(r);
    EXPECT_TRUE(r->success);
    // The reader may still be behind the worker: wait for the last line.
    for (int i = 0; i < 500; ++i) {
      std::string tail = co_await stderr_snapshot(w.stderr_buffer);
      if (tail.find("flood done") != std::string::npos) break;
      co_await runtime::sleep_for(10ms);
    }
    auto lines = co_await w.stderr_buffer->lock();
    EXPECT_EQ(lines->size(), 40u);
    EXPECT_EQ(lines->back(), "flood done");
    // The oldest line kept is a flood line cut to 200 characters plus the ellipsis, so both the
    // number of lines and the length of each stay bounded.
    EXPECT_EQ(lines->front(), std::string(200, 'e') + "…");
  };
  rt.block_on(scenario());
}

}  // namespace
}  // namespace orvek::worker
