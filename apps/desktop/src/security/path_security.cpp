// Path checks shared by the configuration writers and document handling.
// Tested by tests/security/path_security_test.cpp and path_checks_test.cpp.
#include "security/path_security.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include <sys/stat.h>

#include <fmt/format.h>

#include "orvek/protocol/protocol.h"

namespace orvek::security {
namespace {

// Decides whether a path given by a user may be used, and turns an accepted one into the canonical
// path of a regular file. validate_document_user_path runs the chain: canonicalize_existing_file
// tests the text and resolves links, then enforce_size and extension_allowed judge the resolved
// path instead of the one typed. The first failing step returns its PathSecurityError, which
// message turns into text. validate_optional_source_path puts the absent and blank cases in front
// of that chain.
PathSecurityError error_of(PathErrorKind kind, std::string value = {}) { return {kind, std::move(value), 0, 0}; }

std::string system_text(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

std::string message(const PathSecurityError& e) {
  switch (e.kind) {
    case PathErrorKind::EmptyPath:
      return "path must not be empty";
    case PathErrorKind::ParentComponent:
      return "path must not contain '..' components";
    case PathErrorKind::NotFound:
      return fmt::format("path does not exist: {}", e.value);
    case PathErrorKind::NotAFile:
      return fmt::format("path is not a regular file: {}", e.value);
    case PathErrorKind::Unresolvable:
      return fmt::format("cannot resolve path: {}", e.value);
    case PathErrorKind::ExtensionNotAllowed:
      return fmt::format("extension .{} is not supported", e.value);
    case PathErrorKind::TooLarge:
      return fmt::format("file is {} bytes; limit is {} MB", e.size_bytes, e.limit_mb);
    case PathErrorKind::NulByte:
      return "path holds a NUL byte";
  }
  // Reached only for a value outside the enumeration; each named kind returns above.
  return "path must not be empty";
}

std::expected<void, PathSecurityError> reject_parent_dir_components(std::string_view path) {
  // This test comes first because the system calls later take a C string, which would end at the
  // NUL and name a different file than the text checked.
  if (path.find('\0') != std::string_view::npos) return std::unexpected(error_of(PathErrorKind::NulByte));
  if (path.empty()) return std::unexpected(error_of(PathErrorKind::EmptyPath));
  std::size_t start = 0;
  while (true) {
    const std::size_t sep = path.find_first_of("/\\", start);
    const std::size_t end = sep == std::string_view::npos ? path.size() : sep;
    // Compares whole pieces: "a/../b" and "a\..\b" are refused, while "a..b" and "..." pass. The
    // test stands before the break so that the last piece is checked too.
    if (path.substr(start, end - start) == "..") return std::unexpected(error_of(PathErrorKind::ParentComponent));
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return {};
}

// Peels the end until a real component is left: "docs/a/./" loses its slash, then the dot, then
// the next slash, and gives "a". The root keeps its single slash and ends as "file". Only '/'
// separates here, so a backslash stays part of the name.
std::string path_basename_for_display(std::string_view path) {
  // Trailing separators and "." components do not count as components.
  while (true) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "." || path.ends_with("/.")) {
      path.remove_suffix(1);
      if (path.empty()) return "file";
      continue;
    }
    break;
  }
  const std::size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "..") return "file";
  return orvek::text::to_valid_utf8(last);
}

std::expected<std::filesystem::path, PathSecurityError> canonicalize_existing_file(std::string_view text) {
  if (auto ok = reject_parent_dir_components(text); !ok) return std::unexpected(ok.error());
  // A string_view need not end in a NUL, which stat and realpath rely on.
  const std::string path(text);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected(error_of(PathErrorKind::NotFound, path_basename_for_display(text)));
  }
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected(error_of(PathErrorKind::Unresolvable,
                                    fmt::format("{} ({})", path_basename_for_display(text), system_text(errno))));
  }
  // stat follows links, so this judges the target; directories, devices and pipes are refused.
  if (!S_ISREG(st.st_mode)) return std::unexpected(error_of(PathErrorKind::NotAFile, path_basename_for_display(text)));
  // With a null buffer realpath allocates the result, which is freed below once the path object
  // holds its own copy.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    return std::unexpected(error_of(PathErrorKind::Unresolvable,
                                    fmt::format("{} ({})", path_basename_for_display(text), system_text(errno))));
  }
  std::filesystem::path canonical(resolved);
  std::free(resolved);
  return canonical;
}

