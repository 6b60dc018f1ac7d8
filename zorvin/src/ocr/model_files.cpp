// The recognition model folder and the model file search; see service.h.
#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <utility>

#include <orvek/text/text.h>
#include "ocr/service.h"

namespace zorvin::ocr {

std::filesystem::path model_directory(const EnvLookup& env) {
  if (auto dir = env("RAPIDOCR_MODEL_DIR")) {
    std::string trimmed(orvek::text::trim(*dir));
    if (!trimmed.empty()) return trimmed;
  }
  if (auto dir = env("ORVEK_MODELS__DIRECTORY")) return std::filesystem::path(*dir) / "ocr";
  if (auto dir = env("MODEL_PATH")) return std::filesystem::path(*dir) / "ocr";
  for (const char* candidate : {"./data/models/ocr", "../../data/models/ocr", "../../../data/models/ocr"}) {
    std::error_code ec;
    if (std::filesystem::is_directory(candidate, ec)) return candidate;
  }
  return "./data/models/ocr";
}

std::optional<std::filesystem::path> find_model(const std::filesystem::path& directory,
                                                const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::filesystem::path candidate = directory / name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
  }
  std::set<std::pair<dev_t, ino_t>> visited;
  std::vector<std::filesystem::path> stack{directory};
  {
    struct stat st {};
    if (::stat(directory.c_str(), &st) == 0) visited.insert({st.st_dev, st.st_ino});
  }
  while (!stack.empty()) {
    const std::filesystem::path dir = std::move(stack.back());
    stack.pop_back();
    DIR* handle = ::opendir(dir.c_str());
    if (handle == nullptr) continue;
    struct Closer {
      DIR* d;
      ~Closer() { ::closedir(d); }
    } closer{handle};
    while (const dirent* entry = ::readdir(handle)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::filesystem::path path = dir / name;
      // Links are followed; a dangling one is no directory, so it can still
      // match by name below (the load reports it). A FIFO or a device would
      // block the load or never end it, so it never matches.
      struct stat st {};
      const bool examined = ::stat(path.c_str(), &st) == 0;
      if (examined && S_ISDIR(st.st_mode)) {
        if (visited.insert({st.st_dev, st.st_ino}).second) stack.push_back(path);
        continue;
      }
      if (!orvek::text::is_valid_utf8(name) || (examined && !S_ISREG(st.st_mode))) continue;
      for (const std::string& wanted : names) {
        if (name == wanted) return path;
      }
    }
  }
  return std::nullopt;
}

}  // namespace zorvin::ocr
