// Process environment as text. Tested through tests/config/loader_test.cpp.
#include "utils/env.h"

#include <unistd.h>  // environ
#include <cstdlib>
#include <cstring>

#include <orvek/text/text.h>

namespace orvek::utils {

// Copies environment variables out as owned strings, one by name or the whole block; a value that
// is not valid UTF-8 makes the single lookup answer as if unset and the listing drop that entry,
// while an empty value still counts as set.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  if (!orvek::text::is_valid_utf8(text)) return std::nullopt;
  return std::string(text);
}

std::vector<std::pair<std::string, std::string>> env_entries() {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view item(*entry);
    // Only the first '=' splits: "A=b=c" gives name "A" and value "b=c".
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    auto name = item.substr(0, eq);
    auto value = item.substr(eq + 1);
    if (!orvek::text::is_valid_utf8(name) || !orvek::text::is_valid_utf8(value)) continue;
    out.emplace_back(std::string(name), std::string(value));
  }
  return out;
}

}  // namespace orvek::utils
