// Checks on the file paths users hand in: the configuration writers use the
// ".." test alone; document import, export and demasking use the full check,
// which returns the canonical path to use from then on.
//
//   auto path = orvek::security::validate_document_user_path(text, {"pdf", "txt"}, 500);
//   if (!path) return fail(orvek::security::message(path.error()));
//   open(*path);   // canonical, links resolved; never the text given
//
// Checks run in this order, the first failing one decides: a NUL byte,
// empty, "..", existence, regular file, canonical form, size, extension. Only a path's
// last component (`path_basename_for_display`) ever appears in an error.
// No state; only the file system is queried. Thread-safe.
// Tested by tests/security/path_security_test.cpp and path_checks_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::security {

enum class PathErrorKind {
  EmptyPath,            // "path must not be empty"
  ParentComponent,      // "path must not contain '..' components"
  NotFound,             // "path does not exist: {name}"
  NotAFile,             // "path is not a regular file: {name}"
  Unresolvable,         // "cannot resolve path: {name} ({system error})"
  ExtensionNotAllowed,  // "extension .{ext} is not supported"
  TooLarge,             // "file is {size} bytes; limit is {limit} MB"
  NulByte,              // "path holds a NUL byte" (the system would cut the path there)
};

struct PathSecurityError {
  PathErrorKind kind = PathErrorKind::EmptyPath;
  // NotFound / NotAFile: the display name; Unresolvable: "{name} ({system
  // error})"; ExtensionNotAllowed: the lower-cased extension.
  std::string value;
  std::uint64_t size_bytes = 0;  // TooLarge
  std::uint64_t limit_mb = 0;    // TooLarge

  bool operator==(const PathSecurityError&) const = default;
};

// The display text of the error.
[[nodiscard]] std::string message(const PathSecurityError& error);

// Fails for a path holding a NUL byte, for an empty path (nothing is
// trimmed), and for a path with a piece that is exactly ".." when cut at
// every '/' and every '\'. Text only.
[[nodiscard]] std::expected<void, PathSecurityError> reject_parent_dir_components(std::string_view path);

// The last normal component with invalid UTF-8 replaced by U+FFFD; "file"
// when there is none (the root, a path ending in "..") or it is empty.
[[nodiscard]] std::string path_basename_for_display(std::string_view path);

// ".." check, then an existing regular file (links followed: a link to a
// regular file passes), then the canonical absolute path.
[[nodiscard]] std::expected<std::filesystem::path, PathSecurityError> canonicalize_existing_file(std::string_view path);

// limit_mb in bytes (limit_mb * 1 MiB); none, meaning no limit, when that
// product overflows 64 bits.
[[nodiscard]] std::optional<std::uint64_t> size_limit_bytes(std::uint64_t limit_mb);

// TooLarge when the file exceeds size_limit_bytes(limit_mb); a file of
// exactly the limit passes.
[[nodiscard]] std::expected<void, PathSecurityError> enforce_size(const std::filesystem::path& path,
                                                                  std::uint64_t limit_mb);

// `extension` is already lower-cased; list entries lose their leading dots
// and are ASCII lower-cased; an empty extension or list allows nothing.
[[nodiscard]] bool extension_allowed(std::string_view extension, const std::vector<std::string>& allowed);

// The ASCII lower-cased text after the last '.' of the last component; empty
// when there is no '.', the only '.' leads the name, or it is not valid UTF-8.
[[nodiscard]] std::string path_extension_lower(const std::filesystem::path& path);

// The whole check of a document to read; the size and extension are those
// of the canonical path (a link named report.pdf to tool.exe is "exe").
[[nodiscard]] std::expected<std::filesystem::path, PathSecurityError> validate_document_user_path(
    std::string_view path, const std::vector<std::string>& allowed_extensions, std::uint64_t limit_mb);

// An absent path passes as absent; one holding a NUL byte is NulByte; one
// that is blank after trimming Unicode white space is EmptyPath; any other is
// checked untrimmed as above.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, PathSecurityError> validate_optional_source_path(
    const std::optional<std::string>& path, const std::vector<std::string>& allowed_extensions, std::uint64_t limit_mb);

}  // namespace orvek::security
