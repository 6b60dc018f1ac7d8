// Reading the process environment as text (utilities of the desktop areas). A variable counts as
// set only when its value is valid UTF-8. Tested through tests/config/loader_test.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvek::utils {

[[nodiscard]] std::optional<std::string> env_text(const char* name);

// Every variable whose name and value are valid UTF-8, in environment order.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> env_entries();

}  // namespace orvek::utils
