// Argument decoding of the commands: one JSON object of camelCase keys,
// decoded entry by entry against the command's declaration. Values are never
// converted (a JSON string is no bool, a number is no text); an optional
// argument that is missing or null counts as not given; extra keys are ignored.
//
//   static constexpr ArgSpec spec[] = {{"documentId", ArgType::Text, true}};
//   auto args = decode_args("chunk_info", spec, nlohmann::json::object());
//   // args->text("documentId") == std::nullopt
//
// An argument that an engine action receives names its payload key beside
// its own; Args::payload() then builds the action's payload from the call:
//
//   {"documentId", ArgType::Text, true, "document_id"}
//   args.payload()  // {"document_id": "d1"} when given, {} when not
//
// The first failure is the whole error:
//   invalid args `documentId` for command `chunk_document`: command chunk_document missing required key documentId
// Tested by tests/commands/args_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "regex/models.h"

namespace orvek::commands {

enum class ArgType {
  Text,      // JSON string
  Bool,      // JSON true / false
  U32,       // JSON integer 0 .. 2^32-1
  U64,       // JSON integer 0 .. 2^64-1
  F32,       // any JSON number
  TextList,  // JSON array of strings
  Json,      // any JSON value, null included
  Chunks,    // JSON array of chunk records {id, text, page_start, page_end}
  // Any JSON value, as Json, that the command hands on to a worker without
  // reading it: an array read from a call's text arrives as its own bytes
  // (protocol::raw_json, commands/call.h), never as a tree of values.
  PassedOn,
};

struct ArgSpec {
  std::string_view key;  // camelCase, matched exactly
  ArgType type;
  bool optional = false;
  std::string_view payload = {};  // snake_case key in the engine payload; empty: not sent
};

// The decoded arguments of one call. Accessors take the key of a declared
// argument of the matching type and give none when it was not given.
class Args {
 public:
  using Value = std::variant<std::string, bool, std::uint32_t, std::uint64_t, float, std::vector<std::string>,
                             nlohmann::json, std::vector<regex::ChunkInput>>;

  [[nodiscard]] std::optional<std::string> text(std::string_view key) const { return get<std::string>(key); }
  [[nodiscard]] std::optional<bool> boolean(std::string_view key) const { return get<bool>(key); }
  [[nodiscard]] std::optional<std::uint32_t> u32(std::string_view key) const { return get<std::uint32_t>(key); }
  [[nodiscard]] std::optional<std::uint64_t> u64(std::string_view key) const { return get<std::uint64_t>(key); }
  [[nodiscard]] std::optional<float> f32(std::string_view key) const { return get<float>(key); }
  [[nodiscard]] std::optional<std::vector<std::string>> texts(std::string_view key) const {
    return get<std::vector<std::string>>(key);
  }
  // A JSON (or passed-on) argument; a required one given as null is a null value here.
  [[nodiscard]] std::optional<nlohmann::json> json(std::string_view key) const { return get<nlohmann::json>(key); }
  [[nodiscard]] std::optional<std::vector<regex::ChunkInput>> chunks(std::string_view key) const {
    return get<std::vector<regex::ChunkInput>>(key);
  }
  [[nodiscard]] bool has(std::string_view key) const { return find(key) != nullptr; }
  // The argument as the C++ type its ArgType decodes to (std::string, bool, ...).
  template <class T>
  [[nodiscard]] std::optional<T> value(std::string_view key) const {
    return get<T>(key);
  }

  // The given arguments whose declaration names a payload key, each under
  // that key (a required JSON argument given as null is sent as null).
  [[nodiscard]] nlohmann::json payload() const;
  // payload(), with the JSON arguments moved out rather than copied, for a
  // command that hands its arguments on whole (a document's pages and
  // findings) and reads them no more: each reads as null afterwards.
  [[nodiscard]] nlohmann::json take_payload() const;

  void set(std::string_view key, Value value) { values_.emplace_back(key, std::move(value)); }
  // The declaration the arguments were decoded against (payload keys).
  void set_spec(std::span<const ArgSpec> spec) { spec_ = spec; }

 private:
  [[nodiscard]] const Value* find(std::string_view key) const {
    for (const auto& [k, v] : values_)
      if (k == key) return &v;
    return nullptr;
  }
  template <class T>
  [[nodiscard]] std::optional<T> get(std::string_view key) const {
    const Value* v = find(key);
    if (v == nullptr) return std::nullopt;
    if (const T* t = std::get_if<T>(v)) return *t;
    return std::nullopt;
  }
  mutable std::vector<std::pair<std::string_view, Value>> values_;  // mutable: take_payload
  std::span<const ArgSpec> spec_;
};

// The key the argument error names when the arguments are not an object.
inline constexpr std::string_view kArgumentsKey = "args";

// Decodes `object` against `spec` in its order. Error: the argument error
// text above; for a value that is not an object (a string, a list, null)
//   invalid args `args` for command `NAME`: invalid type: string "dark", expected a map
// (callers that get no arguments at all pass an empty object).
[[nodiscard]] std::expected<Args, std::string> decode_args(std::string_view command, std::span<const ArgSpec> spec,
                                                           nlohmann::json object);

// "invalid args `KEY` for command `NAME`: MESSAGE"
[[nodiscard]] std::string argument_error(std::string_view command, std::string_view key, std::string_view message);

}  // namespace orvek::commands
