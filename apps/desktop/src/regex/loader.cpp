// Rule files: layered load, limits and writers.
// Tested by tests/regex/loader_test.cpp.
#include "regex/loader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include <orvek/text/text.h>
#include "log.h"
#include "rule_yaml.h"

#include "utils/file_io.h"
#include "utils/file_read.h"

namespace orvek::regex::loader {
namespace fs = std::filesystem;
namespace {

using orvek::text::os_error_text;

// Loads the rule set from layered YAML files, checks rules against limits and writes the
// user-editable files back. load_rules_layered drives a load: built-in rules first, then custom
// rules that replace or extend them by id, then the disabled ids, which switch rules off. Only a
// missing rules directory or a failing built-in file ends a load with an error; trouble in the
// custom or disabled file is logged and that file is passed over. Both writers turn their data
// into YAML and hand it to write_atomically, which takes a lock per target file from a
// process-wide table.
bool metadata_readable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Reads a whole file as UTF-8 text, opened once (utils/file_read.h): a FIFO
// or a device fails at once, and no more than kMaxYamlBytes are read. The
// error is the system's text, "not a regular file" or the size and limit.
std::expected<std::string, std::string> read_text(const fs::path& path) {
  // Links::Follow lets a rule file be a symbolic link to a file elsewhere.
  auto data = utils::read_whole_file(path, utils::SizeLimit::bytes(kMaxYamlBytes), utils::Links::Follow);
  if (!data) return std::unexpected(data.error().text());
  if (!orvek::text::is_valid_utf8(*data)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*data);
}

// Tells an empty file or a bare "[]" from real content, so callers can answer with an empty list
// without running the parser. Expects text already trimmed; any other spelling, such as "[ ]",
// goes to the parser.
bool is_empty_list(std::string_view trimmed) { return trimmed.empty() || trimmed == "[]"; }

// Hands out one mutex per target path, created on first use and kept for the life of the process,
// so the returned reference stays valid. table_guard covers only the lookup; the caller locks the
// result itself, so writers of different files don't wait for each other. Normalising the path
// makes "a/./b.yaml" and "a/b.yaml" share one lock.
std::mutex& file_lock(const fs::path& path) {
  static std::mutex table_guard;
  static std::map<fs::path, std::unique_ptr<std::mutex>> table;
  const std::lock_guard guard(table_guard);
  auto& slot = table[path.lexically_normal()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// Writes `text` to dir/name whole: a reader finds the earlier file or the new
// one, never a part of either. The file keeps its permission bits, as an
// in-place write would.
std::expected<void, RegexError> write_atomically(const fs::path& dir, std::string_view name, const std::string& text) {
  std::error_code ec;
  // A directory that already exists is no error here; with the error_code form a failure comes
  // back in ec instead of as an exception.
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(RegexError::io(dir.string(), os_error_text(ec.value())));
  const fs::path target = dir / name;
  const std::lock_guard guard(file_lock(target));
  struct stat old {};
  // Read under the lock, so the mode belongs to the file this call replaces and not to one another
  // thread is about to swap in. A target that can't be read by stat, such as a new file, gets
  // 0644.
  const unsigned mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  if (auto ok = utils::replace_file(target, text, mode); !ok)
    return std::unexpected(RegexError::io(target.string(), os_error_text(ok.error())));
  return {};
}

}  // namespace

// An absolute setting is taken as it is. With the root "/opt/app", "./config/regex" becomes
// "/opt/app/./config/regex": the path is joined but not normalised.
fs::path resolve_rules_dir(std::string_view configured, const fs::path& application_root) {
  const fs::path p(configured);
  return p.is_absolute() ? p : application_root / p;
}

// The user's file stands in for the whole shared file; the two are never merged. Even an empty
// user file therefore hides the one in rules_dir.
fs::path overlay_file(const fs::path& user_dir, const fs::path& rules_dir, std::string_view file_name) {
  const fs::path user = user_dir / file_name;
  return metadata_readable(user) ? user : rules_dir / file_name;
}

std::expected<std::uint64_t, RegexError> file_byte_len(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(RegexError::io(path.string(), os_error_text(errno)));
  return static_cast<std::uint64_t>(st.st_size);
}

// Gives an empty list for a missing, blank or oversized file, and an error for one that can't be
// read or parsed. A file of exactly kMaxYamlBytes is still accepted.
std::expected<std::vector<RegexRule>, RegexError> load_rule_list(const fs::path& path) {
  if (!metadata_readable(path)) return std::vector<RegexRule>{};
  const auto size = file_byte_len(path);
  if (!size) return std::unexpected(size.error());
  if (*size > kMaxYamlBytes) {
    detail::log_event(
        spdlog::level::warn, "skipping oversized rules YAML",
        {{"path", path.string()}, {"bytes", std::to_string(*size)}, {"max", std::to_string(kMaxYamlBytes)}});
    return std::vector<RegexRule>{};
  }
  // The size was taken before the file is opened, so read_text applies the same limit again in
  // case the file has grown since.
  const auto text = read_text(path);
  if (!text) return std::unexpected(RegexError::io(path.string(), text.error()));
  const std::string_view trimmed = orvek::text::trim(*text);
  if (is_empty_list(trimmed)) return std::vector<RegexRule>{};
  auto rules = detail::parse_rule_list(trimmed);
  if (!rules) return std::unexpected(RegexError::yaml(path.string(), rules.error()));
  return std::move(*rules);
}

// Takes the same steps as load_rule_list but has no error result: each failure becomes a warning
// and an empty list, so a broken file disables nothing.
std::vector<std::string> load_disabled_ids(const fs::path& path) {
  if (!metadata_readable(path)) return {};
  const auto size = file_byte_len(path);
  if (!size) {
    detail::log_event(spdlog::level::warn, "skipping disabled.yaml",
                      {{"error", size.error().text()}, {"path", path.string()}});
    return {};
  }
  if (*size > kMaxYamlBytes) {
    detail::log_event(
        spdlog::level::warn, "skipping oversized disabled.yaml",
        {{"path", path.string()}, {"bytes", std::to_string(*size)}, {"max", std::to_string(kMaxYamlBytes)}});
    return {};
  }
  const auto text = read_text(path);
  if (!text) {
    detail::log_event(spdlog::level::warn, "skipping disabled.yaml",
                      {{"error", RegexError::io(path.string(), text.error()).text()}, {"path", path.string()}});
    return {};
  }
  const std::string_view trimmed = orvek::text::trim(*text);
  if (is_empty_list(trimmed)) return {};
  auto ids = detail::parse_disabled_ids(trimmed);
  if (!ids) {
    detail::log_event(spdlog::level::warn, "skipping disabled.yaml", {{"error", ids.error()}, {"path", path.string()}});
    return {};
  }
  return std::move(*ids);
}

std::expected<LayeredRules, RegexError> load_rules_layered(const fs::path& rules_dir, const fs::path& user_dir,
                                                           bool include_custom) {
  if (!metadata_readable(rules_dir)) return std::unexpected(RegexError::rules_dir_missing(rules_dir.string()));
  auto builtin = load_rule_list(rules_dir / kBuiltinFile);
  if (!builtin) return std::unexpected(builtin.error());
  LayeredRules out;
  out.rules = std::move(*builtin);
  // The two files are chosen separately, so a user may override one of them and still use the
  // shared copy of the other.
  const fs::path custom_path = overlay_file(user_dir, rules_dir, kCustomFile);
  const fs::path disabled_path = overlay_file(user_dir, rules_dir, kDisabledFile);
  if (include_custom) {
    auto custom = load_rule_list(custom_path);
    if (!custom) {
      detail::log_event(spdlog::level::warn, "skipping custom rules",
                        {{"error", custom.error().text()}, {"path", custom_path.string()}});
    } else {
      for (RegexRule& rule : *custom) {
        // A custom rule with a known id takes over that rule's place in the list; a new id goes to
        // the end. The search also covers custom rules added earlier in this loop, so of two
        // custom rules with the same id the later one wins.
        auto it = std::find_if(out.rules.begin(), out.rules.end(), [&](const RegexRule& r) { return r.id == rule.id; });
        if (it != out.rules.end())
          *it = std::move(rule);
        else
          out.rules.push_back(std::move(rule));
      }
    }
  }
  // Applied after the merge, so an id listed here also switches off a custom rule, even one that
  // says enabled. It is read when include_custom is false too. Ids that match no rule stay in
  // out.disabled.
  out.disabled = load_disabled_ids(disabled_path);
  for (RegexRule& rule : out.rules) {
    if (std::find(out.disabled.begin(), out.disabled.end(), rule.id) != out.disabled.end()) rule.enabled = false;
  }
  return out;
}

// Reports the first broken limit only. The id is checked first because the later messages quote
// it. Its length is measured after trimming, while the pattern's counts surrounding blanks as
// well.
std::expected<void, RegexError> validate_rule_shape(const RegexRule& rule) {
  const std::string_view id = orvek::text::trim(rule.id);
  if (id.empty()) return std::unexpected(RegexError::limit("id", "rule id must not be empty"));
  if (orvek::text::char_count(id) > kMaxIdChars) {
    return std::unexpected(RegexError::limit("id", fmt::format("rule id exceeds maximum length of {}", kMaxIdChars)));
  }
  if (orvek::text::trim(rule.pattern).empty()) {
    return std::unexpected(RegexError::invalid_pattern(rule.id, "pattern must not be empty"));
  }
  if (orvek::text::char_count(rule.pattern) > kMaxPatternChars) {
    return std::unexpected(RegexError::limit(
        "pattern", fmt::format("pattern for rule '{}' exceeds maximum length of {}", rule.id, kMaxPatternChars)));
  }
  if (orvek::text::char_count(rule.description) > kMaxDescriptionChars) {
    return std::unexpected(RegexError::limit(
        "description",
        fmt::format("description for rule '{}' exceeds maximum length of {}", rule.id, kMaxDescriptionChars)));
  }
  if (rule.priority < kMinPriority || rule.priority > kMaxPriority) {
    return std::unexpected(RegexError::limit("priority", fmt::format("priority for rule '{}' must be between {} and {}",
                                                                     rule.id, kMinPriority, kMaxPriority)));
  }
  // NaN compares false with both bounds and would pass the range test alone, hence the isfinite
  // test.
  if (!std::isfinite(rule.confidence) || rule.confidence < 0.0F || rule.confidence > 1.0F) {
    return std::unexpected(RegexError::limit(
        "confidence", fmt::format("confidence for rule '{}' must be a finite value between 0.0 and 1.0", rule.id)));
  }
  return {};
}

std::expected<void, RegexError> reject_oversized_yaml(std::string_view text) {
  if (text.size() > kMaxYamlBytes) {
    return std::unexpected(RegexError::limit(
        "yaml_size", fmt::format("YAML exceeds maximum size of {} bytes (got {})", kMaxYamlBytes, text.size())));
  }
  return {};
}

// Parses rules from memory with the same empty-list shortcut as load_rule_list. Size is not
// checked here; reject_oversized_yaml is the separate step for that.
std::expected<std::vector<RegexRule>, std::string> parse_rules_text(std::string_view text) {
  const std::string_view trimmed = orvek::text::trim(text);
  if (is_empty_list(trimmed)) return std::vector<RegexRule>{};
  return detail::parse_rule_list(trimmed);
}

std::expected<void, RegexError> write_custom_rules(const fs::path& dir, const std::vector<RegexRule>& rules) {
  // The YAML is built in full before the disk is touched, so a failure here leaves the existing
  // file as it was.
  auto text = detail::emit_rules_yaml(rules);
  if (!text) return std::unexpected(RegexError::yaml((dir / kCustomFile).string(), text.error()));
  return write_atomically(dir, kCustomFile, *text);
}

std::expected<void, RegexError> write_disabled_ids(const fs::path& dir, const std::vector<std::string>& ids) {
  auto text = detail::emit_ids_yaml(ids);
  if (!text) return std::unexpected(RegexError::yaml((dir / kDisabledFile).string(), text.error()));
  return write_atomically(dir, kDisabledFile, *text);
}

}  // namespace orvek::regex::loader
