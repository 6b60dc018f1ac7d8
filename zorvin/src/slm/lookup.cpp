// Finding the language model's GGUF file. Tested by tests/slm/lookup_test.cpp.
//
// resolve_gguf_path:
//   1. a configured path is the candidate; otherwise $MODEL_PATH (or, when it
//      is unset, $ORVEK_MODELS__DIRECTORY) joined with "slm"; neither set: none;
//   2. an absolute candidate: what gguf_under finds there;
//   3. a relative one is joined to the working directory; if nothing is found
//      there, the working directory and up to 5 ancestors are tested for
//      "data/models/slm", and the first that has one gives the result.
#include <system_error>

#include <orvek/text/text.h>
#include "config.h"
#include "slm/runtime.h"

namespace zorvin::slm {
namespace fs = std::filesystem;

namespace {

bool has_gguf_extension(const fs::path& p) {
  const std::string name = p.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = name.substr(dot + 1);
  if (ext.size() != 4 || !orvek::text::is_valid_utf8(ext)) return false;
  static constexpr char kExt[] = "gguf";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kExt[i]) return false;
  }
  return true;
}

std::optional<fs::path> search_upwards(const fs::path& joined) {
  std::error_code ec;
  fs::path dir = fs::current_path(ec);
  if (ec) return gguf_under(joined);
  for (int level = 0; level < 6; ++level) {
    const fs::path candidate = dir / "data" / "models" / "slm";
    if (fs::is_directory(candidate, ec)) return gguf_under(candidate);
    if (!dir.has_relative_path()) break;  // the file-system root
    dir = dir.parent_path();
  }
  return gguf_under(joined);
}

}  // namespace

std::optional<fs::path> gguf_under(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (fs::is_regular_file(st)) {
    if (has_gguf_extension(path)) return path;
    return std::nullopt;
  }
  if (!fs::is_directory(st)) return std::nullopt;
  const fs::path preferred = path / kPreferredGguf;
  if (fs::is_regular_file(preferred, ec)) return preferred;
  fs::directory_iterator it(path, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!has_gguf_extension(it->path())) continue;
    // A FIFO or a device would block the load or never end it.
    std::error_code item_ec;
    const fs::file_status item = fs::status(it->path(), item_ec);
    if (!fs::exists(item) || fs::is_regular_file(item) || fs::is_directory(item)) return it->path();
  }
  return std::nullopt;
}

std::optional<fs::path> resolve_gguf_path(const std::string& configured) {
  fs::path candidate;
  if (!configured.empty()) {
    candidate = configured;
  } else {
    std::optional<std::string> dir = process_env("MODEL_PATH");
    if (!dir) dir = process_env("ORVEK_MODELS__DIRECTORY");
    if (!dir) return std::nullopt;
    candidate = fs::path(*dir) / "slm";
  }
  if (candidate.is_absolute()) return gguf_under(candidate);

  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return std::nullopt;
  const fs::path joined = cwd / candidate;
  if (auto found = gguf_under(joined)) return found;
  return search_upwards(joined);
}

}  // namespace zorvin::slm
