// Recognition requests through a running worker's `WorkerClient`, for the
// import that runs on a blocking-work thread:
//
//   auto client = std::make_shared<WorkerRecognitionClient>(sidecar_client, runtime);
//   manager.extract_path(path, client.get(), &sink, true);   // inside run_blocking
//
// Each request waits on the runtime with `Runtime::block_on`, so it must be
// made from a thread that is not one of the runtime's pool threads.
// Thread-safe as far as `WorkerClient` is.
#pragma once

#include <memory>

#include "documents/manager.h"

namespace orvek::worker {
class WorkerClient;
}
namespace orvek::runtime {
class Runtime;
}

namespace orvek::documents {

class WorkerRecognitionClient final : public RecognitionClient {
 public:
  // Keeps the client; the runtime must outlive this object.
  WorkerRecognitionClient(std::shared_ptr<worker::WorkerClient> client, runtime::Runtime& runtime);

  std::expected<protocol::IpcResponse, std::string> ocr_process(const nlohmann::json& payload,
                                                                std::chrono::seconds timeout) override;

 private:
  std::shared_ptr<worker::WorkerClient> client_;
  runtime::Runtime& runtime_;
};

}  // namespace orvek::documents
