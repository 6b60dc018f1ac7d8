// A minimal line-protocol client of a real `zorvin` process for the import
// tests: one request at a time, the reply read within the time-out.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "documents/manager.h"

namespace orvek::documents::testing {

class ZorvinWorker : public RecognitionClient {
 public:
  // Starts `binary` with the given extra environment; stderr is discarded.
  ZorvinWorker(const std::filesystem::path& binary, const std::vector<std::pair<std::string, std::string>>& env);
  ~ZorvinWorker() override;
  [[nodiscard]] bool running() const { return pid_ > 0; }

  std::expected<protocol::IpcResponse, std::string> ocr_process(const nlohmann::json& payload,
                                                                std::chrono::seconds timeout) override;

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// A models folder whose "ocr" holds the recognition networks under the
// names the service looks for; false when the networks are not available.
bool make_ocr_models_dir(const std::filesystem::path& models);

}  // namespace orvek::documents::testing
