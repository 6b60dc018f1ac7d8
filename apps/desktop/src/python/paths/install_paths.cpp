// The provisioning directories under the data root and the engine tests.
// Tested by tests/install/install_paths_test.cpp.
#include "python/install.h"

#include <system_error>

#include "utils/runtime_paths.h"

namespace fs = std::filesystem;

namespace orvek::python {
namespace {

// Builds the engine, model and cache paths under the data root, and judges a directory by the
// marker files in it, through error-code calls that turn a failed lookup into false instead of an
// exception.
bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && !ec;
}

}  // namespace

fs::path installed_engine_dir() { return utils::data_root() / "ai-engine"; }
fs::path models_data_dir() { return utils::data_root() / "data" / "models"; }
fs::path cache_data_dir() { return utils::data_root() / "data" / "cache"; }

bool engine_is_installed(const fs::path& dir) {
  return is_regular(dir / "main.py") || is_regular(dir / "pyproject.toml");
}

bool looks_like_engine_root(const fs::path& dir) { return engine_is_installed(dir); }

bool engine_is_packaged_install(const fs::path& dir) {
  if (is_regular(dir / fs::path(std::string(kPackagedInstallMarker)))) return true;
  const fs::path installed = installed_engine_dir();
  // A successful fs::canonical call clears its error code, so with one shared code the second call
  // could hide that the first had failed.
  std::error_code ec_a;
  std::error_code ec_b;
  const fs::path a = fs::canonical(dir, ec_a);
  const fs::path b = fs::canonical(installed, ec_b);
  if (!ec_a && !ec_b) return a == b;
  return dir == installed;
}

}  // namespace orvek::python
