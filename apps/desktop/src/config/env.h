// Moved to utils/env.h; these names are kept for code written before the move.
#pragma once
#include "utils/env.h"

namespace orvek::config::detail {
using utils::env_entries;
using utils::env_text;
}  // namespace orvek::config::detail
