// One page's record of the "ocr_process" reply, built from the pipeline's
// text blocks: trimmed block texts joined by line feeds, the mean text score
// as the page confidence, block boxes and the low-confidence warning.
//
//   PageRecord page = page_record(result, 3, true, true, 0.5f);
//   page.record  {blocks, confidence, page_number, source, text, warning}
//
// Tested by tests/ocr/service_test.cpp.
#pragma once

#include <cstdint>

#include "handler.h"
#include "ocr/engine/ocr_result.h"

namespace zorvin::ocr {

struct PageRecord {
  Json record;
  bool has_text = false;  // the page text is not blank
};

// Blocks whose trimmed text is empty are skipped. 32-bit values are widened
// to 64 bits; a value that is not finite is written as null.
[[nodiscard]] PageRecord page_record(const OcrResult& result, std::uint32_t page_number, bool include_confidence,
                                     bool include_blocks, float threshold);

// A 32-bit value widened for the reply, or null when not finite.
[[nodiscard]] Json number_or_null(float value);

}  // namespace zorvin::ocr
