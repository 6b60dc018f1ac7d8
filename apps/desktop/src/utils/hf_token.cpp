// The model hub token lookup. The token is only returned: it is never
// logged, shown or stored here. Tested by tests/utils/hf_token_test.cpp.
#include "utils/hf_token.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include <orvek/text/text.h>
#include "utils/env.h"
#include "utils/file_read.h"
#include "utils/runtime_paths.h"

namespace fs = std::filesystem;

namespace orvek::utils {
namespace {

// Looks for a token in a fixed order of places and returns the first one found. Two environment
// variables come first; only when both are unset or blank is the list of candidate files built and
// read one by one. A file that yields nothing simply passes the search on, so no error reaches the
// caller. This prefix is what a line without '=' must start with to count as a token.
constexpr std::string_view kUserTokenPrefix = "hf_";
// A token file holds a line or a few; a .env file a page of settings.
constexpr SizeLimit kMaxTokenFileBytes = SizeLimit::bytes(std::uint64_t{1} << 20);

// A blank value counts as absent, so the search goes on to the next source.
std::optional<std::string> from_env(const char* name) {
  auto value = env_text(name);
  if (!value) return std::nullopt;
  std::string token(orvek::text::trim(*value));
  if (token.empty()) return std::nullopt;
  return token;
}

// Removes whole runs at each end, whether or not they pair up.
std::string_view strip_all(std::string_view text, char quote) {
  while (!text.empty() && text.front() == quote) text.remove_prefix(1);
  while (!text.empty() && text.back() == quote) text.remove_suffix(1);
  return text;
}

// The first token a file holds, by the line rules; none for a missing,
// unreadable or non-UTF-8 file.
std::optional<std::string> from_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || ec) return std::nullopt;
  auto bytes = read_whole_file(path, kMaxTokenFileBytes, Links::Follow);
  if (!bytes || !orvek::text::is_valid_utf8(*bytes)) return std::nullopt;
  const std::string text = std::move(*bytes);

  // The views below point into this string, so a result is copied out before returning.
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // A last line without a newline leaves the rest empty, which ends the loop.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = orvek::text::trim(line);
    if (line.empty() || line.front() == '#') continue;
    const auto eq = line.find('=');
    if (eq != std::string_view::npos) {
      const auto key = orvek::text::trim(line.substr(0, eq));
      // A setting under another name is skipped, even if its value looks like a token.
      if (key != "HF_TOKEN" && key != "HUGGING_FACE_HUB_TOKEN") continue;
      auto value = orvek::text::trim(line.substr(eq + 1));
      // Double quotes go first, then single ones: "'abc'" becomes 'abc' and then abc.
      value = strip_all(strip_all(value, '"'), '\'');
      // An empty setting does not end the search; a later line may still supply the token.
      if (!value.empty()) return std::string(value);
      continue;
    }
    if (line.substr(0, kUserTokenPrefix.size()) == kUserTokenPrefix) return std::string(line);
  }
  return std::nullopt;
}

// The order is the precedence: the user configuration folder, then the home folder, then a
// development checkout. Without HOME or a checkout, those entries are left out.
std::vector<fs::path> token_files() {
  std::vector<fs::path> files;
  const fs::path user_dir = fallback_user_config_dir();
  files.push_back(user_dir / "hf_token");
  files.push_back(user_dir / "data" / "cache" / "huggingface" / "token");
  if (const char* home = std::getenv("HOME")) {
    files.push_back(fs::path(home) / ".cache/huggingface/token");
    files.push_back(fs::path(home) / ".huggingface/token");
  }
  if (auto root = dev_checkout_root()) {
    files.push_back(*root / ".env");
    files.push_back(*root / "apps/ai-engine/.env");
    files.push_back(*root / "apps/desktop/.env");
  }
  return files;
}

}  // namespace

std::optional<std::string> resolve_hf_token() {
  if (auto token = from_env("HF_TOKEN")) return token;
  if (auto token = from_env("HUGGING_FACE_HUB_TOKEN")) return token;
  for (const auto& file : token_files()) {
    if (auto token = from_file(file)) return token;
  }
  return std::nullopt;
}

}  // namespace orvek::utils
