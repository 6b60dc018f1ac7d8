// Argument decoding. Tested by tests/commands/args_test.cpp.
#include "commands/args.h"

#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace orvek::commands {
namespace {

// How a found value is named in a type error: `string "x"`, `integer `5``, ...
std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      // dump keeps the decimal point, so 5.0 is reported as `5.0` and cannot be mistaken for the
      // integer `5`.
      return fmt::format("floating point `{}`", v.dump());
    case nlohmann::json::value_t::string:
      // dump adds the quotes and escapes; with replacement, bad UTF-8 cannot throw while an error
      // is being worded.
      return fmt::format("string {}", v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string type_error(const nlohmann::json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

// Accepts integers from 0 to U's maximum. A float is refused even when it is whole: 5.0 falls
// through to the type error at the end.
template <class U>
std::expected<U, std::string> unsigned_of(const nlohmann::json& v, std::string_view name) {
  // Parsed text holds every integer >= 0 as unsigned; a value built in code
  // may hold it as signed.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    auto n = v.get<std::uint64_t>();
    // Without this test the cast would wrap: 4294967296 as u32 would become 0. For u64 it never
    // fires.
    if (n > std::numeric_limits<U>::max())
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", n, name));
    return static_cast<U>(n);
  }
  if (v.is_number_integer()) {  // a negative integer
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v.get<std::int64_t>(), name));
  }
  return std::unexpected(type_error(v, name));
}

// Errors from here name only the value and the expected type; decode_args adds the key and the
// command.
std::expected<Args::Value, std::string> decode_one(ArgType type, const nlohmann::json& v) {
  switch (type) {
    case ArgType::Text:
      if (!v.is_string()) return std::unexpected(type_error(v, "a string"));
      return Args::Value{v.get<std::string>()};
    case ArgType::Bool:
      if (!v.is_boolean()) return std::unexpected(type_error(v, "a boolean"));
      return Args::Value{v.get<bool>()};
    case ArgType::U32: {
      auto n = unsigned_of<std::uint32_t>(v, "u32");
      if (!n) return std::unexpected(n.error());
      return Args::Value{*n};
    }
    case ArgType::U64: {
      auto n = unsigned_of<std::uint64_t>(v, "u64");
      if (!n) return std::unexpected(n.error());
      return Args::Value{*n};
    }
    case ArgType::F32:
      if (!v.is_number()) return std::unexpected(type_error(v, "f32"));
      // Integers pass too, so 1 becomes 1.0f, and digits beyond float precision are lost.
      return Args::Value{v.get<float>()};
    case ArgType::TextList: {
      if (!v.is_array()) return std::unexpected(type_error(v, "a sequence"));
      std::vector<std::string> out;
      out.reserve(v.size());
      for (const auto& item : v) {
        // One wrong item refuses the whole list: ["a", 1] fails with "invalid type: integer `1`,
        // expected a string".
        if (!item.is_string()) return std::unexpected(type_error(item, "a string"));
        out.push_back(item.get<std::string>());
      }
      return Args::Value{std::move(out)};
    }
    case ArgType::Json:
    case ArgType::PassedOn:
      // This copies, as v is const. decode_args moves values of these two types itself and does
      // not come through here.
      return Args::Value{v};
    case ArgType::Chunks: {
      if (!v.is_array()) return std::unexpected(type_error(v, "a sequence"));
      // parse_chunks reads text, so the array is serialised again first.
      auto chunks = regex::parse_chunks(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      if (!chunks) return std::unexpected(chunks.error());
      return Args::Value{std::move(*chunks)};
    }
  }
  return std::unexpected(std::string("unknown argument type"));
}

nlohmann::json to_payload_value(const Args::Value& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::json {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::vector<regex::ChunkInput>>) {
          nlohmann::json out = nlohmann::json::array();
          for (const auto& c : v) {
            nlohmann::json chunk = {{"id", c.id}, {"text", c.text}};
            // An absent page is left out of the object, not written as null.
            if (c.page_start) chunk["page_start"] = *c.page_start;
            if (c.page_end) chunk["page_end"] = *c.page_end;
            out.push_back(std::move(chunk));
          }
          return out;
        } else {
          return nlohmann::json(v);
        }
      },
      value);
}

}  // namespace

// Maps arguments to their payload names and leaves the stored values intact. Arguments with an
// empty payload name stay out, and one that was not given adds no key.
nlohmann::json Args::payload() const {
  nlohmann::json out = nlohmann::json::object();
  for (const ArgSpec& arg : spec_) {
    if (arg.payload.empty()) continue;
    if (const Value* v = find(arg.key)) out[std::string(arg.payload)] = to_payload_value(*v);
  }
  return out;
}

// Gives the same keys as payload but moves JSON values out, sparing a copy of large ones. Though
// const, it leaves null in their place, so a later payload or take_payload call yields null for
// them. Values of other types are copied and remain usable.
nlohmann::json Args::take_payload() const {
  nlohmann::json out = nlohmann::json::object();
  for (const ArgSpec& arg : spec_) {
    if (arg.payload.empty()) continue;
    for (auto& [k, v] : values_) {
      if (k != arg.key) continue;
      if (auto* j = std::get_if<nlohmann::json>(&v))
        out[std::string(arg.payload)] = std::exchange(*j, nlohmann::json());
      else
        out[std::string(arg.payload)] = to_payload_value(v);
      break;
    }
  }
  return out;
}

// Example: `path` given as 5 to extract_document reads "invalid args `path` for command
// `extract_document`: invalid type: integer `5`, expected a string".
std::string argument_error(std::string_view command, std::string_view key, std::string_view message) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message);
}

std::expected<Args, std::string> decode_args(std::string_view command, std::span<const ArgSpec> spec,
                                             nlohmann::json object) {
  // Only an object carries arguments: anything else is refused, never read
  // as an empty object (a setter would then run with nothing given).
  if (!object.is_object()) return std::unexpected(argument_error(command, kArgumentsKey, type_error(object, "a map")));
  Args args;
  args.set_spec(spec);
  // The walk follows the spec, not the object, so keys the spec does not name are ignored, and the
  // first bad argument in spec order is the one reported.
  for (const ArgSpec& arg : spec) {
    auto it = object.find(std::string(arg.key));
    const bool absent = it == object.end();
    // For an optional argument null means the same as absent, and nothing is stored. A required
    // one given as null goes on to decoding: Text refuses it, while Json keeps the null as its
    // value.
    if (absent || (it->is_null() && arg.optional)) {
      if (arg.optional) continue;
      return std::unexpected(
          argument_error(command, arg.key, fmt::format("command {} missing required key {}", command, arg.key)));
    }
    // A JSON argument is moved out of the call, not copied (it may be a
    // document's pages or findings).
    const bool whole = arg.type == ArgType::Json || arg.type == ArgType::PassedOn;
    // Moving is possible because object is this function's own parameter; the moved types accept
    // whatever JSON they hold, so only decode_one can fail here.
    std::expected<Args::Value, std::string> value = whole ? Args::Value{std::move(*it)} : decode_one(arg.type, *it);
    if (!value) return std::unexpected(argument_error(command, arg.key, value.error()));
    args.set(arg.key, std::move(*value));
  }
  return args;
}

}  // namespace orvek::commands
