// Line-protocol records shared by ORVEK and its workers.
//
// One compact JSON object per line, UTF-8, ended by "\n" (the writer of the
// line appends it; these functions produce the text without it).
//
//   auto req = IpcRequest::from_json_line(R"({"id":"1","version":"1.0",
//                                            "action":"ping","timestamp":"t"})");
//   // req->action == "ping", req->payload.is_null()
//   IpcResponse::ok(req->id, {{"message", "pong"}}).to_json_line();
//   // {"id":"1","version":"1.0","success":true,"timestamp":"…",
//   //  "data":{"message":"pong"},"error":null}
//
// Envelope keys leave in their fixed order; objects inside `data` leave their
// keys in byte order (nlohmann::json sorts them). Non-ASCII text is written
// as UTF-8, never as \u escapes. Validity checks, repair and trimming of the
// texts are orvek::text's (included here).
// Tested by packages/protocol/tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orvek/text/text.h>
#include <nlohmann/json.hpp>

namespace orvek::protocol {

using Json = nlohmann::json;

inline constexpr std::string_view kProtocolVersion = "1.0";

// Request objects and arrays may nest this deep, the request itself being 1.
inline constexpr int kMaxDepth = 127;

struct IpcError {
  std::string code;
  std::string message;
};

struct IpcRequest {
  std::string id;
  std::string version;
  std::string action;
  std::string timestamp;
  Json payload;  // null when the key was absent

  // A request with a new UUID v4 id and the current time.
  static IpcRequest make(std::string action, Json payload, std::string version = std::string(kProtocolVersion));

  // Strict reader: trims Unicode white space, reads exactly one object with
  // the four required string keys; on any fault returns
  // "INVALID_REQUEST: <description> at line 1 column N".
  [[nodiscard]] static std::expected<IpcRequest, std::string> from_json_line(std::string_view line);

  // {"id","version","action","timestamp","payload"} in that order, payload always written.
  [[nodiscard]] std::expected<std::string, std::string> to_json_line() const;
};

struct IpcResponse {
  std::string id;
  std::string version = std::string(kProtocolVersion);
  bool success = false;
  std::string timestamp;
  std::optional<Json> data;       // present only on success
  std::optional<IpcError> error;  // present only on failure

  static IpcResponse ok(std::string id, Json data);
  static IpcResponse fail(std::string id, std::string code, std::string message);

  // The six envelope keys in order; absent data or error written as null.
  // Fails only when the data holds text that is not valid UTF-8.
  [[nodiscard]] std::expected<std::string, std::string> to_json_line() const;

  // ORVEK's reader: id, version, timestamp required texts, success a required
  // boolean, data/error optional (null = absent), error an object with texts
  // code and message; other keys ignored. nullopt: the line is not a response.
  [[nodiscard]] static std::optional<IpcResponse> from_json_line(std::string_view line);
};

// UTC now as YYYY-MM-DDTHH:MM:SS.mmmZ.
std::string timestamp_now();

// The UTC date and time of `t` to the second, "YYYY-MM-DDTHH:MM:SS": how
// every time stamp of both programs starts (the protocol's above, zorvin's
// chunk records with "Z", the desktop's log lines with the microseconds).
[[nodiscard]] std::string utc_seconds(std::time_t t);

// A random UUID v4, 36 lower-case characters with hyphens.
std::string uuid_v4();

// Writes a JSON string literal the protocol's way (quotes included).
void append_json_string(std::string& out, std::string_view text);

// Writes any JSON value compactly, the way payloads and `data` are written
// (strings as above, integers in decimal, floats in their shortest form, keys
// in the order the value holds them). Fails, leaving `out` partly written,
// on text that is not valid UTF-8.
[[nodiscard]] std::expected<void, std::string> append_json_value(std::string& out, const Json& value);

// JSON text written elsewhere, carried inside a value: a binary value of
// this subtype is written by append_json_value (and so by to_json_line and
// indented_json) as its bytes, unchanged. For a large part of a reply made
// straight from compact records instead of a tree of values (masking's
// entities_applied). The bytes must be one complete, valid, compact JSON
// value; nothing checks them. nlohmann's own dump() does not know the form.
inline constexpr std::uint64_t kRawJsonSubtype = 0x4A;
[[nodiscard]] Json raw_json(std::string_view text);
// The same, taking the bytes without a copy.
[[nodiscard]] Json raw_json(std::vector<std::uint8_t> text);

// A JSON array that arrived as text and is handed on as it came, checked
// first: one array and nothing else but white space around it, well-formed
// (strings well-formed UTF-8, as nlohmann's parser reads them), nested at
// most `max_depth` deep (the array itself being 1) and at most `max_bytes`
// long. Gives raw_json of the array without the white space between its
// tokens (a line's JSON.stringify or json.dumps text, unchanged otherwise);
// no tree of the elements is built. Errors:
//   "not a JSON array"
//   "not well-formed JSON"
//   "nested deeper than N levels"
//   "longer than N bytes"
//
//   auto entities = raw_json_array(R"([{"text": "0501234567"}])", 125, 1 << 30);
//   // append_json_value writes [{"text":"0501234567"}]
inline constexpr std::string_view kNotWellFormed = "not well-formed JSON";
[[nodiscard]] std::expected<Json, std::string> raw_json_array(std::string_view text, int max_depth,
                                                              std::size_t max_bytes);

// The same text laid out for people: each member and element on a line of
// its own, two spaces per level, ": " after keys, "{}" and "[]" when empty,
// no line feed at the end (the form of saved JSON exports).
[[nodiscard]] std::expected<std::string, std::string> indented_json(const Json& value);

}  // namespace orvek::protocol
