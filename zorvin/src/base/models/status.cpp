// "models_status" and "models_ensure": what lies on disk for each registry
// entry, and the thorough check (presence, size, SHA-256) of named models.
// Tested by tests/models/models_test.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <orvek/protocol/protocol.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "models/models.h"
#include "util/files.h"

namespace zorvin::models {
namespace {

bool blank(const std::string& s) { return orvek::text::trim(s).empty(); }

// Uses resolve_entry_path as a probe. Its refusal depends on the path text alone, not on the base,
// so "/" serves as well as the real directory. A NUL byte is refused there too and therefore also
// gives true.
bool has_dotdot_piece(const std::string& path) { return !resolve_entry_path(path, fs::path("/")); }

// Name or type is enough, so an entry can fit both this test and the next one, such as the name
// "slm" with the type "ner". Both callers test for a span model first, and that order decides
// which search runs.
bool is_span_model(const RegistryEntry& e) { return e.name == "gliner" || e.type == "ner"; }
bool is_language_model(const RegistryEntry& e) { return e.name == "slm" || e.type == "slm"; }

// Only the last component is shown in mismatch messages. The JSON writer throws on invalid UTF-8
// by default, so a name that is not valid is replaced by a fixed word.
std::string file_label(const fs::path& file) {
  std::string name = file.filename().native();
  return orvek::text::is_valid_utf8(name) ? name : "file";
}

// Folds the names a request gives. Registry names are compared as written, so an entry is found by
// models_ensure only if its name is already in this lower-case form.
std::string lower_unicode(const std::string& s) {
  std::string out;
  // The root locale: the same mapping whatever the user's language.
  icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// Reports what can be seen without opening a weights file: no size or digest is compared here,
// which keeps the status call cheap even for large models. That work belongs to
// verify_local_entry.
Json status_row(const RegistryEntry& entry, const fs::path& models_dir) {
  Json row = {{"name", entry.name}, {"version", entry.version}, {"type", entry.type}, {"path", entry.path}};
  std::vector<std::string> problems;
  if (blank(entry.name)) problems.emplace_back("name is empty");
  if (blank(entry.version)) problems.emplace_back("version is empty");
  if (blank(entry.type)) problems.emplace_back("type is empty");
  if (blank(entry.path)) problems.emplace_back("path is empty");
  if (has_dotdot_piece(entry.path)) problems.emplace_back("path must not contain '..'");
  // All problems are gathered before returning, so one row can name several. Such a row has
  // neither "resolved_path" nor "detail".
  if (!problems.empty()) {
    row["state"] = "INVALID";
    row["problems"] = problems;
    return row;
  }
  // The dereference relies on the check above: a path that resolve_entry_path refuses has already
  // returned as INVALID.
  fs::path resolved = *resolve_entry_path(entry.path, models_dir);
  row["resolved_path"] = path_text(resolved);
  struct stat st {};
  auto set = [&](const char* state, const char* detail) {
    row["state"] = state;
    row["detail"] = detail;
  };
  if (::stat(resolved.c_str(), &st) != 0) {
    set("NOT_FOUND", "directory missing");
  } else if (!S_ISDIR(st.st_mode)) {
    set("NOT_FOUND", "empty directory");
  } else {
    // A span model needs a file named exactly model.onnx and a language model a .gguf file; any
    // other entry is satisfied by any of the extensions walk_find_weights knows.
    std::optional<fs::path> weights = is_span_model(entry)       ? gliner_onnx_file(resolved)
                                      : is_language_model(entry) ? slm_gguf_file(resolved)
                                                                 : walk_find_weights(resolved);
    if (weights)
      set("AVAILABLE", "weights present (not loaded)");
    else if (dir_nonempty(resolved))
      set("NOT_FOUND", "directory exists but no model weights found");
    else
      set("NOT_FOUND", "empty directory");
  }
  return row;
}

// Streams the file through SHA-256 in reads of at most 1 MiB.
std::expected<std::string, std::string> sha256_file(const fs::path& file, const std::string& shown) {
  // `opened` owns the descriptor and closes it on every return; `fd` below is only borrowed and
  // must not be closed by hand.
  auto opened = files::open_regular(file);
  if (!opened) return std::unexpected(fmt::format("open {}: {}", shown, opened.error().text));
  const int fd = opened->get();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<unsigned char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A signal can interrupt a read before any data arrives; that is no failure, so the same
      // read is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("read {}: {}", shown, orvek::text::os_error_text(errno)));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  std::string hex;
  // Two digits per byte with a leading zero, so 0x0a becomes "0a" and the 32 bytes give 64
  // characters. The lower case matters, since the caller compares the result as text.
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

bool is_hex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

// Checks run from cheap to costly: path, presence, weights file, size, then the digest, which
// reads the whole file. The first failure decides the state and detail, so a wrong size is
// reported without any hashing.
Json verify_local_entry(const RegistryEntry& entry, const fs::path& models_dir, const DigestPins& pins) {
  auto result = [&](const char* state, const std::string& detail, const std::optional<fs::path>& path) {
    Json r = {{"name", entry.name}, {"state", state}, {"detail", detail}};
    if (path) r["path"] = path_text(*path);
    return r;
  };
  auto resolved = resolve_entry_path(entry.path, models_dir);
  if (!resolved) return result("NOT_FOUND", "invalid path", std::nullopt);
  struct stat st {};
  // Existence is enough at this point. A path naming a .gguf file itself goes on, and
  // slm_gguf_file returns it unchanged.
  if (::stat(resolved->c_str(), &st) != 0) return result("NOT_FOUND", "directory missing", *resolved);

  // Only these two kinds have a search here; for an entry of another type `weights` stays empty
  // and the answer is NOT_FOUND.
  std::optional<fs::path> weights;
  if (is_span_model(entry))
    weights = gliner_onnx_file(*resolved);
  else if (is_language_model(entry))
    weights = slm_gguf_file(*resolved);
  if (!weights) return result("NOT_FOUND", "directory exists but no model weights found", *resolved);
  const std::string shown = path_text(*weights);

  // A size of 0 in the registry counts as not given. Any span model without a size, whatever its
  // name, is then held to the built-in gliner size; a language model without one skips this check.
  std::optional<std::uint64_t> expected_size;
  if (entry.size_bytes && *entry.size_bytes != 0)
    expected_size = entry.size_bytes;
  else if (is_span_model(entry))
    expected_size = builtin_entry("gliner")->size_bytes;
  if (expected_size) {
    // A file that cannot be examined (a dangling link) is no regular file.
    struct stat ws {};
    if (::stat(weights->c_str(), &ws) != 0 || !S_ISREG(ws.st_mode))
      return result("INVALID", fmt::format("missing file for size check: {}", shown), *weights);
    auto actual = static_cast<std::uint64_t>(ws.st_size);
    if (actual != *expected_size)
      return result(
          "INVALID",
          fmt::format("size mismatch for {}: expected {}, got {}", file_label(*weights), *expected_size, actual),
          *weights);
  }

  // The entry's own digest goes before the pin, which is asked for only when the entry has no
  // sha256 at all. Both are lower-cased to match the output of sha256_file.
  std::optional<std::string> expected_digest;
  bool pinned_fallback = false;
  if (entry.sha256) {
    std::string trimmed(orvek::text::trim(*entry.sha256));
    if (!trimmed.empty()) expected_digest = orvek::text::ascii_lower(trimmed);
  } else if (auto pin = pins(entry.name)) {
    expected_digest = orvek::text::ascii_lower(*pin);
    // Remembers the source, so that an empty pin is reported as a missing pin and not as malformed
    // hex.
    pinned_fallback = true;
  }
  if (expected_digest) {
    // A built-in entry whose digest is not pinned cannot vouch for the file.
    if (pinned_fallback && expected_digest->empty())
      return result("INVALID", fmt::format("no pinned sha256 digest for {}", entry.name), *weights);
    // Tested before the file is read, so a malformed digest does not cost a full hash.
    if (!is_hex64(*expected_digest))
      return result("INVALID", fmt::format("sha256 digest is not valid hex for {}", shown), *weights);
    struct stat ws {};
    // Examined again because the size block, with its own test, is skipped when no size is
    // expected.
    if (::stat(weights->c_str(), &ws) != 0 || !S_ISREG(ws.st_mode))
      return result("INVALID", fmt::format("missing file for sha256 check: {}", shown), *weights);
    auto actual = sha256_file(*weights, shown);
    if (!actual) return result("INVALID", actual.error(), *weights);
    if (*actual != *expected_digest)
      return result(
          "INVALID",
          fmt::format("sha256 mismatch for {}: expected {}, got {}", file_label(*weights), *expected_digest, *actual),
          *weights);
  }
  // Success gives the folder that holds the weights, while a failed size or digest check gives the
  // file: /m/gliner for /m/gliner/model.onnx.
  return result("AVAILABLE", "already present", weights->parent_path());
}

HandlerResult models_status() {
  fs::path dir = resolve_models_directory();
  Json rows = Json::array();
  // The OCR row comes first and does not depend on the registry, so the list is never empty.
  rows.push_back(Json{{"name", "ocr"},
                      {"version", "rapidocr"},
                      {"type", "ocr"},
                      {"path", "ocr"},
                      {"state", ocr_state(dir)},
                      {"detail", "RapidOCR ONNX language packs"}});
  // Built-in entries are not added here; only what the registry lists gets a row.
  for (const auto& entry : load_registry(dir)) rows.push_back(status_row(entry, dir));
  return Json{{"models", std::move(rows)}, {"models_directory", path_text(dir)}};
}

// Checks the named models and downloads nothing. A badly formed "names" fails the whole request
// before any model is checked, whereas a model that is absent or invalid only sets the state in
// its own row.
HandlerResult models_ensure(const Json& payload) {
  fs::path dir = resolve_models_directory();
  std::vector<std::string> names;
  const Json* requested = nullptr;
  if (payload.is_object())
    if (auto it = payload.find("names"); it != payload.end() && !it->is_null()) requested = &*it;
  if (requested) {
    if (!requested->is_array()) return handler_error("INVALID_REQUEST", "names must be an array of strings");
    for (const Json& n : *requested) {
      if (!n.is_string()) return handler_error("INVALID_REQUEST", "names must be an array of strings");
      names.push_back(lower_unicode(n.get<std::string>()));
    }
  }
  // Reached with no names for a null payload, a missing or null "names" and an empty array alike.
  // The "slm" model is not among the defaults and has to be asked for by name.
  if (names.empty()) names = {"ocr", "gliner"};

  std::vector<RegistryEntry> registry = load_registry(dir);
  Json results = Json::array();
  // Rows follow the order of the request, and a name given twice is checked twice.
  for (const auto& name : names) {
    // Handled before the lookup, so a registry entry called "ocr" has no effect here.
    if (name == "ocr") {
      bool available = ocr_state(dir) == "AVAILABLE";
      results.push_back(
          Json{{"name", name},
               {"state", available ? "AVAILABLE" : "NOT_FOUND"},
               {"detail", available ? "already present" : "OCR packs missing (download via host/Python ensure_models)"},
               {"path", path_text(ocr_cache_dir(dir))}});
      continue;
    }
    std::optional<RegistryEntry> entry;
    // The first entry with the name wins. It replaces the built-in one as a whole; single fields
    // are not merged.
    for (const auto& e : registry)
      if (e.name == name) {
        entry = e;
        break;
      }
    if (!entry) entry = builtin_entry(name);
    if (!entry) {
      // An unknown name gets its own row and the loop goes on, so the other models are still
      // checked.
      results.push_back(Json{{"name", name}, {"state", "FAILED"}, {"detail", "unknown model name"}});
      continue;
    }
    Json checked = verify_local_entry(*entry, dir);
    checked["name"] = name;
    results.push_back(std::move(checked));
  }
  return Json{{"models", std::move(results)}, {"models_directory", path_text(dir)}};
}

}  // namespace zorvin::models
