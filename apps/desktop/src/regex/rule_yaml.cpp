// YAML forms of rule lists. Tested by tests/regex/records_test.cpp.
#include "rule_yaml.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

namespace orvek::regex::detail {
namespace {

// Thrown inside this file only; turned into a value at the entry points.
struct ReadError {
  // Complete text, position included where known; the entry points return it unchanged as their
  // error value.
  std::string message;
};

std::string at(const YAML::Node& node) {
  const YAML::Mark m = node.Mark();
  if (m.line < 0) return {};
  return fmt::format(" at line {} column {}", m.line + 1, m.column + 1);
}

// Scalars are shown as quoted strings whatever they look like: `enabled: 12` is reported as string
// "12", expected a boolean.
std::string type_name(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Sequence:
      return "sequence";
    case YAML::NodeType::Map:
      return "map";
    case YAML::NodeType::Null:
      return "unit value";
    default:
      return fmt::format("string \"{}\"", node.Scalar());
  }
}

[[noreturn]] void fail(const YAML::Node& node, const std::string& message) { throw ReadError{message + at(node)}; }

// Takes the scalar as written, so an unquoted 12 is the text "12". A key with no value is a null
// node and fails.
std::string as_text(const YAML::Node& node) {
  if (!node.IsScalar()) fail(node, fmt::format("invalid type: {}, expected a string", type_name(node)));
  return node.Scalar();
}

bool as_bool(const YAML::Node& node) {
  bool out = false;
  if (!node.IsScalar() || !YAML::convert<bool>::decode(node, out)) {
    fail(node, fmt::format("invalid type: {}, expected a boolean", type_name(node)));
  }
  return out;
}

// Decodes into a wider type first so that a number out of range gets its own message: 3000000000
// is read, then refused for exceeding 2147483647.
std::int32_t as_i32(const YAML::Node& node) {
  long long wide = 0;
  if (!node.IsScalar() || !YAML::convert<long long>::decode(node, wide)) {
    fail(node, fmt::format("invalid type: {}, expected i32", type_name(node)));
  }
  if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max()) {
    fail(node, fmt::format("invalid value: integer `{}`, expected i32", wide));
  }
  return static_cast<std::int32_t>(wide);
}

// yaml-cpp also decodes .nan and .inf here, the spellings emit_rules_yaml writes.
float as_f32(const YAML::Node& node) {
  double wide = 0;
  if (!node.IsScalar() || !YAML::convert<double>::decode(node, wide)) {
    fail(node, fmt::format("invalid type: {}, expected f32", type_name(node)));
  }
  return static_cast<float>(wide);
}

// The lookup must return something that tests false for an unknown word and otherwise dereferences
// to the value. The expected list serves only the message.
template <typename Lookup>
auto as_word(const YAML::Node& node, Lookup lookup, std::string_view expected) {
  const std::string word = as_text(node);
  auto value = lookup(word);
  if (!value) fail(node, fmt::format("unknown variant `{}`, expected one of {}", word, expected));
  return *value;
}

std::string category_list() {
  std::string out;
  for (const RegexCategory c : all_categories()) {
    if (!out.empty()) out += ", ";
    out += fmt::format("`{}`", category_word(c));
  }
  return out;
}

std::string validation_list() {
  std::string out;
  // Relies on the enumerators running from 0 without gaps up to Luhn as the last; one added after
  // it would be accepted or refused by the lookup but not named in the message.
  for (int v = 0; v <= static_cast<int>(ValidationKind::Luhn); ++v) {
    if (!out.empty()) out += ", ";
    out += fmt::format("`{}`", validation_word(static_cast<ValidationKind>(v)));
  }
  return out;
}

// Fields not given keep the defaults of RegexRule, and unknown keys are ignored, though repeating
// one is still an error.
RegexRule read_rule(const YAML::Node& node) {
  if (!node.IsMap()) fail(node, fmt::format("invalid type: {}, expected struct RegexRule", type_name(node)));
  static const std::string categories = category_list();
  static const std::string validations = validation_list();
  RegexRule rule;
  std::set<std::string> seen;
  for (const auto& pair : node) {
    // A key that is not a scalar counts as an empty name, which matches no field.
    const std::string key = pair.first.IsScalar() ? pair.first.Scalar() : std::string();
    // Without this check the later of two equal keys would silently win.
    if (!seen.insert(key).second) fail(pair.first, fmt::format("duplicate field `{}`", key));
    const YAML::Node& value = pair.second;
    if (key == "id")
      rule.id = as_text(value);
    else if (key == "enabled")
      rule.enabled = as_bool(value);
    else if (key == "category")
      rule.category = as_word(value, category_from_word, categories);
    else if (key == "priority")
      rule.priority = as_i32(value);
    else if (key == "description")
      rule.description = as_text(value);
    else if (key == "pattern")
      rule.pattern = as_text(value);
    else if (key == "validation")
      rule.validation = as_word(value, validation_from_word, validations);
    else if (key == "confidence")
      rule.confidence = as_f32(value);
  }
  // Tests presence only: `id: ""` passes here.
  for (const char* required : {"id", "category", "pattern"}) {
    if (!seen.contains(required)) fail(node, fmt::format("missing field `{}`", required));
  }
  return rule;
}

