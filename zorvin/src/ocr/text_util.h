// Small text helpers of the recognition service: UTF-8 validity and
// trimming of Unicode white space. Tested by tests/ocr/service_test.cpp.
#pragma once

#include <string>
#include <string_view>

namespace zorvin::ocr {

[[nodiscard]] bool is_valid_utf8(std::string_view text);
// `text` without White_Space characters at both ends (invalid UTF-8 is kept).
[[nodiscard]] std::string trim_white_space(std::string_view text);

}  // namespace zorvin::ocr
