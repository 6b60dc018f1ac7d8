// The merged configuration tree (internal): values with their origin, names
// folded to lower case, deep merge of layers, TOML files and ORVEK__
// environment overrides as layers. Tested by tests/config/loader_test.cpp
// and tests/config/reading_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config_error.h"

namespace orvek::config::detail {

struct Value {
  enum class Kind { Nil, Boolean, Integer, Float, String, List, Table };

  Kind kind = Kind::Nil;
  bool boolean = false;
  std::int64_t integer = 0;
  double real = 0.0;
  std::string text;
  std::vector<std::string> names;     // table entry names, parallel to `items`
  std::vector<Value> items;           // list elements or table entry values
  std::optional<std::string> origin;  // file path, "the environment", or none

  [[nodiscard]] static Value make_table(std::optional<std::string> origin = std::nullopt);
  [[nodiscard]] static Value make_text(std::string text, std::optional<std::string> origin = std::nullopt);

  [[nodiscard]] bool is_table() const { return kind == Kind::Table; }
  // The entry named `name` of a table, or nullptr.
  [[nodiscard]] const Value* find(std::string_view name) const;
  [[nodiscard]] Value* find(std::string_view name);
  // Appends an entry (no duplicate check).
  Value& add(std::string name, Value value);
};

// Unicode lower-case folding of a name.
[[nodiscard]] std::string fold_name(std::string_view name);

// Merges `layer` into `base`: tables key by key, any other value replaces.
void merge_into(Value& base, Value layer);

// Sets the value at a dotted path, creating (or replacing non-table values
// with) tables on the way.
void set_path(Value& root, const std::vector<std::string>& path, Value value);

// The origin text of a file: its path relative to the working directory,
// climbing with ".." where it lies elsewhere ("../cfg/default.toml"); the
// path as found when the working directory is unknown.
[[nodiscard]] std::string file_origin(const std::filesystem::path& path);

// Parses TOML text into a folded tree whose values carry `origin`.
[[nodiscard]] std::expected<Value, ConfigError> parse_toml(std::string_view text, const std::string& origin);

// Typed value of an environment override: boolean, integer, float or text.
[[nodiscard]] Value typed_env_value(std::string_view text);

// The layer of ORVEK__ environment overrides.
[[nodiscard]] Value environment_layer();

}  // namespace orvek::config::detail
