// Configuration bridge. Tested by tests/regex/engine_test.cpp.
#include "regex/config_bridge.h"

#include "config/loader.h"
#include "utils/runtime_paths.h"

namespace orvek::regex {

// Copies the detection section field by field, and engine_at_startup passes the result on together
// with the runtime paths.
RegexSettings settings_from_config(const config::RegexDetectionConfig& section) {
  // The values go by position, so their order must follow RegexSettings; two swapped flags of one
  // type would still compile.
  return RegexSettings{section.enabled, section.case_sensitive, section.allow_overlapping, section.custom_rules,
                       section.rules_dir};
}

RegexPaths paths_from_runtime() {
  RegexPaths paths;
  paths.application_root = utils::application_root();
  // When the loader returns no directory, the field keeps its default value and the engine is
  // still started.
  if (auto dir = config::loader::user_config_dir()) paths.user_config_dir = *dir;
  if (auto dir = config::loader::config_dir()) paths.config_dir = *dir;
  return paths;
}

RegexEngine engine_at_startup(const config::RegexDetectionConfig& section) {
  return RegexEngine::at_startup(settings_from_config(section), paths_from_runtime());
}

}  // namespace orvek::regex
