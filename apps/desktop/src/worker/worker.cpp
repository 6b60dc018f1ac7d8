// The worker client: request writing, the reader task, time-outs and the
// end-of-output path. Tested by tests/worker/worker_test.cpp.
#include "worker/worker.h"

#include <fmt/format.h>

#include <time.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "line_reader.h"
#include "worker/log.h"

namespace orvek::worker {
namespace {

using spdlog::level::level_enum;
using namespace std::chrono;

// A deadline further than this counts as none (no clock overflow).
constexpr std::uint64_t kMaxDeadlineSecs = 100ull * 365 * 24 * 3600;

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// SipHash-1-3 over bytes given in pieces.
class SipHasher {
 public:
  SipHasher(std::uint64_t k0, std::uint64_t k1)
      : v0_(0x736f6d6570736575ull ^ k0),
        v1_(0x646f72616e646f6dull ^ k1),
        v2_(0x6c7967656e657261ull ^ k0),
        v3_(0x7465646279746573ull ^ k1) {}

  void update(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    total_ += n;
    while (n > 0 && tail_len_ != 0) {
      push_tail(*p++);
      --n;
    }
    for (; n >= 8; n -= 8, p += 8) {
      std::uint64_t m = 0;
      for (int b = 0; b < 8; ++b) m |= static_cast<std::uint64_t>(p[b]) << (8 * b);
      block(m);
    }
    while (n-- > 0) push_tail(*p++);
  }

