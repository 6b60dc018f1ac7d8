// Configuration directories, environment name and the layered load.
// Tested by tests/config/loader_test.cpp.
#include "config/loader.h"

#include <system_error>

#include <fmt/format.h>

#include "config/env.h"
#include "config/runtime_paths.h"

namespace fs = std::filesystem;

namespace orvek::config::loader {
namespace {

bool dir_exists(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec) && !ec;
}

ConfigError not_a_directory(const std::string& given) {
  return ConfigError(fmt::format("ORVEK_CONFIG_DIR is not a directory: {}", given));
}

}  // namespace

std::expected<fs::path, ConfigError> config_dir() {
  if (auto given = detail::env_text("ORVEK_CONFIG_DIR")) {
    if (dir_exists(*given)) return fs::path(*given);
    return std::unexpected(not_a_directory(*given));
  }
  if (auto paths = utils::runtime_paths(); paths && paths->config_dir && dir_exists(*paths->config_dir)) {
    return *paths->config_dir;
  }
  if (auto bundled = utils::bundled_config_from_exe()) return *bundled;
  if (auto root = utils::dev_checkout_root(); root && dir_exists(*root / "config")) {
    return *root / "config";
  }
  return std::unexpected(ConfigError("could not locate config/ directory (set ORVEK_CONFIG_DIR)"));
}

std::expected<fs::path, ConfigError> user_config_dir() {
  if (auto given = detail::env_text("ORVEK_USER_CONFIG_DIR")) return fs::path(*given);
  if (auto given = detail::env_text("ORVEK_CONFIG_DIR")) {
    if (dir_exists(*given)) return fs::path(*given);
    return std::unexpected(not_a_directory(*given));
  }
  if (auto paths = utils::runtime_paths()) return paths->user_config_dir;
  return utils::fallback_user_config_dir();
}

std::string resolve_environment() {
  if (auto env = detail::env_text("ORVEK_ENV")) return *env;
  if (auto env = detail::env_text("APP_ENV")) return *env;
  return "production";
}

std::expected<AppConfig, ConfigError> load() {
  auto dir = config_dir();
  if (!dir) return std::unexpected(std::move(dir).error());
  return std::unexpected(ConfigError("configuration reader not built yet"));
}

}  // namespace orvek::config::loader
