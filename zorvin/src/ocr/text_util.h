// Small helpers of the recognition service: operating-system error texts and
// whole-file reads; UTF-8 validity and trimming come from orvek/text/text.h.
// Tested by tests/ocr/service_test.cpp and tests/ocr/engine_test.cpp.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <orvek/text/text.h>

namespace zorvin::ocr {

using orvek::text::is_valid_utf8;
using orvek::text::trim;
// "No such file or directory (os error 2)" for errno 2.
[[nodiscard]] std::string os_error_text(int code);
// The whole file, or the errno of the failing open or read.
[[nodiscard]] std::expected<std::string, int> read_whole_file(const std::string& path);

}  // namespace zorvin::ocr