YAML::Node load_document(std::string_view text) {
  try {
    return YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    throw ReadError{e.what()};
  }
}

// Empty text loads as a null node and is refused, so an empty list has to be written as `[]`, as
// the emitters do.
const YAML::Node& require_sequence(const YAML::Node& root) {
  if (!root.IsSequence()) fail(root, fmt::format("invalid type: {}, expected a sequence", type_name(root)));
  return root;
}

}  // namespace

// The first bad rule fails the whole list. Ids repeated across rules are not looked for here.
std::expected<std::vector<RegexRule>, std::string> parse_rule_list(std::string_view text) {
  try {
    const YAML::Node root = load_document(text);
    std::vector<RegexRule> rules;
    for (const auto& item : require_sequence(root)) rules.push_back(read_rule(item));
    return rules;
  } catch (const ReadError& e) {
    return std::unexpected(e.message);
  } catch (const YAML::Exception& e) {
    // Catches what yaml-cpp throws while nodes are being read, after load_document has succeeded.
    return std::unexpected(std::string(e.what()));
  }
}

// Accepts two forms, a list of plain ids (`- a`) or a list of maps with an id (`- id: a`). The
// plain form is tried first; a mixed list fails in the second pass, where a scalar is not a map.
std::expected<std::vector<std::string>, std::string> parse_disabled_ids(std::string_view text) {
  try {
    const YAML::Node root = load_document(text);
    require_sequence(root);
    std::vector<std::string> ids;
    bool plain = true;
    for (const auto& item : root) {
      if (!item.IsScalar()) {
        plain = false;
        break;
      }
      ids.push_back(item.Scalar());
    }
    if (plain) return ids;
    // Drops ids gathered before the first non-scalar item, since the second pass starts again from
    // the top.
    ids.clear();
    for (const auto& item : root) {
      if (!item.IsMap()) fail(item, fmt::format("invalid type: {}, expected struct DisabledEntry", type_name(item)));
      bool found = false;
      std::set<std::string> seen;
      for (const auto& pair : item) {
        const std::string key = pair.first.IsScalar() ? pair.first.Scalar() : std::string();
        if (!seen.insert(key).second) fail(pair.first, fmt::format("duplicate field `{}`", key));
        // Other keys are ignored, so a map may carry more than its id.
        if (key == "id") {
          ids.push_back(as_text(pair.second));
          found = true;
        }
      }
      if (!found) fail(item, "missing field `id`");
    }
    return ids;
  } catch (const ReadError& e) {
    return std::unexpected(e.message);
  } catch (const YAML::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<std::string, std::string> emit_rules_yaml(const std::vector<RegexRule>& rules) {
  if (rules.empty()) return std::string("[]\n");
  try {
    YAML::Emitter out;
    out << YAML::BeginSeq;
    for (const RegexRule& r : rules) {
      out << YAML::BeginMap;
      // Quoted so that text such as null or ~ reads back as a string; unquoted it would load as a
      // null node, which as_text refuses.
      out << YAML::Key << "id" << YAML::Value << YAML::DoubleQuoted << r.id;
      out << YAML::Key << "enabled" << YAML::Value << r.enabled;
      out << YAML::Key << "category" << YAML::Value << std::string(category_word(r.category));
      out << YAML::Key << "priority" << YAML::Value << r.priority;
      out << YAML::Key << "description" << YAML::Value << YAML::DoubleQuoted << r.description;
      out << YAML::Key << "pattern" << YAML::Value << YAML::DoubleQuoted << r.pattern;
      out << YAML::Key << "validation" << YAML::Value << std::string(validation_word(r.validation));
      // Written as text to keep the digits float_text chose; values that are not finite get YAML's
      // own spellings instead.
      std::string conf = float_text(r.confidence);
      if (std::isnan(r.confidence))
        conf = ".nan";
      else if (std::isinf(r.confidence))
        conf = r.confidence > 0 ? ".inf" : "-.inf";
      out << YAML::Key << "confidence" << YAML::Value << conf;
      out << YAML::EndMap;
    }
    out << YAML::EndSeq;
    // The emitter records misuse in its state, so this is checked before its text is used.
    if (!out.good()) return std::unexpected(out.GetLastError());
    return std::string(out.c_str()) + "\n";
  } catch (const YAML::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Writes the plain form that parse_disabled_ids reads in its first pass; the quotes keep an id
// like null a scalar.
std::expected<std::string, std::string> emit_ids_yaml(const std::vector<std::string>& ids) {
  if (ids.empty()) return std::string("[]\n");
  try {
    YAML::Emitter out;
    out << YAML::BeginSeq;
    for (const std::string& id : ids) out << YAML::DoubleQuoted << id;
    out << YAML::EndSeq;
    if (!out.good()) return std::unexpected(out.GetLastError());
    return std::string(out.c_str()) + "\n";
  } catch (const YAML::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace orvek::regex::detail
