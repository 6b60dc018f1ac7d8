// The models directory and the searches for weights files.
// Tested by tests/models/models_test.cpp.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <utility>

#include <orvek/protocol/protocol.h>

#include "models/models.h"

namespace zorvin::models {
namespace {

bool is_dir(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A FIFO, a device or a socket (links followed): opening or reading one may
// block or never end, so the searches pass such items over. A dangling link
// is not one; the checks that follow a search report it.
bool is_special(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// The extension as the lookups define it: after the last dot of the last
// component, unless that component's only dot is its first character.
std::string_view extension_of(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return std::string_view(name).substr(dot + 1);
}

// Lists one directory in the order the system returns; error items skipped.
template <typename Visit>
bool list_dir(const fs::path& dir, Visit visit) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  while (dirent* item = ::readdir(d)) {
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    if (!visit(name)) break;
  }
  ::closedir(d);
  return true;
}

// Depth-first search: every non-directory item of a directory is tested
// before its subdirectories; the subdirectory listed last is searched first.
// Directories are entered once each (by device and inode), so link cycles end.
template <typename Match>
std::optional<fs::path> walk(const fs::path& root, Match match) {
  std::vector<fs::path> stack{root};
  std::set<std::pair<dev_t, ino_t>> visited;
  while (!stack.empty()) {
    fs::path dir = std::move(stack.back());
    stack.pop_back();
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !visited.insert({st.st_dev, st.st_ino}).second) continue;
    std::optional<fs::path> found;
    list_dir(dir, [&](const std::string& name) {
      fs::path item = dir / name;
      if (is_dir(item)) {
        stack.push_back(std::move(item));
      } else if (match(name) && !is_special(item)) {
        found = std::move(item);
        return false;
      }
      return true;
    });
    if (found) return found;
  }
  return std::nullopt;
}

}  // namespace

std::string path_text(const fs::path& path) { return orvek::text::to_valid_utf8(path.native()); }

fs::path resolve_models_directory(const EnvLookup& env) {
  std::optional<std::string> configured = env("ORVEK_MODELS__DIRECTORY");
  if (!configured) configured = env("MODEL_PATH");
  std::vector<fs::path> candidates;
  if (configured) candidates.emplace_back(*configured);
  for (const char* rel : {"./data/models", "../../data/models", "../../../data/models"}) candidates.emplace_back(rel);

  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (is_dir(candidates[i])) {
      if (char* real = ::realpath(candidates[i].c_str(), nullptr)) {
        fs::path canonical(real);
        std::free(real);
        return canonical;
      }
      return candidates[i];
    }
    if (i == 0 && configured) return candidates[0];
  }
  return fs::path("./data/models");
}

std::optional<fs::path> resolve_entry_path(const std::string& path_text_in, const fs::path& models_dir) {
  // The system would cut the path at a NUL and look at another file.
  if (path_text_in.find('\0') != std::string::npos) return std::nullopt;
  std::size_t start = 0;
  while (start <= path_text_in.size()) {
    std::size_t end = path_text_in.find_first_of("/\\", start);
    if (end == std::string::npos) end = path_text_in.size();
    if (path_text_in.compare(start, end - start, "..") == 0 && end - start == 2) return std::nullopt;
    start = end + 1;
  }
  if (!path_text_in.empty() && path_text_in.front() == '/') return fs::path(path_text_in);
  // The base's last component ignores trailing separators ("/srv/models/"
  // ends in "models"); a bare "models" has the empty path as its parent.
  fs::path base = models_dir;
  std::string trimmed = base.native();
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  fs::path last = fs::path(trimmed);
  if (last.filename() == "models") base = last.parent_path();
  return base / path_text_in;
}

fs::path ocr_cache_dir(const fs::path& models_dir, const EnvLookup& env) {
  if (auto v = env("RAPIDOCR_MODEL_DIR")) {
    std::string_view trimmed = orvek::text::trim(*v);
    if (!trimmed.empty()) return fs::path(std::string(trimmed));
  }
  return models_dir / "ocr";
}

std::string ocr_state(const fs::path& models_dir, const EnvLookup& env) {
  fs::path dir = ocr_cache_dir(models_dir, env);
  return is_dir(dir) && dir_nonempty(dir) ? "AVAILABLE" : "NOT_FOUND";
}

bool dir_nonempty(const fs::path& path) {
  if (!is_dir(path)) return false;
  bool any = false;
  list_dir(path, [&](const std::string&) {
    any = true;
    return false;
  });
  return any;
}

std::optional<fs::path> walk_find_ext(const fs::path& root, std::string_view ext) {
  return walk(root, [&](const std::string& name) {
    auto e = extension_of(name);
    return e.size() == 4 && orvek::text::ascii_iequals(e, ext);
  });
}

std::optional<fs::path> gliner_onnx_file(const fs::path& dir) {
  fs::path direct = dir / "model.onnx";
  if (is_regular(direct)) return direct;
  return walk(dir, [](const std::string& name) { return name == "model.onnx"; });
}

std::optional<fs::path> slm_gguf_file(const fs::path& path) {
  if (is_regular(path) && orvek::text::ascii_iequals(extension_of(path.filename().native()), "gguf")) return path;
  if (!is_dir(path)) return std::nullopt;
  std::optional<fs::path> first_level;
  list_dir(path, [&](const std::string& name) {
    if (!orvek::text::ascii_iequals(extension_of(name), "gguf")) return true;
    fs::path item = path / name;
    if (is_special(item)) return true;
    first_level = std::move(item);
    return false;
  });
  if (first_level) return first_level;
  return walk_find_ext(path, "gguf");
}

std::optional<fs::path> walk_find_weights(const fs::path& dir) {
  static const std::string_view kWeights[] = {"pt", "bin", "pth", "onnx", "gguf", "safetensors"};
  return walk(dir, [](const std::string& name) {
    auto e = extension_of(name);
    for (auto w : kWeights)
      if (orvek::text::ascii_iequals(e, w)) return true;
    return false;
  });
}

}  // namespace zorvin::models
