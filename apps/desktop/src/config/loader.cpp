// Configuration directories, environment name and the layered load.
// Tested by tests/config/loader_test.cpp.
#include "config/loader.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include <orvek/text/text.h>
#include "schema.h"
#include "text_util.h"
#include "tree.h"
#include "utils/env.h"
#include "utils/file_read.h"
#include "utils/runtime_paths.h"
#include "validator.h"

namespace fs = std::filesystem;

namespace orvek::config::loader {
namespace {

// Finds the configuration directories and builds an AppConfig from layers merged into one tree.
// load resolves both directories and the environment name, build_tree adds the files and then the
// environment variables in a fixed order, and the tree is read into a record that must pass
// validation before it is returned. A failure at any of these stages ends the load, except that a
// missing user directory has a substitute. Nothing is kept between calls.
bool dir_exists(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec) && !ec;
}

ConfigError not_a_directory(const std::string& given) {
  return ConfigError(fmt::format("ORVEK_CONFIG_DIR is not a directory: {}", given));
}

// With the error_code overload a path that cannot be examined gives false instead of throwing, so
// read_layer treats it like a missing file.
bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && !ec;
}

enum class FileNeed { Required, Optional };

// Reads one file layer from its base path (the path itself when it is a
// regular file, else with ".toml" added). Gives none for a skipped optional
// file.
std::expected<std::optional<detail::Value>, ConfigError> read_layer(const fs::path& base, FileNeed need) {
  fs::path file = base;
  if (!regular_file(file)) {
    file = base;
    // Appends to the name rather than replacing an extension: base "staging.eu" becomes
    // "staging.eu.toml", not "staging.toml".
    file += ".toml";
    if (!regular_file(file)) {
      if (need == FileNeed::Optional) return std::nullopt;
      return std::unexpected(ConfigError(fmt::format("configuration file \"{}\" not found", base.string())));
    }
  }
  auto bytes = utils::read_whole_file(file, utils::SizeLimit::bytes(kMaxConfigFileBytes), utils::Links::Follow);
  if (!bytes) {
    // An optional file that exists but cannot be read is skipped like an absent one, and so is one
    // that is not UTF-8.
    if (need == FileNeed::Optional) return std::nullopt;
    return std::unexpected(ConfigError(bytes.error().text()));
  }
  const std::string text = std::move(*bytes);
  if (!orvek::text::is_valid_utf8(text)) {
    if (need == FileNeed::Optional) return std::nullopt;
    return std::unexpected(ConfigError("stream did not contain valid UTF-8"));
  }
  auto parsed = detail::parse_toml(text, detail::file_origin(file));
  // Unlike the checks above, a parse failure ends the load for optional files too, so a syntax
  // error in user.toml is reported, not skipped.
  if (!parsed) return std::unexpected(std::move(parsed).error());
  return std::optional<detail::Value>(std::move(*parsed));
}

// Layers 1 to 5 merged into one folded tree.
std::expected<detail::Value, ConfigError> build_tree(const fs::path& dir, const fs::path& user_dir,
                                                     const std::string& environment) {
  detail::Value root = detail::Value::make_table();
  // Array order is merge order. With ORVEK_ENV=staging the bases are default, staging and user,
  // and only the first must exist.
  const std::pair<fs::path, FileNeed> files[] = {
      {dir / "default", FileNeed::Required},
      {dir / environment, FileNeed::Optional},
      {user_dir / "user", FileNeed::Optional},
  };
  for (const auto& [base, need] : files) {
    auto layer = read_layer(base, need);
    if (!layer) return std::unexpected(std::move(layer).error());
    // `layer` holds an expected around an optional: the first star reaches the optional, the
    // second the tree. A skipped file leaves `root` untouched.
    if (*layer) detail::merge_into(root, std::move(**layer));
  }
  detail::merge_into(root, detail::environment_layer());
  // Set after all layers, so app.environment names the environment that chose the file, not a
  // value from a layer.
  detail::set_path(root, {"app", "environment"}, detail::Value::make_text(environment));
  return root;
}

}  // namespace

std::expected<fs::path, ConfigError> config_dir() {
  if (auto given = utils::env_text("ORVEK_CONFIG_DIR")) {
    if (dir_exists(*given)) return fs::path(*given);
    // A directory named by the variable but not present is an error; the search does not fall
    // through to the later places.
    return std::unexpected(not_a_directory(*given));
  }
  // A stored directory that is gone is passed over, in contrast to the variable above.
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
  if (auto given = utils::env_text("ORVEK_USER_CONFIG_DIR")) return fs::path(*given);
  if (auto given = utils::env_text("ORVEK_CONFIG_DIR")) {
    if (dir_exists(*given)) return fs::path(*given);
    return std::unexpected(not_a_directory(*given));
  }
  // Returned without an existence check, which load tolerates because the user file is optional.
  if (auto paths = utils::runtime_paths()) return paths->user_config_dir;
  return utils::fallback_user_config_dir();
}

std::string resolve_environment() {
  if (auto env = utils::env_text("ORVEK_ENV")) return *env;
  if (auto env = utils::env_text("APP_ENV")) return *env;
  // With neither variable set a loaded record says "production", although a default-constructed
  // AppSection says "development".
  return "production";
}

std::expected<AppConfig, ConfigError> load() {
  auto dir = config_dir();
  if (!dir) return std::unexpected(std::move(dir).error());
  auto user_dir = user_config_dir();
  // Without a user directory the shipped one stands in, so the user layer is then looked for
  // beside default.toml.
  const fs::path user = user_dir ? *user_dir : *dir;
  const std::string environment = resolve_environment();

  auto tree = build_tree(*dir, user, environment);
  if (!tree) {
    return std::unexpected(
        std::move(tree).error().with_context(fmt::format("failed building config from {}", dir->string())));
  }
  auto config = detail::read_app_config(*tree);
  if (!config) {
    return std::unexpected(std::move(config).error().with_context("failed to deserialize application configuration"));
  }
  if (auto ok = validate(*config); !ok) {
    return std::unexpected(std::move(ok).error().with_context("configuration validation failed"));
  }
  config->app.environment = environment;
  return config;
}

}  // namespace orvek::config::loader
