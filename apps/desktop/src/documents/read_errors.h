// The import's errors for a document that could not be read (internal to
// orvek_documents): every extractor and the in-place export open the file
// they were given once (utils/file_read.h), after the path check.
//
//   auto bytes = utils::read_whole_file(canonical, utils::SizeLimit::mebibytes(limits.max_size_mb));
//   if (!bytes) return detail::document_error(bytes.error(), "permission denied reading PDF");
//
// Tested by tests/documents/file_read_test.cpp.
#pragma once

#include <string_view>
#include <system_error>

#include "documents/errors.h"
#include "utils/file_read.h"

namespace orvek::security {
struct PathSecurityError;
}  // namespace orvek::security

namespace orvek::documents::detail {

// The extractor's error for a failed read: access denied is
// PERMISSION_DENIED with `permission_text` (IO_ERROR when that is empty),
// a file that is no regular file (any longer) or another system error
// IO_ERROR, and one grown past the limit FILE_TOO_LARGE, as the path check
// would have answered it.
[[nodiscard]] DocumentError document_error(const utils::ReadError& error, std::string_view permission_text);

// The import's error for a failed path check (the document manager's table).
[[nodiscard]] DocumentError document_error(const security::PathSecurityError& error);

}  // namespace orvek::documents::detail
