// Moved to utils/runtime_paths_testing.h; this name is kept for code written before the move.
#pragma once
#include "utils/runtime_paths_testing.h"
