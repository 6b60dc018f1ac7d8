// The configuration validator. Tested by tests/config/validator_test.cpp.
#include "validator.h"

#include <algorithm>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "checks.h"
#include "utils/runtime_paths.h"

namespace fs = std::filesystem;

namespace orvek::config {
namespace {

using Check = std::expected<void, ConfigError>;

Check fail(std::string message) { return std::unexpected(ConfigError(std::move(message))); }

// Compares whole components, so "models/../x" matches while "a..b" and "..cache" do not.
bool has_parent_component(const fs::path& path) {
  return std::any_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
}

// Component-wise prefix test.
bool starts_with(const fs::path& path, const fs::path& root) {
  // With root "/data/app", the path "/data/app2/x" fails at "app2" against "app", where a plain
  // text prefix test would accept it. A path equal to the root passes.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Purely textual: nothing is resolved on disk. Empty text and absolute paths, even with "..", give
// false and so pass validate().
bool relative_with_parent(const std::string& text) {
  if (text.empty()) return false;
  const fs::path path(text);
  return !path.is_absolute() && has_parent_component(path);
}

}  // namespace

std::expected<void, ConfigError> validate_relative_path(std::string_view key, std::string_view value,
                                                        const fs::path& data_root) {
  if (value.empty()) return fail(fmt::format("{} must not be empty", key));
  const fs::path given{std::string(value)};
  if (!has_parent_component(given)) return {};
  const fs::path candidate = given.is_absolute() ? given : data_root / given;
  std::error_code ec;
  // Canonical form resolves symbolic links, so both sides must be in it before their components
  // can be compared.
  fs::path root = fs::canonical(data_root, ec);
  if (ec) root = data_root;
  ec.clear();
  // canonical() needs an existing target, so a ".." path to a missing directory is refused here,
  // even if it would land under the root.
  const fs::path resolved = fs::canonical(candidate, ec);
  if (ec) return fail(fmt::format("{} must not contain '..' path segments: {}", key, value));
  if (starts_with(resolved, root)) return {};
  return fail(fmt::format("{} escapes the application root: {}", key, value));
}

// Stops at the first failure: the rule table, then the five directories in array order, then the
// two desktop paths. Reordering changes which message a config with several faults gives.
std::expected<void, ConfigError> validate(const AppConfig& config) {
  if (auto failure = detail::first_loaded_failure(config)) return fail(std::string(*failure));

  const fs::path root = utils::data_root();
  // Holds pointers into `config`, so no strings are copied; they are used within this call.
  const std::pair<std::string_view, const std::string*> dirs[] = {
      {"logging.directory", &config.logging.directory},   {"models.directory", &config.models.directory},
      {"models.gliner.path", &config.models.gliner.path}, {"models.slm.path", &config.models.slm.path},
      {"regex.rules_dir", &config.regex.rules_dir},
  };
  for (const auto& [key, value] : dirs) {
    if (auto ok = validate_relative_path(key, *value, root); !ok) return ok;
  }
  if (relative_with_parent(config.desktop.python_path)) {
    return fail("desktop.python_path must not contain '..' when relative");
  }
  if (relative_with_parent(config.desktop.ai_engine_dir)) {
    return fail("desktop.ai_engine_dir must not contain '..' when relative");
  }
  return {};
}

}  // namespace orvek::config