  std::uint64_t finish() {
    std::uint64_t last = (static_cast<std::uint64_t>(total_ & 0xff) << 56) | tail_;
    block(last);
    v2_ ^= 0xff;
    round();
    round();
    round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  void push_tail(unsigned char c) {
    tail_ |= static_cast<std::uint64_t>(c) << (8 * tail_len_);
    if (++tail_len_ == 8) {
      block(tail_);
      tail_ = 0;
      tail_len_ = 0;
    }
  }
  void block(std::uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }
  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  int tail_len_ = 0;
  std::uint64_t total_ = 0;
};

const char kLineHashSuffix = static_cast<char>(0xFF);

std::string hash_text(std::uint64_t h) { return fmt::format("{:016x}", h); }

// How long the reader waits for the worker's next line on its own thread
// before it waits on the event loop: a quick answer then wakes the reader
// directly, with no second thread woken to watch the loop.
constexpr std::chrono::microseconds kAnswerWait{250};

// Lines longer than this have their long string values taken out before
// they are read as JSON.
constexpr std::size_t kLongLine = 1 << 20;
constexpr std::size_t kLongString = 64 * 1024;

// A line cannot be a progress line unless a key spells "kind" (plainly, or
// with an escape, which needs a backslash): skips the second parse of
// ordinary responses.
bool may_be_progress(std::string_view text) {
  return text.find("kind") != std::string_view::npos || text.find('\\') != std::string_view::npos;
}

void log_invalid_ipc_line(const InvalidIpcLineSummary& summary) {
  detail::log_event(
      detail::kIpcTarget, level_enum::warn, "invalid IPC response line",
      {{"error", summary.error}, {"line_len", std::to_string(summary.line_len)}, {"line_hash", summary.line_hash}});
}

}  // namespace

namespace detail {

// The worker's standard input: its writer behind the stdin lock, and the
// lines kept while the reader hands out a run of answers.
struct Outgoing {
  explicit Outgoing(runtime::PipeWriter pipe) : writer(std::move(pipe)) {}
  runtime::Locked<runtime::PipeWriter> writer;
  std::mutex mutex;      // guards the two fields below; never held across a wait
  bool holding = false;  // the reader is handing out a run: lines are kept
  std::string kept;      // whole lines, in the order their writers got the stdin lock
};

}  // namespace detail

namespace {

// Writes the kept lines, for a run whose last caller wrote none itself. A
// failed write is not reported here: the worker's end fails their callers.
runtime::Task<void> write_kept(std::shared_ptr<detail::Outgoing> out) {
  auto writer = co_await out->writer.lock();
  std::string run;
  {
    std::lock_guard lock(out->mutex);
    run.swap(out->kept);
  }
  if (!run.empty()) (void)co_await writer->write_all(run);
}

runtime::Task<void> reader_task(runtime::PipeReader stdout_pipe, PendingHandle pending,
                                std::shared_ptr<WorkerClient::Hook> hook, std::shared_ptr<WorkerClient::Health> health,
                                std::shared_ptr<detail::Outgoing> out, std::string name, StderrBuffer stderr_buffer,
                                std::size_t max_line_bytes) {
  detail::WorkerLineReader lines(std::move(stdout_pipe), {.max_bytes = max_line_bytes, .wait_here = kAnswerWait});
  std::string failure;
  bool drain = false;
  for (;;) {
    auto line = co_await lines.next_line();
    if (!line) {
      const std::string& error = line.error();
      detail::log_event(detail::kIpcTarget, level_enum::err, fmt::format("error reading {} stdout", name),
                        {{"worker", name}, {"error", error}});
      failure = fmt::format("failed reading {} stdout: {}", name, error);
      drain = true;
      break;
    }
    if (!*line) {
      detail::log_event(detail::kIpcTarget, level_enum::warn, fmt::format("{} worker stdout closed (EOF)", name),
                        {{"worker", name}});
      failure = fmt::format("{} worker exited unexpectedly", name);
      break;
    }
    if (!orvek::text::is_valid_utf8(**line)) {
      std::string error = "stream did not contain valid UTF-8";
      detail::log_event(detail::kIpcTarget, level_enum::err, fmt::format("error reading {} stdout", name),
                        {{"worker", name}, {"error", error}});
      failure = fmt::format("failed reading {} stdout: {}", name, error);
      drain = true;
      break;
    }
    health->saw_line();
    // Answers read together resume their callers one after another: the
    // lines those callers write meanwhile are kept, and the one resumed by
    // the last answer writes them all with its own.
    const bool more = lines.line_buffered();
    {
      std::lock_guard lock(out->mutex);
      out->holding = more;
    }
    if (co_await detail::handle_response_line(std::move(**line), pending, hook)) health->answered_in_time();
    if (!more) {
      bool left;
      {
        std::lock_guard lock(out->mutex);
        left = !out->kept.empty();
      }
      if (left) runtime::spawn(co_await asio::this_coro::executor, write_kept(out));
    }
  }
  {
    std::lock_guard lock(out->mutex);
    out->holding = false;
  }
  // A worker whose output cannot be read is out of service: its manager
  // ends it.
  if (drain) health->reader_failed.store(true);
  health->reader_ended.store(true);
  std::string snapshot = co_await stderr_snapshot(stderr_buffer);
  std::string text = with_stderr_suffix(std::move(failure), snapshot);
  co_await WorkerClient::fail_all_pending(pending, std::move(text));
  // After bad bytes nothing more is read as protocol, but the pipe is
  // drained so the worker never blocks on it.
  if (drain) co_await lines.discard_to_end();
}

std::string loggable_parse_error(std::string_view error) {
  std::string out(error.substr(0, error.find("; last read:")));
  // A type error names the value it found: keep only its kind.
  static constexpr std::string_view kInvalidType = "invalid type: ";
  if (out.starts_with(kInvalidType)) {
    const std::size_t kind_end = out.find_first_of(" ,", kInvalidType.size());
    const std::size_t expected = out.rfind(", expected ");
    if (kind_end != std::string::npos && expected != std::string::npos && expected >= kind_end)
      out.erase(kind_end, expected - kind_end);
  }
  return out;
}

}  // namespace

InvalidIpcLineSummary summarize_invalid_ipc_line(std::string_view line, std::string_view error) {
  SipHasher h(0, 0);
  h.update(line);
  h.update(std::string_view(&kLineHashSuffix, 1));
  return InvalidIpcLineSummary{loggable_parse_error(error), hash_text(h.finish()), line.size()};
}

namespace detail {

runtime::Task<bool> handle_response_line(std::string line, const PendingHandle& pending,
                                         const std::shared_ptr<WorkerClient::Hook>& hook) {
  if (orvek::text::trim(line).empty()) co_return false;
  // A long line has its long values taken out first; its hash is made on
  // the way, since the line changes.
  LongStrings long_strings;
  std::optional<InvalidIpcLineSummary> invalid_summary;
  if (line.size() > kLongLine) {
    const std::uint64_t length = line.size();
    SipHasher h(0, 0);
    auto taken = long_strings.extract(line, kLongString, [&h](std::string_view bytes) { h.update(bytes); });
    h.update(std::string_view(&kLineHashSuffix, 1));
    if (!taken) {
      log_invalid_ipc_line(InvalidIpcLineSummary{taken.error(), hash_text(h.finish()), length});
      co_return false;
    }
    invalid_summary = InvalidIpcLineSummary{{}, hash_text(h.finish()), length};
  }
  std::string_view text = orvek::text::trim(line);
  if (may_be_progress(text)) {
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (!value.is_discarded() && value.is_object()) {
      auto kind = value.find("kind");
      if (kind != value.end() && kind->is_string() && kind->get_ref<const std::string&>() == "progress") {
        long_strings.restore_all(value);
        std::lock_guard lock(hook->mutex);
        if (hook->callback) {
          try {
            (*hook->callback)(value);
          } catch (const std::exception& e) {
            detail::log_event(detail::kIpcTarget, level_enum::warn, "progress callback failed", {{"error", e.what()}});
          } catch (...) {
            detail::log_event(detail::kIpcTarget, level_enum::warn, "progress callback failed");
          }
        }
        co_return false;
      }
    }
  }
  auto response = detail::parse_response_line(text, &long_strings);
  if (!response) {
    if (invalid_summary) {
      invalid_summary->error = loggable_parse_error(response.error());
      log_invalid_ipc_line(*invalid_summary);
    } else {
      log_invalid_ipc_line(summarize_invalid_ipc_line(line, response.error()));
    }
    co_return false;
  }
  std::string().swap(line);  // the response holds what it needs
  auto table = co_await pending->lock();
  auto it = table->find(response->id);
  if (it == table->end()) {
    table.release();
    detail::log_event(detail::kIpcTarget, level_enum::warn, "received response with no pending request",
                      {{"response_id", response->id}});
    co_return false;
  }
  auto waiter = std::move(it->second);
  table->erase(it);
  // Taken out of the table, the waiter is this reader's alone: the lock is
  // released before the caller is woken, since waking may resume it here.
  table.release();
  waiter.send(std::move(*response));  // a caller that has gone drops it silently
  co_return true;
}

// The time-outs of one client's requests on a single timer armed at the
// earliest deadline: a timer per request would cost two timer updates and a
// cancelled wait (a thread hand-off) on every round trip. A request that
// times out is taken out of the pending table and woken with the time-out
// failure; one answered first is not there any more and is left alone.
struct RequestTimeouts : std::enable_shared_from_this<RequestTimeouts> {
  struct Due {
    std::string id;
    std::uint64_t secs = 0;
  };
  using Key = std::pair<runtime::Clock::time_point, std::uint64_t>;

