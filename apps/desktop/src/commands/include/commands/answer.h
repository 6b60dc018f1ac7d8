// The one answer a command gives the page: a JSON value, or a rejection.
// Both are carried as compact JSON text, so a value keeps the key order it
// was built with (settings sections and reply envelopes have a fixed order).
// Tested by tests/commands/answer_test.cpp.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <orvek/protocol/protocol.h>

namespace orvek::commands {

struct Answer {
  bool ok = false;
  // The value (ok) or the rejection (a JSON string for an error text, the
  // {"error","message"} object for the document commands), compact.
  std::string json;

  // A value. When it cannot be serialised (text that is not UTF-8), the
  // answer is a rejection with the serialiser's message instead.
  [[nodiscard]] static Answer value(const nlohmann::json& value);
  [[nodiscard]] static Answer value(const nlohmann::ordered_json& value);
  // A value that is already compact JSON text (not checked).
  [[nodiscard]] static Answer raw_value(std::string json_text);
  // A reply envelope, keys id, version, success, timestamp, data, error.
  [[nodiscard]] static Answer envelope(const protocol::IpcResponse& reply);
  // A rejection with one text, unchanged (it may span several lines).
  [[nodiscard]] static Answer error(std::string_view text);
  // A rejection with an object, e.g. {"error": CODE, "message": text}.
  [[nodiscard]] static Answer error_object(const nlohmann::ordered_json& object);
};

}  // namespace orvek::commands
