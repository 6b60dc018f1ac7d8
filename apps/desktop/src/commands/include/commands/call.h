// Reading one call's JSON text, {"command": name, "args": {...}, ...}, as the
// command-line runner and the window bridge receive it. An argument the
// command only hands on to a worker (ArgType::PassedOn) that is a JSON array
// is not made into a tree of values: it is checked (protocol::raw_json_array:
// well-formed, nested no deeper than a worker's request allows there, at
// most kMaxPassedOnBytes) and carried as its own bytes, which the request
// line to the worker then holds unchanged. Everything else is parsed as
// nlohmann's parser reads it (a key given twice: the last one counts).
//
//   auto call = commands::read_call(R"({"command":"masking_export",
//                                       "args":{"format":"txt","entities":[{"text":"x"}]}})");
//   // (*call)["args"]["entities"] is protocol::raw_json("[{\"text\":\"x\"}]")
//   auto bad = commands::read_call("{\"command\":");   // a discarded value: not JSON
//
// The caller checks the nesting of the whole text first (protocol::outline_json)
// and reads `command` and `args` from the value as before. Error: a passed-on
// array that is too deep or too long, as the argument error
//   invalid args `entities` for command `masking_export`: longer than 1073741824 bytes
// Thread safe (no state). Tested by tests/commands/call_test.cpp.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvek::commands {

// The longest passed-on array a call may carry.
inline constexpr std::size_t kMaxPassedOnBytes = std::size_t{1} << 30;

[[nodiscard]] std::expected<nlohmann::json, std::string> read_call(std::string_view text);

}  // namespace orvek::commands