  RequestTimeouts(const runtime::Executor& executor, PendingHandle table, std::shared_ptr<WorkerClient::Health> h)
      : ex(executor),
        timer(std::make_shared<asio::steady_timer>(executor)),
        pending(std::move(table)),
        health(std::move(h)) {}

  // Watches request `id` until `deadline`; the key stops watching it.
  Key add(runtime::Clock::time_point deadline, std::string id, std::uint64_t secs) {
    std::lock_guard lock(mutex);
    Key key{deadline, next_key++};
    due.emplace(key, Due{std::move(id), secs});
    if (!armed || deadline < *armed) arm_locked(deadline);
    return key;
  }

  void remove(const Key& key) {
    std::lock_guard lock(mutex);
    due.erase(key);
    // A far deadline with nothing left to watch would keep this alive.
    if (due.empty() && armed && *armed - runtime::Clock::now() > minutes(10)) {
      armed.reset();
      ++generation;
      timer->cancel();
    }
  }

  void arm_locked(runtime::Clock::time_point at) {
    armed = at;
    timer->expires_at(at);
    timer->async_wait([self = shared_from_this(), g = ++generation, t = timer](std::error_code ec) {
      if (!ec) self->fire(g);
    });
  }

  void fire(std::uint64_t g) {
    std::vector<Due> expired;
    {
      std::lock_guard lock(mutex);
      if (g != generation) return;  // armed again since, for an earlier deadline
      armed.reset();
      const auto now = runtime::Clock::now();
      while (!due.empty() && due.begin()->first.first <= now) {
        expired.push_back(std::move(due.begin()->second));
        due.erase(due.begin());
      }
      if (!due.empty()) arm_locked(due.begin()->first.first);
    }
    if (!expired.empty()) runtime::spawn(ex, expire(shared_from_this(), std::move(expired)));
  }

  static runtime::Task<void> expire(std::shared_ptr<RequestTimeouts> self, std::vector<Due> expired) {
    std::vector<std::pair<runtime::OneshotSender<Reply>, Due>> waiters;
    {
      auto table = co_await self->pending->lock();
      for (auto& d : expired) {
        auto it = table->find(d.id);
        if (it == table->end()) continue;
        waiters.emplace_back(std::move(it->second), std::move(d));
        table->erase(it);
      }
    }
    for (auto& [waiter, d] : waiters) {
      {
        std::lock_guard lock(self->health->mutex);
        self->health->timed_out = true;
        ++self->health->timeouts_in_a_row;
        self->health->mark_waiting();
        self->health->sample_cpu();
      }
      detail::log_event(detail::kIpcTarget, level_enum::err, "[IPC] Request timed out",
                        {{"request_id", d.id}, {"timeout_secs", std::to_string(d.secs)}});
      waiter.send(std::unexpected(fmt::format("IPC request {} timed out after {}s", d.id, d.secs)));
    }
  }

