// Value conversions of the reading rules and their failure texts.
// Tested by tests/config/reading_test.cpp.
#include "convert.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "number_text.h"
#include "text_util.h"

namespace orvek::config::detail {
namespace {

using Kind = Value::Kind;

// Takes the found value as ready text, so that to_u32 can report a number that no Value holds. The
// key and origin parts are added only when present: -5 read by to_u64 at path "a.b" with no origin
// gives "invalid type: 64-bit integer `-5`, expected an unsigned 64 bit or less integer for key
// `a.b`".
ConfigError conversion_error(const std::string& found, std::string_view expected, const std::string& path,
                             const std::optional<std::string>& origin) {
  std::string msg = fmt::format("invalid type: {}, expected {}", found, expected);
  if (!path.empty()) msg += fmt::format(" for key `{}`", path);
  if (origin) msg += fmt::format(" in {}", *origin);
  return ConfigError(std::move(msg));
}

ConfigError conversion_error(const Value& value, std::string_view expected, const std::string& path) {
  return conversion_error(describe_for_conversion(value), expected, path, value.origin);
}

// "true"/"on"/"yes" -> 1, "false"/"off"/"no" -> 0, in any letter case.
std::optional<bool> word_truth(std::string_view text) {
  // Folding first lets the comparisons below use lower-case words only. No match is not a failure
  // here: the callers go on to try the text as a number or build their own error.
  const std::string lower = fold_name(text);
  if (lower == "true" || lower == "on" || lower == "yes") return true;
  if (lower == "false" || lower == "off" || lower == "no") return false;
  return std::nullopt;
}

}  // namespace

// An empty path stands for the root, so a top-level key gets no leading dot: "" and "x" give "x",
// while "a" and "x" give "a.x".
std::string child_path(const std::string& path, std::string_view name) {
  return path.empty() ? std::string(name) : path + "." + std::string(name);
}

std::string index_path(const std::string& path, std::size_t index) { return fmt::format("{}[{}]", path, index); }

std::string describe_for_conversion(const Value& value) {
  switch (value.kind) {
    case Kind::Nil:
      return "unit value";
    case Kind::Boolean:
      return fmt::format("boolean `{}`", value.boolean);
    case Kind::Integer:
      return fmt::format("64-bit integer `{}`", value.integer);
    case Kind::Float:
      return fmt::format("floating point `{}`", plain_double(value.real));
    case Kind::String:
      return "string " + quote_text(value.text, QuoteStyle::Message);
    case Kind::List:
      return "sequence";
    case Kind::Table:
      return "map";
  }
  // Reached only if kind holds none of the listed values; it keeps every path returning a text.
  return "unit value";
}

std::string describe_found(const Value& value) {
  switch (value.kind) {
    case Kind::Nil:
      return "unit value";
    case Kind::Boolean:
      return fmt::format("boolean `{}`", value.boolean);
    case Kind::Integer:
      return fmt::format("integer `{}`", value.integer);
    case Kind::Float: {
      std::string text = plain_double(value.real);
      // Marks a whole number as a float, so a text of "3" becomes "3.0" and can't be taken for an
      // integer. Infinities and NaN are left as they are, since a ".0" after them would make no
      // sense. describe_for_conversion does not add this ending.
      if (std::isfinite(value.real) && text.find('.') == std::string::npos) text += ".0";
      return fmt::format("floating point `{}`", text);
    }
    case Kind::String:
      return "string " + quote_text(value.text, QuoteStyle::Message);
    case Kind::List:
      return "sequence";
    case Kind::Table:
      return "map";
  }
  return "unit value";
}

// Carries neither key path nor origin, unlike conversion_error, so a caller that needs the place
// in the message must not use this one.
ConfigError wrong_form(const Value& value, std::string_view expected) {
  return ConfigError(fmt::format("invalid type: {}, expected {}", describe_found(value), expected));
}

Read<bool> to_bool(const Value& value, const std::string& path) {
  switch (value.kind) {
    case Kind::Boolean:
      return value.boolean;
    case Kind::Integer:
      return value.integer != 0;
    case Kind::Float:
      return value.real != 0.0;  // NaN counts as non-zero
    case Kind::String: {
      // Of the numeric texts only these two exact ones count: the text "2" is refused, although
      // the integer 2 reads as true.
      if (value.text == "1") return true;
      if (value.text == "0") return false;
      if (auto truth = word_truth(value.text)) return *truth;
      break;
    }
    default:
      break;
  }
  return std::unexpected(conversion_error(value, "a boolean", path));
}

Read<std::uint64_t> to_u64(const Value& value, const std::string& path) {
  switch (value.kind) {
    case Kind::Integer:
      // Must come before the cast, which would wrap -1 to 18446744073709551615. Only integers are
      // refused for their sign here; floats go to saturating_u64 and never reach the error below.
      if (value.integer < 0)
        return std::unexpected(conversion_error(value, "an unsigned 64 bit or less integer", path));
      return static_cast<std::uint64_t>(value.integer);
    case Kind::Float:
      return saturating_u64(value.real);
    case Kind::Boolean:
      return value.boolean ? 1u : 0u;
    case Kind::String:
      // Words are tried before digits, so "yes" gives 1 and "off" gives 0. A text that is neither
      // falls through to the shared error.
      if (auto truth = word_truth(value.text)) return *truth ? 1u : 0u;
      if (auto n = parse_u64(value.text)) return *n;
      break;
    default:
      break;
  }
  return std::unexpected(conversion_error(value, "an integer", path));
}

Read<std::uint32_t> to_u32(const Value& value, const std::string& path) {
  auto wide = to_u64(value, path);
  // The error passes on unchanged, so a negative integer is refused with the 64-bit wording even
  // for a 32-bit setting.
  if (!wide) return std::unexpected(std::move(wide).error());
  // 4294967295 still passes and 4294967296 is refused. The message shows the converted number
  // rather than the value as written, so the origin has to be handed over separately.
  if (*wide > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(conversion_error(fmt::format("64-bit unsigned integer `{}`", *wide),
                                            "an unsigned 32 bit integer", path, value.origin));
  }
  return static_cast<std::uint32_t>(*wide);
}

Read<float> to_f32(const Value& value, const std::string& path) {
  switch (value.kind) {
    case Kind::Float:
      return narrow_to_f32(value.real);
    case Kind::Integer:
      // Large integers are rounded, not refused: 16777217 becomes 16777216, as a float has 24 bits
      // of precision.
      return static_cast<float>(static_cast<double>(value.integer));
    case Kind::Boolean:
      return value.boolean ? 1.0f : 0.0f;
    case Kind::String:
      if (auto truth = word_truth(value.text)) return *truth ? 1.0f : 0.0f;
      if (auto f = parse_f64(value.text)) return narrow_to_f32(*f);
      break;
    default:
      break;
  }
  return std::unexpected(conversion_error(value, "a floating point", path));
}

Read<std::string> to_text(const Value& value, const std::string& path) {
  switch (value.kind) {
    case Kind::String:
      return value.text;
    case Kind::Boolean:
      return std::string(value.boolean ? "true" : "false");
    case Kind::Integer:
      return fmt::format("{}", value.integer);
    case Kind::Float:
      return plain_double(value.real);
    default:
      break;
  }
  return std::unexpected(conversion_error(value, "a string", path));
}

Read<std::optional<std::string>> to_optional_text(const Value& value, const std::string& path) {
  // Must be checked before to_text, which refuses Nil. An empty string is still a present text,
  // not an absent one.
  if (value.kind == Kind::Nil) return std::optional<std::string>();
  auto text = to_text(value, path);
  if (!text) return std::unexpected(std::move(text).error());
  return std::optional<std::string>(std::move(*text));
}

Read<std::vector<std::string>> to_text_list(const Value& value, const std::string& path) {
  // A lone text is not taken as a list of one; it fails here, and the message names no key.
  if (value.kind != Kind::List) return std::unexpected(wrong_form(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.items.size());
  for (std::size_t i = 0; i < value.items.size(); ++i) {
    // The index goes into the path, so a bad third item of "a.b" is reported at "a.b[2]". The
    // first failure ends the reading and no partial list is returned.
    auto text = to_text(value.items[i], index_path(path, i));
    if (!text) return std::unexpected(std::move(text).error());
    out.push_back(std::move(*text));
  }
  return out;
}

std::string view_json(bool value) { return value ? "true" : "false"; }
std::string view_json(std::uint32_t value) { return fmt::format("{}", value); }
std::string view_json(std::uint64_t value) { return fmt::format("{}", value); }
// JSON has no form for infinity or NaN, so these become null to keep the view parseable.
std::string view_json(float value) { return std::isfinite(value) ? shortest_float(value) : std::string("null"); }
std::string view_json(const std::string& value) { return json_string(value); }
std::string view_json(const std::optional<std::string>& value) {
  return value ? json_string(*value) : std::string("null");
}
std::string view_json(const std::vector<std::string>& value) {
  std::string out = "[";
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i) out += ',';
    out += json_string(value[i]);
  }
  return out + ']';
}

}  // namespace orvek::config::detail
