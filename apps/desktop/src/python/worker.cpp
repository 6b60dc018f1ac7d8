// The worker client: request writing, the reader task, time-outs and the
// end-of-output path. Tested by tests/python/worker_test.cpp.
#include "python/worker.h"

#include <fmt/format.h>

#include <chrono>
#include <cstring>

#include "python/log.h"

namespace orvek::python {
namespace {

using spdlog::level::level_enum;
using namespace std::chrono;

// A deadline further than this counts as none (no clock overflow).
constexpr std::uint64_t kMaxDeadlineSecs = 100ull * 365 * 24 * 3600;

// `b` must stay within 1 to 63: at 0 the right shift would be by 64, which is undefined for a
// 64-bit value. The rounds below use 13 to 32.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// One SipHash round, mixing the four state words in place. Each step reads what the one before
// wrote, so reordering lines changes the hash.
void sipround(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

// A line cannot be a progress line unless a key spells "kind" (plainly, or
// with an escape, which needs a backslash): skips the second parse of
// ordinary responses.
bool may_be_progress(std::string_view text) {
  return text.find("kind") != std::string_view::npos || text.find('\\') != std::string_view::npos;
}

// Logs a line that did not parse by its error, length and hash, without a field for the line's own
// text.
void log_invalid_ipc_line(std::string_view line, std::string_view error) {
  auto summary = summarize_invalid_ipc_line(line, error);
  detail::log_event(
      detail::kIpcTarget, level_enum::warn, "invalid IPC response line",
      {{"error", summary.error}, {"line_len", std::to_string(summary.line_len)}, {"line_hash", summary.line_hash}});
}

// Runs until stdout fails, ends or yields bad UTF-8, then fails the requests still waiting. It
// holds shares of the table and the hook, not the client, so it neither needs the client alive nor
// keeps it so.
runtime::Task<void> reader_task(runtime::PipeReader stdout_pipe, PendingHandle pending,
                                std::shared_ptr<WorkerClient::Hook> hook, std::string name,
                                StderrBuffer stderr_buffer) {
  runtime::LineReader lines(std::move(stdout_pipe));
  std::string failure;
  bool drain = false;
  for (;;) {
    // Two layers come back: an error means the read failed, an empty optional means end of output,
    // and otherwise there is a line.
    auto line = co_await lines.next_line();
    if (!line) {
      std::string error = line.error().message();
      detail::log_event(detail::kIpcTarget, level_enum::err, fmt::format("error reading {} stdout", name),
                        {{"worker", name}, {"error", error}});
      failure = fmt::format("failed reading {} stdout: {}", name, error);
      break;
    }
    if (!*line) {
      detail::log_event(detail::kIpcTarget, level_enum::warn, fmt::format("{} worker stdout closed (EOF)", name),
                        {{"worker", name}});
      failure = fmt::format("{} worker exited unexpectedly", name);
      break;
    }
    // Checked before any parsing. One bad line ends the protocol for good, unlike a line of bad
    // JSON, which is logged and passed over.
    if (!orvek::text::is_valid_utf8(**line)) {
      std::string error = "stream did not contain valid UTF-8";
      detail::log_event(detail::kIpcTarget, level_enum::err, fmt::format("error reading {} stdout", name),
                        {{"worker", name}, {"error", error}});
      failure = fmt::format("failed reading {} stdout: {}", name, error);
      drain = true;
      break;
    }
    // Awaited before the next read, so responses and progress lines are handled in the order the
    // worker wrote them.
    co_await detail::handle_response_line(**line, pending, hook);
  }
  // Taken once stdout is finished, so that the error given to the callers can carry what the
  // worker wrote to stderr.
  std::string snapshot = co_await stderr_snapshot(stderr_buffer);
  std::string text = with_stderr_suffix(std::move(failure), snapshot);
  // Done before the drain below, which may last as long as the worker keeps its output open; the
  // callers should not wait for that.
  co_await WorkerClient::fail_all_pending(pending, std::move(text));
  // After bad bytes nothing more is read as protocol, but the pipe is
  // drained so the worker never blocks on it.
  if (drain) co_await lines.discard_to_end();
}

}  // namespace

// SipHash with one round per 8-byte word and three to finish, as the name's 1 and 3 say. The
// result depends only on the bytes and the two keys.
std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0, std::uint64_t k1) {
  std::uint64_t v0 = 0x736f6d6570736575ull ^ k0;
  std::uint64_t v1 = 0x646f72616e646f6dull ^ k1;
  std::uint64_t v2 = 0x6c7967656e657261ull ^ k0;
  std::uint64_t v3 = 0x7465646279746573ull ^ k1;
  const std::size_t n = bytes.size();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  // Words are put together byte by byte, lowest first, so the hash is the same on any host byte
  // order and the input needs no alignment.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    for (int b = 0; b < 8; ++b) m |= static_cast<std::uint64_t>(p[i + b]) << (8 * b);
    v3 ^= m;
    sipround(v0, v1, v2, v3);
    v0 ^= m;
  }
  // The last word holds the 0 to 7 bytes left over, with the length modulo 256 in its top byte.
  // For 11 bytes, the loop above takes 8, the other 3 fill the low 24 bits and 11 goes in the top
  // byte. A length divisible by 8 still gets this word.
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
  for (std::size_t b = 0; i + b < n; ++b) last |= static_cast<std::uint64_t>(p[i + b]) << (8 * b);
  v3 ^= last;
  sipround(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  sipround(v0, v1, v2, v3);
  sipround(v0, v1, v2, v3);
  sipround(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

// The hash covers the line plus one 0xFF byte, while `line_len` counts the line alone: a 10-byte
// line hashes 11 bytes and reports 10. Dropping the extra byte would change every logged hash.
InvalidIpcLineSummary summarize_invalid_ipc_line(std::string_view line, std::string_view error) {
  std::string bytes(line);
  bytes.push_back(static_cast<char>(0xFF));
  return InvalidIpcLineSummary{std::string(error), fmt::format("{:016x}", siphash13(bytes)), line.size()};
}

namespace detail {

// Handles one line of output: blank lines are ignored, progress objects go to the hook, and the
// rest must parse as a response whose id is in the table. A line that fits none of these is logged
// and dropped, so it does not stop the reader.
runtime::Task<void> handle_response_line(std::string_view line, const PendingHandle& pending,
                                         const std::shared_ptr<WorkerClient::Hook>& hook) {
  std::string_view text = orvek::text::trim(line);
  if (text.empty()) co_return;
  if (may_be_progress(text)) {
    // With the last argument false a syntax error gives a discarded value, not an exception. Such
    // a line falls through to the response parser, which reports it.
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (!value.is_discarded() && value.is_object()) {
      auto kind = value.find("kind");
      if (kind != value.end() && kind->is_string() && kind->get_ref<const std::string&>() == "progress") {
        // Held while the callback runs, so `set_progress_hook` on another thread waits for a
        // running callback to return. Nothing is awaited under this lock.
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
        // A progress line ends here even with no hook set or after the callback threw; it must not
        // reach the response parser.
        co_return;
      }
    }
  }
  auto response = parse_response_line(text);
  if (!response) {
    // Passes the line as read, not the trimmed text, so the length and hash include any
    // surrounding blanks.
    log_invalid_ipc_line(line, response.error());
    co_return;
  }
  auto table = co_await pending->lock();
  auto it = table->find(response->id);
  // Reached, for example, when a response comes after its request timed out and removed its entry,
  // or when an id is answered twice.
  if (it == table->end()) {
    table.release();
    detail::log_event(detail::kIpcTarget, level_enum::warn, "received response with no pending request",
                      {{"response_id", response->id}});
    co_return;
  }
  auto waiter = std::move(it->second);
  table->erase(it);
  // Taken out of the table, the waiter is this reader's alone: the lock is
  // released before the caller is woken, since waking may resume it here.
  table.release();
  waiter.send(std::move(*response));  // a caller that has gone drops it silently
}

}  // namespace detail

// A default time-out of 0 becomes 1 second. The table and the hook are shared objects because the
// reader task holds them too.
WorkerClient::WorkerClient(runtime::PipeWriter stdin_pipe, std::uint64_t default_timeout_secs,
                           std::string protocol_version, std::string worker_name)
    : protocol_version_(std::move(protocol_version)),
      worker_name_(std::move(worker_name)),
      default_timeout_(std::max<std::uint64_t>(default_timeout_secs, 1)),
      stdin_(std::move(stdin_pipe)),
      pending_(std::make_shared<runtime::Locked<PendingTable>>()),
      progress_hook_(std::make_shared<Hook>()) {}

// Gives all three pipes or an error naming the first one missing, in which case those already
// taken are dropped on return.
std::expected<WorkerPipes, std::string> take_worker_pipes(runtime::Child& child, std::string_view who) {
  auto in = child.take_stdin();
  if (!in) return std::unexpected(fmt::format("failed to open {} stdin", who));
  auto out = child.take_stdout();
  if (!out) return std::unexpected(fmt::format("failed to open {} stdout", who));
  auto err = child.take_stderr();
  if (!err) return std::unexpected(fmt::format("failed to open {} stderr", who));
  return WorkerPipes{std::move(*in), std::move(*out), std::move(*err)};
}

// Builds the client and starts its reader on `ex`. The name is copied into the client first
// because the spawn below moves it away.
std::shared_ptr<WorkerClient> WorkerClient::new_named(const runtime::Executor& ex, runtime::PipeWriter stdin_pipe,
                                                      runtime::PipeReader stdout_pipe,
                                                      std::uint64_t default_timeout_secs, std::string protocol_version,
                                                      StderrBuffer stderr_buffer, std::string worker_name) {
  std::shared_ptr<WorkerClient> client(
      new WorkerClient(std::move(stdin_pipe), default_timeout_secs, std::move(protocol_version), worker_name));
  runtime::spawn(ex, reader_task(std::move(stdout_pipe), client->pending_, client->progress_hook_,
                                 std::move(worker_name), std::move(stderr_buffer)));
  return client;
}

runtime::Task<Reply> WorkerClient::request(std::string action, Json payload) {
  co_return co_await request_with_timeout(std::move(action), std::move(payload), default_timeout_);
}

// Registers a waiter under the request's id, writes the request as one line, then waits for the
// reader to send the reply. The write and time-out failures take the waiter out again before
// returning.
runtime::Task<Reply> WorkerClient::request_with_timeout(std::string action, Json payload, std::uint64_t timeout_secs) {
  IpcRequest request = make_request(std::move(action), std::move(payload), protocol_version_);
  const std::string id = request.id;
  const std::uint64_t effective = std::max<std::uint64_t>(timeout_secs, 1);
  if (detail::log_enabled(detail::kIpcTarget, level_enum::info))
    detail::log_event(detail::kIpcTarget, level_enum::info, "[IPC] Sending request",
                      {{"request_id", id}, {"action", request.action}, {"timeout_secs", std::to_string(effective)}});

  auto [sender, receiver] = runtime::oneshot<Reply>();
  {
    // Registered before the write, or a fast response could arrive with no entry to match. The
    // block ends the lock before stdin is locked; since a write failure locks the table while
    // holding stdin, no path may take them in the opposite order.
    auto table = co_await pending_->lock();
    table->emplace(id, std::move(sender));
  }
  // Erasing an id the reader has already taken out does nothing. The coroutine uses its captures
  // through this lambda, so it must be awaited while this frame lives.
  auto remove_waiter = [this, &id]() -> runtime::Task<void> {
    auto table = co_await pending_->lock();
    table->erase(id);
  };

  auto line = to_json_line(request);
  if (!line) {
    co_await remove_waiter();
    co_return std::unexpected(fmt::format("serialize IPC request: {}", line.error()));
  }
  // Length without the newline, used below to tell which part of the write failed.
  const std::size_t body = line->size();
  line->push_back('\n');
  {
    // Held for the whole line, newline included, so that concurrent requests cannot mix their
    // bytes.
    auto writer = co_await stdin_.lock();
    auto [written, ec] = co_await writer->write_all(*line);
    if (ec) {
      co_await remove_waiter();  // still holding the stdin lock: stdin -> pending
      // With a 40-byte body, 40 bytes written means only the newline failed; 12 means the body
      // itself was cut short.
      const char* what =
          written >= body ? "broken pipe writing newline to {} stdin: {}" : "broken pipe writing to {} stdin: {}";
      co_return std::unexpected(fmt::format(fmt::runtime(what), worker_name_, ec.message()));
    }
  }

  std::optional<runtime::Clock::time_point> deadline;
  // The clock starts after the write, so time spent waiting for stdin does not count. The limit is
  // 3153600000 seconds; a larger time-out leaves `deadline` empty.
  if (effective <= kMaxDeadlineSecs) deadline = runtime::Clock::now() + seconds(effective);
  auto outcome = co_await receiver.receive(deadline);
  switch (outcome.status) {
    case runtime::RecvStatus::Value: {
      // This may also be an error sent by `fail_all_pending`. It is returned like a response but
      // not logged as one.
      Reply reply = std::move(*outcome.value);
      if (reply && detail::log_enabled(detail::kIpcTarget, level_enum::info))
        detail::log_event(detail::kIpcTarget, level_enum::info, "[IPC] Received response",
                          {{"request_id", reply->id}, {"success", reply->success ? "true" : "false"}});
      co_return reply;
    }
    case runtime::RecvStatus::Closed:
      co_return std::unexpected(fmt::format("IPC response channel closed for request {}", id));
    case runtime::RecvStatus::TimedOut:
      break;
  }
  // Without this the entry would stay in the table until a late response or a general failure
  // cleared it.
  co_await remove_waiter();
  detail::log_event(detail::kIpcTarget, level_enum::err, "[IPC] Request timed out",
                    {{"request_id", id}, {"timeout_secs", std::to_string(effective)}});
  co_return std::unexpected(fmt::format("IPC request {} timed out after {}s", id, effective));
}

// The reader shares this object, so a change applies from the next progress line; `nullopt` turns
// the hook off.
void WorkerClient::set_progress_hook(std::optional<ProgressHook> hook) {
  std::lock_guard lock(progress_hook_->mutex);
  progress_hook_->callback = std::move(hook);
}

runtime::Task<void> WorkerClient::fail_all(std::string error) { co_await fail_all_pending(pending_, std::move(error)); }

// Takes the table rather than a client, so the reader can call it without one. Each waiter gets
// its own copy of the error, and the table is left empty but usable.
runtime::Task<void> WorkerClient::fail_all_pending(PendingHandle table, std::string error) {
  auto waiters = co_await table->lock();
  for (auto& [id, sender] : *waiters) sender.send(std::unexpected(error));
  waiters->clear();
}

}  // namespace orvek::python
