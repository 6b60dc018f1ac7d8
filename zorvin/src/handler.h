// The contract between the dispatcher and every action handler.
//
// A handler receives the request payload (null when the request had none),
// the read-only configuration and, for model actions, its engines. An info or
// health handler returns a plain `Json` and never fails; every other handler
// returns `HandlerResult`: the value that becomes the response's `data`, or an
// error code and message that become its `error`.
//
// `Json` sorts object keys in byte order, which is how every `data` object
// leaves zorvin.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace zorvin {

using Json = nlohmann::json;

struct HandlerError {
  std::string code;     // upper snake case, e.g. "INVALID_REQUEST"
  std::string message;  // readable, sent unchanged
};

using HandlerResult = std::expected<Json, HandlerError>;

inline std::unexpected<HandlerError> handler_error(std::string code, std::string message) {
  return std::unexpected(HandlerError{std::move(code), std::move(message)});
}

}  // namespace zorvin
