// The model hub access token: environment, the hub client's token files, then
// development .env files. The token is only handed on: never log or show it.
// Tested by tests/utils/hf_token_test.cpp.
#pragma once

#include <optional>
#include <string>

namespace orvek::utils {

// The trimmed token, or none when no source holds a non-blank value.
[[nodiscard]] std::optional<std::string> resolve_hf_token();

}  // namespace orvek::utils
