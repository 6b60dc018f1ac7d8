// The text helpers of orvek/text/text.h the recognition service uses, by
// their short names in zorvin::ocr (UTF-8 validity, trimming, operating-system
// error texts); its whole-file reads come with util/files.h, included here.
// Nothing is defined here.
// Tested by tests/ocr/service_test.cpp and tests/ocr/engine_test.cpp.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <orvek/text/text.h>

#include "util/files.h"

namespace zorvin::ocr {

using orvek::text::is_valid_utf8;
using orvek::text::os_error_text;  // "No such file or directory (os error 2)" for errno 2
using orvek::text::trim;

}  // namespace zorvin::ocr
