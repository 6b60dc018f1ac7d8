// The recognition language resolution. (The sections' JSON views are
// written from their field tables, in schema_engines.cpp and
// schema_sections.cpp.) Tested by tests/config/schema_test.cpp.
#include <string>
#include <vector>

#include <orvek/text/text.h>
#include "config/app_config.h"

namespace orvek::config {

std::vector<std::string> OcrConfig::resolved_languages() const {
  if (!languages.empty()) return languages;
  const std::string_view source = language ? std::string_view(*language) : std::string_view("ar,en");
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= source.size()) {
    std::size_t comma = source.find(',', start);
    if (comma == std::string_view::npos) comma = source.size();
    const auto piece = orvek::text::trim(source.substr(start, comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = comma + 1;
  }
  return out;
}

}  // namespace orvek::config
