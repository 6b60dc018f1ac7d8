// A check of TOML text before it is parsed: how deep its tables nest.
//
//   if (auto fault = orvek::tomlcheck::too_deep(text)) {
//     // treat the file as unparsable: fault->line, fault->column, fault->description
//   }
//
// The TOML parser and the code that walks its tables recurse once per level,
// so a dotted key or a table header of tens of thousands of parts overflows
// the stack. Nesting is counted as the parser will build it: the parts of the
// current table header, plus the parts of each key and one level for each
// inline table or array that the value opens. Strings and comments are
// skipped; the text need not be valid TOML (the parser judges that).
// Tested by packages/tomlcheck/tests.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvek::tomlcheck {

// No real configuration file nests beyond a handful of levels.
inline constexpr std::size_t kMaxNesting = 128;

struct Fault {
  std::size_t line;    // 1-based
  std::size_t column;  // 1-based, in bytes
  std::string description;
};

// The first place where tables nest deeper than `limit`, or nullopt.
[[nodiscard]] std::optional<Fault> too_deep(std::string_view text, std::size_t limit = kMaxNesting);

}  // namespace orvek::tomlcheck
