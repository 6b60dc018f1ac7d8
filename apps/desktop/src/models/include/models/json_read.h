// Strict reading of the provisioning JSON files (internal): any key order,
// unknown keys ignored, a key given twice, a missing required key or a value
// of the wrong type is an error naming the key. Tested through
// tests/models/registry_test.cpp and manifest_test.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvek::models::detail {

using Json = nlohmann::json;

// Parses `text`; a repeated key in any object fails with "duplicate field `k`".
[[nodiscard]] std::expected<Json, std::string> parse_strict(std::string_view text);

// Field readers over an object. `null` counts as absent for the optional ones.
[[nodiscard]] std::expected<std::string, std::string> required_string(const Json& obj, std::string_view key);
[[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_string(const Json& obj,
                                                                                     std::string_view key);
[[nodiscard]] std::expected<std::optional<std::uint64_t>, std::string> optional_u64(const Json& obj,
                                                                                    std::string_view key);
[[nodiscard]] std::expected<std::uint32_t, std::string> required_u32(const Json& obj, std::string_view key);
[[nodiscard]] std::expected<const Json*, std::string> required_array(const Json& obj, std::string_view key);
[[nodiscard]] std::expected<void, std::string> require_object(const Json& value, std::string_view what);

}  // namespace orvek::models::detail
