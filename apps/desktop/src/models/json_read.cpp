// Strict JSON field reading. Tested through tests/models/registry_test.cpp.
#include "models/json_read.h"

#include <set>
#include <vector>

#include <fmt/format.h>

namespace orvek::models::detail {
namespace {

// Turns JSON text into a tree and reads typed fields out of it, reporting bad input as error text.
// parse_strict comes first and catches repeated keys, which the finished tree can no longer show
// because it keeps one value per key. The field readers then look a key up in an object and test
// its type before converting it, so a mismatch yields a message with the key, the type found and
// the type expected.
const char* type_word(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::number_float:
      return "a float";
    default:
      return "an integer";
  }
}

std::string wrong_type(std::string_view key, const Json& v, std::string_view expected) {
  return fmt::format("invalid type for field `{}`: {}, expected {}", key, type_word(v), expected);
}

const Json* find(const Json& obj, std::string_view key) {
  // On a value that is not an object, find gives end(), so the key reads as missing. The pointer
  // returned points into obj and is valid only while obj lives unchanged.
  auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

std::expected<Json, std::string> parse_strict(std::string_view text) {
  // One set of keys per open object, innermost last. {"a":1,"b":{"a":2}} passes because the inner
  // "a" goes into its own set, while {"a":1,"a":2} fails on the second insert.
  std::vector<std::set<std::string>> seen;
  std::string duplicate;
  auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Json::parse_event_t::key:
        // Only the first repeated key is kept for the message; parsing goes on, so a later syntax
        // error is reported in its place.
        if (!seen.empty() && !seen.back().insert(parsed.get<std::string>()).second && duplicate.empty())
          duplicate = parsed.get<std::string>();
        break;
      default:
        break;
    }
    // True keeps the element; false would drop it from the tree.
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), callback);
    if (!duplicate.empty()) return std::unexpected(fmt::format("duplicate field `{}`", duplicate));
    return value;
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<void, std::string> require_object(const Json& value, std::string_view what) {
  if (!value.is_object())
    return std::unexpected(fmt::format("invalid type for {}: {}, expected an object", what, type_word(value)));
  return {};
}

std::expected<std::string, std::string> required_string(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  if (!v) return std::unexpected(fmt::format("missing field `{}`", key));
  if (!v->is_string()) return std::unexpected(wrong_type(key, *v, "a string"));
  return v->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_string(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(wrong_type(key, *v, "a string"));
  return std::optional<std::string>(v->get<std::string>());
}

std::expected<std::optional<std::uint64_t>, std::string> optional_u64(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  if (!v || v->is_null()) return std::optional<std::uint64_t>{};
  // The parser stores only whole numbers without a minus sign as unsigned, so -1 and 1.0 are
  // refused, as is a number above 64 bits, which becomes a float.
  if (!v->is_number_unsigned()) return std::unexpected(wrong_type(key, *v, "an unsigned 64-bit integer"));
  return std::optional<std::uint64_t>(v->get<std::uint64_t>());
}

std::expected<std::uint32_t, std::string> required_u32(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  if (!v) return std::unexpected(fmt::format("missing field `{}`", key));
  // The type test must come first so that get reads an unsigned value. 4294967295 passes;
  // 4294967296 is refused rather than cut to 0 by the cast below.
  if (!v->is_number_unsigned() || v->get<std::uint64_t>() > 0xFFFFFFFFull)
    return std::unexpected(wrong_type(key, *v, "an unsigned 32-bit integer"));
  return static_cast<std::uint32_t>(v->get<std::uint64_t>());
}

std::expected<const Json*, std::string> required_array(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  if (!v) return std::unexpected(fmt::format("missing field `{}`", key));
  if (!v->is_array()) return std::unexpected(wrong_type(key, *v, "an array"));
  // Points into obj, not a copy: the caller must keep the parsed tree alive while it walks the
  // array.
  return v;
}

}  // namespace orvek::models::detail
