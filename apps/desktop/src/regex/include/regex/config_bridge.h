// The rule engine's view of the application configuration: the `[regex]`
// section and the runtime directories, as the configuration code provides
// them, and the start-up construction of the one engine.
// Tested by tests/regex/engine_test.cpp.
#pragma once

#include "config/app_config.h"
#include "regex/engine.h"
#include "regex/settings.h"

namespace orvek::regex {

[[nodiscard]] RegexSettings settings_from_config(const config::RegexDetectionConfig& section);
// application_root(), user_config_dir() and config_dir() of the configuration code.
[[nodiscard]] RegexPaths paths_from_runtime();
// RegexEngine::at_startup with the loaded section and the runtime directories.
[[nodiscard]] RegexEngine engine_at_startup(const config::RegexDetectionConfig& section);

}  // namespace orvek::regex
