// zorvin's single request handler: owns the configuration and the three
// engines, and routes each action name to its handler.
//
//   zorvin::Dispatcher d(zorvin::SidecarConfig::from_env());
//   IpcResponse r = d.dispatch("1", "ping", nullptr);   // data {"message":"pong"}
//
// Not thread safe: one request at a time, on the request loop's thread.
// Tested through the real binary by tests/service/service_test.cpp.
#pragma once

#include <chrono>
#include <string>

#include <orvek/protocol/protocol.h>

#include "config.h"
#include "gliner/engine.h"
#include "handler.h"
#include "ocr/service.h"
#include "slm/engine.h"

namespace zorvin {

class Dispatcher {
 public:
  explicit Dispatcher(SidecarConfig config);

  // Serves one request; every failure becomes a failure response. An
  // exception escaping a handler becomes "INTERNAL_ERROR" with its text (made
  // valid UTF-8), and "zorvin: handler failed: " with that text goes to
  // standard error.
  orvek::protocol::IpcResponse dispatch(const std::string& id, std::string_view action, const Json& payload);

  [[nodiscard]] bool shutdown_requested() const { return shutdown_; }
  [[nodiscard]] const SidecarConfig& config() const { return config_; }

 private:
  HandlerResult serve(std::string_view action, const Json& payload);

  SidecarConfig config_;
  gliner::GlinerEngine gliner_;
  slm::SlmEngine slm_;
  ocr::OcrEngine ocr_;
  std::chrono::steady_clock::time_point started_;
  bool shutdown_ = false;
};

}  // namespace zorvin
