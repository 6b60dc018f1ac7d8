// Whole-file reading for the extractors (internal).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace orvek::documents::detail {

// The whole file, or the system error of open/read.
[[nodiscard]] std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

[[nodiscard]] inline bool is_access_denied(std::error_code ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

}  // namespace orvek::documents::detail
