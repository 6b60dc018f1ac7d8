// Serialising command answers. Tested by tests/commands/answer_test.cpp.
#include "commands/answer.h"

namespace orvek::commands {
namespace {

// Builds the Answer a command returns: a success flag with JSON text. Successful values are dumped
// strictly, so a string that is not valid UTF-8 makes the dump throw, and the caller gets a
// rejection with the exception's text. Rejections replace such bytes instead, so they cannot fail
// the same way.
template <class J>
Answer dump_value(const J& value) {
  try {
    return Answer{true, value.dump()};
  } catch (const nlohmann::json::exception& err) {
    return Answer::error(err.what());
  }
}

}  // namespace

Answer Answer::value(const nlohmann::json& value) { return dump_value(value); }
Answer Answer::value(const nlohmann::ordered_json& value) { return dump_value(value); }
// The text is not parsed or checked, so it must already be JSON.
Answer Answer::raw_value(std::string json_text) { return Answer{true, std::move(json_text)}; }

Answer Answer::envelope(const protocol::IpcResponse& reply) {
  auto line = reply.to_json_line();
  if (!line) return error(line.error());
  return Answer{true, std::move(*line)};
}

Answer Answer::error(std::string_view text) {
  // Replacement on bad bytes: a rejection must always reach the page.
  return Answer{false,
                nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

Answer Answer::error_object(const nlohmann::ordered_json& object) {
  return Answer{false, object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace orvek::commands
