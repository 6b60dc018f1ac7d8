// Moved to utils/file_io.h; these names are kept for code written before the move.
#pragma once
#include "utils/file_io.h"

namespace orvek::config::detail {
using utils::os_error_text;
using utils::read_whole_file;
using utils::remove_stale_temp_files;
}  // namespace orvek::config::detail