std::optional<std::uint64_t> size_limit_bytes(std::uint64_t limit_mb) {
  constexpr std::uint64_t kMiB = 1048576;
  // Dividing first avoids the overflow it tests for. The largest limit that still fits is
  // 17,592,186,044,415 MB; a limit of 500 gives 524,288,000 bytes.
  if (limit_mb > std::numeric_limits<std::uint64_t>::max() / kMiB) return std::nullopt;
  return limit_mb * kMiB;
}

std::expected<void, PathSecurityError> enforce_size(const std::filesystem::path& path, std::uint64_t limit_mb) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected(
        error_of(PathErrorKind::Unresolvable,
                 fmt::format("{} ({})", path_basename_for_display(path.native()), system_text(errno))));
  }
  const auto limit = size_limit_bytes(limit_mb);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // With a limit of 1, a file of 1,048,576 bytes passes and one of 1,048,577 fails. A limit of 0
  // lets only empty files through.
  if (limit && size > *limit) return std::unexpected(PathSecurityError{PathErrorKind::TooLarge, {}, size, limit_mb});
  return {};
}

bool extension_allowed(std::string_view extension, const std::vector<std::string>& allowed) {
  if (extension.empty()) return false;
  for (const std::string& entry : allowed) {
    std::string_view e = entry;
    while (!e.empty() && e.front() == '.') e.remove_prefix(1);
    if (e.empty() || e.size() != extension.size()) continue;
    bool equal = true;
    // Only the list entry is lower-cased, so ".PDF" matches "pdf", but an extension passed in as
    // "PDF" matches nothing.
    for (std::size_t i = 0; i < e.size() && equal; ++i) equal = orvek::text::ascii_lower(e[i]) == extension[i];
    if (equal) return true;
  }
  return false;
}

std::string path_extension_lower(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".profile" gives none, "a.tar.gz" gives
  // "gz", and "name." gives an empty text that extension_allowed refuses.
  if (dot == std::string::npos || dot == 0 || name == "..") return {};
  std::string ext = name.substr(dot + 1);
  if (!orvek::text::is_valid_utf8(ext)) return {};
  for (char& c : ext) c = orvek::text::ascii_lower(c);
  return ext;
}

std::expected<std::filesystem::path, PathSecurityError> validate_document_user_path(
    std::string_view path, const std::vector<std::string>& allowed_extensions, std::uint64_t limit_mb) {
  auto canonical = canonicalize_existing_file(path);
  if (!canonical) return canonical;
  if (auto ok = enforce_size(*canonical, limit_mb); !ok) return std::unexpected(ok.error());
  std::string ext = path_extension_lower(*canonical);
  if (!extension_allowed(ext, allowed_extensions)) {
    return std::unexpected(error_of(PathErrorKind::ExtensionNotAllowed, std::move(ext)));
  }
  return canonical;
}

std::expected<std::optional<std::filesystem::path>, PathSecurityError> validate_optional_source_path(
    const std::optional<std::string>& path, const std::vector<std::string>& allowed_extensions,
    std::uint64_t limit_mb) {
  if (!path) return std::optional<std::filesystem::path>{};
  if (path->find('\0') != std::string::npos) return std::unexpected(error_of(PathErrorKind::NulByte));
  // Trimming serves this test alone. A path such as " a.pdf" goes on with its leading space, since
  // that may be the file's real name.
  if (orvek::text::trim(*path).empty()) return std::unexpected(error_of(PathErrorKind::EmptyPath));
  auto checked = validate_document_user_path(*path, allowed_extensions, limit_mb);
  if (!checked) return std::unexpected(checked.error());
  return std::optional<std::filesystem::path>(std::move(*checked));
}

}  // namespace orvek::security