  runtime::Executor ex;
  std::shared_ptr<asio::steady_timer> timer;
  PendingHandle pending;
  std::shared_ptr<WorkerClient::Health> health;
  std::mutex mutex;  // guards the fields below
  std::map<Key, Due> due;
  std::optional<runtime::Clock::time_point> armed;
  std::uint64_t generation = 0;
  std::uint64_t next_key = 0;
};

}  // namespace detail

WorkerClient::WorkerClient(runtime::PipeWriter stdin_pipe, std::uint64_t default_timeout_secs,
                           std::string protocol_version, std::string worker_name)
    : protocol_version_(std::move(protocol_version)),
      worker_name_(std::move(worker_name)),
      default_timeout_(std::max<std::uint64_t>(default_timeout_secs, 1)),
      stdin_(std::make_shared<detail::Outgoing>(std::move(stdin_pipe))),
      pending_(std::make_shared<runtime::Locked<PendingTable>>()),
      progress_hook_(std::make_shared<Hook>()),
      health_(std::make_shared<Health>()) {}

std::size_t max_response_line_bytes(std::uint64_t max_size_mb) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  constexpr std::uint64_t kLimit = std::numeric_limits<std::size_t>::max() / 2;
  const std::uint64_t documents = max_size_mb > (kLimit / kMiB) / 4 ? kLimit : 4 * max_size_mb * kMiB;
  return static_cast<std::size_t>(std::min(kLimit, documents + 64 * kMiB));
}

std::optional<std::chrono::nanoseconds> WorkerClient::Health::cpu_time() const {
  if (!watched.load(std::memory_order_acquire)) return std::nullopt;
  timespec ts{};
  if (::clock_gettime(cpu_clock, &ts) != 0) return std::nullopt;
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

void WorkerClient::Health::mark_waiting() {
  if (!waiting_since) waiting_since = runtime::Clock::now();
}

void WorkerClient::Health::sample_cpu() {
  if (waiting_since && !cpu_then) cpu_then = cpu_time();
}

void WorkerClient::Health::answered_in_time() {
  std::lock_guard lock(mutex);
  timeouts_in_a_row = 0;
}

void WorkerClient::Health::saw_line() {
  std::lock_guard lock(mutex);
  timed_out = false;
  waiting_since.reset();
  cpu_then.reset();
}

WorkerClient::Liveness WorkerClient::liveness() const {
  std::lock_guard lock(health_->mutex);
  health_->sample_cpu();
  return Liveness{health_->reader_ended.load(), health_->reader_failed.load(), health_->timed_out,
                  health_->timeouts_in_a_row,   health_->waiting_since,        health_->cpu_then};
}

void WorkerClient::watch_process(int pid) {
  clockid_t clock{};
  if (::clock_getcpuclockid(pid, &clock) != 0) return;
  health_->cpu_clock = clock;
  health_->watched.store(true, std::memory_order_release);
}

std::optional<std::chrono::nanoseconds> WorkerClient::worker_cpu_time() const { return health_->cpu_time(); }

std::expected<WorkerPipes, std::string> take_worker_pipes(runtime::Child& child, std::string_view who) {
  auto in = child.take_stdin();
  if (!in) return std::unexpected(fmt::format("failed to open {} stdin", who));
  auto out = child.take_stdout();
  if (!out) return std::unexpected(fmt::format("failed to open {} stdout", who));
  auto err = child.take_stderr();
  if (!err) return std::unexpected(fmt::format("failed to open {} stderr", who));
  return WorkerPipes{std::move(*in), std::move(*out), std::move(*err)};
}

std::shared_ptr<WorkerClient> WorkerClient::new_named(const runtime::Executor& ex, runtime::PipeWriter stdin_pipe,
                                                      runtime::PipeReader stdout_pipe,
                                                      std::uint64_t default_timeout_secs, std::string protocol_version,
                                                      StderrBuffer stderr_buffer, std::string worker_name,
                                                      std::size_t max_line_bytes) {
  std::shared_ptr<WorkerClient> client(
      new WorkerClient(std::move(stdin_pipe), default_timeout_secs, std::move(protocol_version), worker_name));
  client->timeouts_ = std::make_shared<detail::RequestTimeouts>(ex, client->pending_, client->health_);
  runtime::spawn(ex, reader_task(std::move(stdout_pipe), client->pending_, client->progress_hook_, client->health_,
                                 client->stdin_, std::move(worker_name), std::move(stderr_buffer), max_line_bytes));
  return client;
}

runtime::Task<Reply> WorkerClient::request(std::string action, Json payload) {
  co_return co_await request_with_timeout(std::move(action), std::move(payload), default_timeout_);
}

runtime::Task<Reply> WorkerClient::request_with_timeout(std::string action, Json payload, std::uint64_t timeout_secs) {
  IpcRequest request = make_request(std::move(action), std::move(payload), protocol_version_);
  const std::string id = request.id;
  const std::uint64_t effective = std::max<std::uint64_t>(timeout_secs, 1);
  if (detail::log_enabled(detail::kIpcTarget, level_enum::info))
    detail::log_event(detail::kIpcTarget, level_enum::info, "[IPC] Sending request",
                      {{"request_id", id}, {"action", request.action}, {"timeout_secs", std::to_string(effective)}});

  auto [sender, receiver] = runtime::oneshot<Reply>();
  {
    auto table = co_await pending_->lock();
    table->emplace(id, std::move(sender));
  }
  auto remove_waiter = [this, &id]() -> runtime::Task<void> {
    auto table = co_await pending_->lock();
    table->erase(id);
  };

  auto line = to_json_line(request);
  // The line holds the payload now: the two are not kept side by side while
  // it is written and answered (a payload may hold a whole document).
  request.payload = Json();
  if (!line) {
    co_await remove_waiter();
    co_return std::unexpected(fmt::format("serialize IPC request: {}", line.error()));
  }
  line->push_back('\n');
  {
    auto writer = co_await stdin_->writer.lock();
    {
      std::lock_guard lock(health_->mutex);
      health_->mark_waiting();
    }
    // Behind kept lines (or while the reader keeps them), this line joins
    // them; once the reader no longer keeps them, this writer sends them
    // all, its own line last.
    std::string run;
    bool joined = false;
    {
      std::lock_guard lock(stdin_->mutex);
      if (stdin_->holding || !stdin_->kept.empty()) {
        stdin_->kept += *line;
        joined = true;
        if (!stdin_->holding) run.swap(stdin_->kept);
      }
    }
    const std::string& bytes = joined ? run : *line;
    if (!bytes.empty()) {
      auto [written, ec] = co_await writer->write_all(bytes);
      if (ec) {
        co_await remove_waiter();  // still holding the stdin lock: stdin -> pending
        const char* what = written >= bytes.size() - 1 ? "broken pipe writing newline to {} stdin: {}"
                                                       : "broken pipe writing to {} stdin: {}";
        co_return std::unexpected(fmt::format(fmt::runtime(what), worker_name_, ec.message()));
      }
    }
  }

  // Sent: the line is not kept while the answer is awaited.
  std::string().swap(*line);

  std::optional<detail::RequestTimeouts::Key> watched;
  if (effective <= kMaxDeadlineSecs)
    watched = timeouts_->add(runtime::Clock::now() + seconds(effective), id, effective);
  auto outcome = co_await receiver.receive();
  if (watched) timeouts_->remove(*watched);
  if (outcome.status != runtime::RecvStatus::Value)
    co_return std::unexpected(fmt::format("IPC response channel closed for request {}", id));
  Reply reply = std::move(*outcome.value);
  if (reply && detail::log_enabled(detail::kIpcTarget, level_enum::info))
    detail::log_event(detail::kIpcTarget, level_enum::info, "[IPC] Received response",
                      {{"request_id", reply->id}, {"success", reply->success ? "true" : "false"}});
  co_return reply;
}

void WorkerClient::set_progress_hook(std::optional<ProgressHook> hook) {
  std::lock_guard lock(progress_hook_->mutex);
  progress_hook_->callback = std::move(hook);
}

runtime::Task<void> WorkerClient::fail_all(std::string error) { co_await fail_all_pending(pending_, std::move(error)); }

runtime::Task<void> WorkerClient::fail_all_pending(PendingHandle table, std::string error) {
  auto waiters = co_await table->lock();
  for (auto& [id, sender] : *waiters) sender.send(std::unexpected(error));
  waiters->clear();
}

}  // namespace orvek::worker
