// Moved to utils/hf_token.h; this name is kept for code written before the move.
#pragma once
#include "utils/hf_token.h"
