// The gateway on the application's shared objects. Tested by tests/commands/gateway_test.cpp.
#include "gateway.h"
#include "python/manager.h"
#include "sidecar/manager.h"

namespace orvek::commands {

// The concept compares member types exactly, so a changed `config`, `last_error` or
// `ensure_started()` in either manager stops the build here.
static_assert(WorkerManager<python::PythonManager>);
static_assert(WorkerManager<sidecar::NativeSidecarManager>);

runtime::Task<worker::Reply> route_ipc(const AppState& state, std::string action, worker::Json payload,
                                       worker::Timeout timeout) {
  // Not a coroutine itself: the task it returns keeps references to these members, so `state` must
  // outlive it.
  return route_ipc<python::PythonManager, sidecar::NativeSidecarManager>(
      state.python, state.sidecar, state.config, std::move(action), std::move(payload), timeout);
}

runtime::Task<worker::Reply> ipc_call_timeout(const AppState& state, std::string action, worker::Json payload,
                                              worker::Timeout timeout) {
  // Reads no routing and passes no configuration to refresh from, so the Python manager starts
  // with the `config` it already holds.
  return ipc_call_timeout<python::PythonManager>(state.python, std::move(action), std::move(payload), timeout);
}

runtime::Task<worker::Reply> ipc_call(const AppState& state, std::string action, worker::Json payload) {
  return ipc_call_timeout(state, std::move(action), std::move(payload), worker::kDefaultTimeout);
}

}  // namespace orvek::commands
