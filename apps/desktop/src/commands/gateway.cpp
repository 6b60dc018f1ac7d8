// The error text of a failed engine request. Tested by tests/commands/gateway_test.cpp.
#include "gateway.h"

#include <fmt/format.h>

#include "orvek/protocol/nesting.h"

namespace orvek::commands {

std::optional<std::string> detail::refuse_too_deep(const worker::Json& payload) {
  // The request line holds the payload, one level down.
  if (protocol::json_depth(payload, protocol::kMaxDepth) + 1 <= protocol::kMaxDepth) return std::nullopt;
  return fmt::format("request payload nested deeper than {} levels", protocol::kMaxDepth);
}

std::string enrich_ipc_error(std::string_view error, const std::optional<std::string>& last_error) {
  if (error.find(kStderrMarker) != std::string_view::npos) return std::string(error);
  if (!last_error || last_error->empty()) return std::string(error);
  const std::string& last = *last_error;
  if (last.find(kStderrMarker) != std::string::npos) {
    if (error.find("python worker") != std::string_view::npos || error.find("sidecar worker") != std::string_view::npos)
      return last;
    return std::string(error) + "\n" + last;
  }
  return last.size() > error.size() ? last : std::string(error);
}

}  // namespace orvek::commands
