// Small helpers of the provisioning code.
#include "models/util.h"

#include <system_error>

#include "orvek/protocol/protocol.h"
#include "utils/file_read.h"

namespace fs = std::filesystem;

namespace orvek::models::detail {

// Wraps file and text helpers so that failures come back as values. Text files are read up to
// kMaxStateFileBytes, following links, and refused when not valid UTF-8.
std::expected<std::string, Error> read_text_file(const fs::path& path) {
  auto bytes = utils::read_whole_file(path, utils::SizeLimit::bytes(kMaxStateFileBytes), utils::Links::Follow);
  if (!bytes) return std::unexpected(Error(bytes.error().text()));
  if (!orvek::text::is_valid_utf8(*bytes)) return std::unexpected(Error("stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && !ec;
}

std::expected<void, Error> create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // An existing folder is no error, so ec is tested and not the return value, which is false in
  // that case.
  if (ec) return std::unexpected(os_failure(ec));
  return {};
}

// Accepts a single path component only: "a.onnx" passes, "a/b" and ".." do not.
bool is_plain_file_name(std::string_view text) {
  if (text.empty() || text == "." || text == "..") return false;
  return text.find('/') == std::string_view::npos && text.find('\0') == std::string_view::npos;
}

std::string json_text(std::string_view text) {
  std::string out;
  protocol::append_json_string(out, text);
  return out;
}

// Linux paths are arbitrary bytes, hence the conversion.
std::string path_text(const fs::path& path) { return orvek::text::to_valid_utf8(path.native()); }

}  // namespace orvek::models::detail
