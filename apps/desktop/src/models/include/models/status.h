// The records of the engine status command: which worker serves the AI
// capabilities, whether it runs, and the models it reports.
//
//   PythonEngineStatus s{.running = true, .pid = 4242, .engine_path = "zorvin", .engine_installed = true};
//   s.models = parse_model_status_entries(reply.data);   // a "models_status" reply's data
//   s.to_json();  // {"running":true,"pid":4242,"engine_path":"zorvin","engine_installed":true,"models":[]}
//
// Plain values. Tested by tests/models/status_test.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvek::models {

struct ModelStatusEntry {
  std::string name;
  std::string state;  // the worker's word, or "UNKNOWN"
  std::optional<std::string> detail;

  // {"name","state"[,"detail"]} compact, in that order.
  [[nodiscard]] std::string to_json() const;
};

struct PythonEngineStatus {
  bool running = false;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> last_error;
  std::optional<std::string> engine_path;  // the engine directory, or "zorvin"
  bool engine_installed = false;
  std::vector<ModelStatusEntry> models;

  // Keys running, pid (null when absent), last_error and engine_path (left
  // out when absent), engine_installed, models (always a list).
  [[nodiscard]] std::string to_json() const;
};

// Rows from the `data` of a "models_status" reply: one per element of its
// "models" array that has a string "name"; "state" defaults to "UNKNOWN".
[[nodiscard]] std::vector<ModelStatusEntry> parse_model_status_entries(const nlohmann::json& data);

}  // namespace orvek::models
