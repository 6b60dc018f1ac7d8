// Model and engine status records. Tested by tests/models/status_test.cpp.
#include "models/status.h"

#include "orvek/protocol/protocol.h"

namespace orvek::models {
namespace {

// Turns status records into JSON text and reads model rows back from parsed JSON. Both to_json
// methods share append_row, so a model looks the same alone and inside the engine's list. Strings
// go through append_json_string for quoting and escaping.
void append_row(std::string& out, const ModelStatusEntry& e) {
  out += "{\"name\":";
  protocol::append_json_string(out, e.name);
  out += ",\"state\":";
  protocol::append_json_string(out, e.state);
  if (e.detail) {
    out += ",\"detail\":";
    protocol::append_json_string(out, *e.detail);
  }
  out += '}';
}

}  // namespace

std::string ModelStatusEntry::to_json() const {
  std::string out;
  append_row(out, *this);
  return out;
}

// A missing pid is written as null, whereas a missing last_error or engine_path leaves its key
// out.
std::string PythonEngineStatus::to_json() const {
  std::string out = "{\"running\":";
  out += running ? "true" : "false";
  out += ",\"pid\":";
  out += pid ? std::to_string(*pid) : "null";
  if (last_error) {
    out += ",\"last_error\":";
    protocol::append_json_string(out, *last_error);
  }
  if (engine_path) {
    out += ",\"engine_path\":";
    protocol::append_json_string(out, *engine_path);
  }
  out += ",\"engine_installed\":";
  out += engine_installed ? "true" : "false";
  out += ",\"models\":[";
  for (std::size_t i = 0; i < models.size(); ++i) {
    if (i) out += ',';
    append_row(out, models[i]);
  }
  out += "]}";
  return out;
}

// Lenient by design of its checks: a wrong outer shape gives an empty list, and an element without
// a string name is skipped. For example, {"name":"slm","state":3} yields a row with state
// "UNKNOWN" and no detail.
std::vector<ModelStatusEntry> parse_model_status_entries(const nlohmann::json& data) {
  std::vector<ModelStatusEntry> rows;
  if (!data.is_object()) return rows;
  auto it = data.find("models");
  if (it == data.end() || !it->is_array()) return rows;
  for (const auto& el : *it) {
    if (!el.is_object()) continue;
    auto name = el.find("name");
    if (name == el.end() || !name->is_string()) continue;
    ModelStatusEntry e;
    e.name = name->get<std::string>();
    auto state = el.find("state");
    e.state = (state != el.end() && state->is_string()) ? state->get<std::string>() : "UNKNOWN";
    auto detail = el.find("detail");
    if (detail != el.end() && detail->is_string()) e.detail = detail->get<std::string>();
    rows.push_back(std::move(e));
  }
  return rows;
}

}  // namespace orvek::models
