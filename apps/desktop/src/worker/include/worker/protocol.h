// The desktop's side of the line protocol: requests ORVEK writes to a worker,
// responses it reads back. The records are those of packages/protocol; this
// layer adds the desktop's strict response reader with its own error texts.
//
//   auto req = orvek::worker::make_request("ping", Json::object(), "1.0");
//   auto line = orvek::worker::to_json_line(req);   // {"id":…,"version":"1.0",
//                                                    //  "action":"ping","timestamp":…,"payload":{}}
//   auto resp = orvek::worker::parse_response_line(R"({"id":"1","version":"1.0",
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
// Thread safe (no state). Tested by tests/worker/protocol_test.cpp.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "orvek/protocol/protocol.h"

namespace orvek::worker {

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

namespace detail {

// The long string values of one output line, taken out of it before the
// JSON reader sees it, so that reader never holds its own copies of them;
// each leaves a short stand-in, random per table, that restore() turns back.
class LongStrings {
 public:
  // Takes every string value of at least `min_bytes` out of `line` in place
  // (the line gets shorter; keys stay). `seen` gets every byte of the
  // original line once, in order, before it is overwritten. Fails on a bad
  // escape or an unescaped control character in such a value, or an
  // unterminated string.
  [[nodiscard]] std::expected<void, std::string> extract(std::string& line, std::size_t min_bytes,
                                                         const std::function<void(std::string_view)>& seen);
  // A stand-in of this table becomes its value (moved out).
  void restore(std::string& text) const;
  // restore() on every string inside `value`.
  void restore_all(Json& value) const;
  [[nodiscard]] bool empty() const noexcept { return values_.empty(); }

 private:
  std::string tag_;
  mutable std::vector<std::string> values_;
};

// parse_response_line, with the stand-ins of `long_strings` (may be null) restored.
[[nodiscard]] std::expected<IpcResponse, std::string> parse_response_line(std::string_view line,
                                                                          const LongStrings* long_strings);

}  // namespace detail

// The response as a command result: {id, version, success, timestamp, data,
// error} in this order, absent data and error as null.
[[nodiscard]] std::expected<std::string, std::string> to_command_result(const IpcResponse& response);

}  // namespace orvek::worker
