// Small text helpers of the recognition service: UTF-8 validity, trimming
// of Unicode white space, operating-system error texts and whole-file reads.
// Tested by tests/ocr/service_test.cpp and tests/ocr/engine_test.cpp.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zorvin::ocr {

[[nodiscard]] bool is_valid_utf8(std::string_view text);
// `text` without White_Space characters at both ends (invalid UTF-8 is kept).
[[nodiscard]] std::string trim_white_space(std::string_view text);
// "No such file or directory (os error 2)" for errno 2.
[[nodiscard]] std::string os_error_text(int code);
// The whole file, or the errno of the failing open or read.
[[nodiscard]] std::expected<std::string, int> read_whole_file(const std::string& path);

}  // namespace zorvin::ocr
