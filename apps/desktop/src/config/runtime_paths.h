// Moved to utils/runtime_paths.h; this name is kept for code written before the move.
#pragma once
#include "utils/runtime_paths.h"
