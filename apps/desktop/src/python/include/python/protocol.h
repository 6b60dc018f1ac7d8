// The desktop's side of the line protocol: requests ORVEK writes to a worker,
// responses it reads back. The records are those of packages/protocol; this
// layer adds the desktop's strict response reader with its own error texts.
//
//   auto req = orvek::python::make_request("ping", Json::object(), "1.0");
//   auto line = orvek::python::to_json_line(req);   // {"id":…,"version":"1.0",
//                                                    //  "action":"ping","timestamp":…,"payload":{}}
//   auto resp = orvek::python::parse_response_line(R"({"id":"1","version":"1.0",
//                                                     "success":true,"timestamp":"t"})");
//   // resp->data and resp->error are none; a bad line gives its message:
//   parse_response_line("  ").error() == "empty response line"
//
// Reading rules: white space (Unicode) trimmed; one JSON object and nothing
// after it; keys matched exactly, unknown keys skipped whatever they hold;
// `id`, `version`, `timestamp` texts and `success` a boolean are required
// ("missing field `id`"); `data` and `error` may be absent or null; `error`
// is {code, message}, both required texts. A record key given twice fails
// with "duplicate field `id`"; a wrong type with "invalid type: integer `5`,
// expected a string" (records are named "struct IpcResponse" and
// "struct IpcError"). Keys of objects inside `data` come out in byte order.
// Thread safe (no state). Tested by tests/python/protocol_test.cpp.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "orvek/protocol/protocol.h"

namespace orvek::python {

using Json = protocol::Json;
using IpcRequest = protocol::IpcRequest;
using IpcResponse = protocol::IpcResponse;
using IpcError = protocol::IpcError;

// A request with a fresh UUID v4 `id` and the current `timestamp`. Never fails.
[[nodiscard]] IpcRequest make_request(std::string action, Json payload, std::string version);

// The request as one compact line, keys id, version, action, timestamp,
// payload, without a line end; an encoding error for text that is not UTF-8.
[[nodiscard]] std::expected<std::string, std::string> to_json_line(const IpcRequest& request);

// One standard-output line of a worker read as a response, or the parse
// error's message (never the line itself).
[[nodiscard]] std::expected<IpcResponse, std::string> parse_response_line(std::string_view line);

// The response as a command result: {id, version, success, timestamp, data,
// error} in this order, absent data and error as null.
[[nodiscard]] std::expected<std::string, std::string> to_command_result(const IpcResponse& response);

}  // namespace orvek::python
