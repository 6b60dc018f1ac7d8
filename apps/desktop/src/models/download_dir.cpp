// Where the models directory is. Tested by tests/models/models_dir_test.cpp.
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "models/download.h"
#include "orvek/protocol/protocol.h"
#include "python/install.h"
#include "utils/runtime_paths.h"

namespace fs = std::filesystem;

namespace orvek::models {
namespace {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  // A value that is not valid UTF-8 is treated as unset, so the next source in the order gets its
  // chance.
  if (v == nullptr || !orvek::text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// One of the three is enough. The error_code overloads turn an unreadable folder into "no" instead
// of an exception.
bool holds_models(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_regular_file(dir / "registry.json", ec)) return true;
  if (fs::is_directory(dir / "ocr", ec)) return true;
  return fs::is_directory(dir / "gliner", ec);
}

}  // namespace

fs::path resolve_models_directory(const config::AppConfig& config) {
  std::optional<std::string> value = env_text("ORVEK_MODELS__DIRECTORY");
  if (!value) value = env_text("MODEL_PATH");
  if (value) {
    const std::string_view trimmed = orvek::text::trim(*value);
    if (!trimmed.empty()) return fs::path(std::string(trimmed));
  }

  const std::string& configured = config.models.directory;
  if (!configured.empty() && configured.front() == '/') return fs::path(configured);

  // An empty setting makes the application root itself the candidate.
  fs::path candidate = utils::application_root() / configured;
  if (holds_models(candidate)) return candidate;

  const fs::path data_dir = python::models_data_dir();
  std::error_code ec;
  if (fs::exists(data_dir, ec) && holds_models(data_dir)) return data_dir;
  // The candidate may not exist at this point; ensure_models_host() creates whatever directory it
  // is given here.
  return candidate;
}

}  // namespace orvek::models
