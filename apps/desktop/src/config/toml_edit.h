// A format-keeping editor for small TOML documents (internal), used by the
// user preference writers. It lexes the document into header and key lines,
// replaces a value's text in place (keeping the line's comment), adds new
// keys after a table's last key line and new tables at the end, and leaves
// every other byte as it was. Callers check the input with a full parser
// first and the output again before writing it.
// Tested by tests/config/toml_edit_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::config::detail {

// TOML text of values, in the forms the writers use.
[[nodiscard]] std::string toml_string(std::string_view text);  // escaped basic string
[[nodiscard]] std::string toml_float(double value);            // shortest plain decimals, "1.0" for whole numbers
[[nodiscard]] std::string toml_string_array(const std::vector<std::string>& items);  // one line

class TomlEditor {
 public:
  // `text` should be a valid TOML document; a layout the lexer cannot follow
  // gives an error text.
  [[nodiscard]] static std::expected<TomlEditor, std::string> open(std::string text);

  // StandardTable: a [header] table or a table made of dotted keys.
  enum class TableState { StandardTable, NotATable, Missing };

  // What the entry at `path` (table names from the root) is.
  [[nodiscard]] TableState table_state(const std::vector<std::string>& path) const;

  // Adds an empty standard table `[path]` (before its first sub-table, else
  // at the end). Only for a Missing path.
  [[nodiscard]] std::expected<void, std::string> add_table(const std::vector<std::string>& path);

  // Sets `key` of the table at `path` to the TOML text `value`: an existing
  // key keeps its place and its line's comment; a new key goes after the
  // table's last key line (as a dotted key in a table of dotted keys).
  [[nodiscard]] std::expected<void, std::string> set(const std::vector<std::string>& path, std::string_view key,
                                                     std::string_view value);

  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  struct Statement {
    enum class Kind { Header, ArrayHeader, KeyValue };
    Kind kind;
    std::vector<std::string> header;  // table of this statement (for headers: their own path)
    std::vector<std::string> key;     // key path of a key/value line
    std::size_t value_begin = 0;
    std::size_t value_end = 0;
    std::size_t line_end = 0;  // just past the statement's line break (or the end of text)
  };

  explicit TomlEditor(std::string text) : text_(std::move(text)) {}
  [[nodiscard]] std::expected<void, std::string> relex();

  std::string text_;
  std::vector<Statement> statements_;
};

}  // namespace orvek::config::detail
