// The import's errors for a file that could not be read or checked.
// Tested by tests/documents/file_read_test.cpp.
#include "read_errors.h"

#include <fmt/format.h>

#include "security/path_security.h"

namespace orvek::documents::detail {

// Turns failures of reading a file and of checking its path into the import's own errors. An
// oversized read is rewritten as a path error and passed to the second overload, so both stages
// word it alike; other read failures become a permission or an I/O error here.
DocumentError document_error(const utils::ReadError& error, std::string_view permission_text) {
  switch (error.kind) {
    case utils::ReadError::Kind::TooLarge:
      // The limit arrives in bytes and is shifted to whole mebibytes: 52428800 >> 20 is 50.
      return document_error(
          security::PathSecurityError{security::PathErrorKind::TooLarge, {}, error.size, error.limit >> 20});
    case utils::ReadError::Kind::NotAFile:
    case utils::ReadError::Kind::System:
      break;
  }
  if (utils::is_access_denied(error.system) && !permission_text.empty())
    return DocumentError::make(DocumentErrorKind::PermissionDenied, std::string(permission_text));
  return DocumentError::io(error.system);
}

DocumentError document_error(const security::PathSecurityError& e) {
  using security::PathErrorKind;
  switch (e.kind) {
    case PathErrorKind::NotFound:
      return DocumentError::make(DocumentErrorKind::FileNotFound, e.value);
    case PathErrorKind::NotAFile:
      return DocumentError::make(DocumentErrorKind::InvalidDocument, fmt::format("path is not a file: {}", e.value));
    case PathErrorKind::Unresolvable:
      return DocumentError::make(DocumentErrorKind::PermissionDenied, e.value);
    case PathErrorKind::ExtensionNotAllowed:
      return DocumentError::make(DocumentErrorKind::UnsupportedFormat,
                                 fmt::format("extension .{} is not supported", e.value));
    case PathErrorKind::TooLarge:
      return DocumentError::make(DocumentErrorKind::FileTooLarge,
                                 fmt::format("file is {} bytes; limit is {} MB", e.size_bytes, e.limit_mb));
    // These kinds share the refusal below, worded by the security module. With no default label, a
    // kind added later would also end there.
    case PathErrorKind::EmptyPath:
    case PathErrorKind::ParentComponent:
    case PathErrorKind::NulByte:
      break;
  }
  return DocumentError::make(DocumentErrorKind::PermissionDenied, security::message(e));
}

}  // namespace orvek::documents::detail
