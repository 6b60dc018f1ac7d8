// The one path by which a command sends an engine action to a worker and
// gets its reply: route_ipc chooses the worker from the [zorvin] routing
// (zorvin, or the Python engine), has it started when it does not run, and
// sends with the command's time-out; ipc_call_timeout / ipc_call always
// address the Python engine. The result is the worker's reply envelope,
// whatever its `success`, or one error text (no reply was obtained).
//
//   std::uint64_t t;
//   { auto c = co_await ctx.state.config->lock(); t = std::max<std::uint64_t>(c->chunking.timeout_seconds, 1); }
//   auto reply = co_await route_ipc(ctx.state, "chunk_document", payload, t);
//   auto info = co_await route_ipc(ctx.state, "chunk_info", {}, worker::kDefaultTimeout);  // the client's
//   co_return reply ? Answer::envelope(*reply) : Answer::error(reply.error());
//
// Locks: the AppConfig lock only for the routing decision and for the copy
// that refreshes the zorvin manager's configuration; a manager lock for that
// refresh and the start, and again briefly for its last error; none while
// the reply is awaited. A manager lock comes before the AppConfig lock.
// Start failures come back unchanged; request failures go through
// enrich_ipc_error with the manager's last error. A payload nested deeper
// than a worker reads (protocol::kMaxDepth, the request line counting as
// one level) is refused before any worker is asked. Nothing is logged here.
// Tested by tests/commands/gateway_test.cpp.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/state.h"
#include "config/app_config.h"
#include "runtime/runtime.h"
#include "worker/worker.h"
#include "worker/worker_process.h"

namespace orvek::commands {

inline constexpr std::string_view kStderrMarker = "--- worker stderr ---";

// The error text of a failed request, with the worker's standard-error block
// from the manager's last error when the request error has none:
// E with the marker → E; no L → E; L with the marker → L when E names the
// worker ("python worker" / "sidecar worker"), else E + "\n" + L; L without
// the marker → the longer of L and E (E when equal).
[[nodiscard]] std::string enrich_ipc_error(std::string_view error, const std::optional<std::string>& last_error);

// A worker manager as the gateway uses it, and all it uses: the `config`
// and `last_error` of worker::WorkerProcess, and `ensure_started()` giving
// the running worker's client or the start error. Both managers are ones;
// so is any stand-in with these three members.
template <class M>
concept WorkerManager = requires(M m) {
  requires std::same_as<decltype(m.config), config::AppConfig>;
  requires std::same_as<decltype(m.last_error), std::optional<std::string>>;
  { m.ensure_started() } -> std::same_as<runtime::Task<worker::ClientOrError>>;
};

namespace detail {

// The refusal of a payload the worker would refuse without naming the
// request (so its answer could not be matched), or none.
[[nodiscard]] std::optional<std::string> refuse_too_deep(const worker::Json& payload);

template <WorkerManager M>
runtime::Task<worker::Reply> send_through(const Shared<M>& manager, std::string action, worker::Json payload,
                                          worker::Timeout timeout, const Shared<config::AppConfig>* refresh_from) {
  if (auto refused = refuse_too_deep(payload)) co_return std::unexpected(std::move(*refused));
  std::shared_ptr<worker::WorkerClient> client;
  {
    auto m = co_await manager->lock();
    if (refresh_from != nullptr) {
      auto c = co_await (*refresh_from)->lock();
      m->config = *c;
    }
    auto started = co_await m->ensure_started();
    if (!started) co_return std::unexpected(std::move(started.error()));
    client = std::move(*started);
  }
  auto reply = co_await client->request_with_timeout(std::move(action), std::move(payload),
                                                     timeout.value_or(client->default_timeout()));
  if (reply) co_return reply;
  std::optional<std::string> last;
  {
    auto m = co_await manager->lock();
    last = m->last_error;
  }
  co_return std::unexpected(enrich_ipc_error(reply.error(), last));
}

}  // namespace detail

// Always the Python engine. `timeout` as the worker client reads it;
// worker::kDefaultTimeout: the client's default.
template <WorkerManager P>
runtime::Task<worker::Reply> ipc_call_timeout(const Shared<P>& python, std::string action, worker::Json payload,
                                              worker::Timeout timeout) {
  return detail::send_through<P>(python, std::move(action), std::move(payload), timeout, nullptr);
}

template <WorkerManager P>
runtime::Task<worker::Reply> ipc_call(const Shared<P>& python, std::string action, worker::Json payload) {
  return ipc_call_timeout<P>(python, std::move(action), std::move(payload), worker::kDefaultTimeout);
}

template <WorkerManager P, WorkerManager N>
runtime::Task<worker::Reply> route_ipc(const Shared<P>& python, const Shared<N>& native,
                                       const Shared<config::AppConfig>& config, std::string action,
                                       worker::Json payload, worker::Timeout timeout) {
  config::SidecarBackend backend;
  {
    auto c = co_await config->lock();
    backend = c->zorvin.backend_for_action(action);
  }
  if (backend == config::SidecarBackend::Python)
    co_return co_await ipc_call_timeout<P>(python, std::move(action), std::move(payload), timeout);
  co_return co_await detail::send_through<N>(native, std::move(action), std::move(payload), timeout, &config);
}

// The same calls on the application's shared objects.
runtime::Task<worker::Reply> route_ipc(const AppState& state, std::string action, worker::Json payload,
                                       worker::Timeout timeout);
runtime::Task<worker::Reply> ipc_call_timeout(const AppState& state, std::string action, worker::Json payload,
                                              worker::Timeout timeout);
runtime::Task<worker::Reply> ipc_call(const AppState& state, std::string action, worker::Json payload);

}  // namespace orvek::commands
