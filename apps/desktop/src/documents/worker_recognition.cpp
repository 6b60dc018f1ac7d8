// Recognition requests through a worker's WorkerClient.
// Tested by tests/documents/import_zorvin_test.cpp.
#include "documents/worker_recognition.h"

#include "runtime/runtime.h"
#include "worker/worker.h"

namespace orvek::documents {

// Sends recognition requests to a worker process client and waits for the answer through the
// runtime's block_on, giving callers a plain blocking call.
WorkerRecognitionClient::WorkerRecognitionClient(std::shared_ptr<worker::WorkerClient> client,
                                                 runtime::Runtime& runtime)
    : client_(std::move(client)), runtime_(runtime) {}

std::expected<protocol::IpcResponse, std::string> WorkerRecognitionClient::ocr_process(const nlohmann::json& payload,
                                                                                       std::chrono::seconds timeout) {
  // Zero and negative timeouts become one second. The clamp comes before the unsigned cast, which
  // would turn -1 into an enormous wait.
  const auto secs = static_cast<std::uint64_t>(std::max<std::int64_t>(timeout.count(), 1));
  return runtime_.block_on(client_->request_with_timeout("ocr_process", payload, secs));
}

}  // namespace orvek::documents
