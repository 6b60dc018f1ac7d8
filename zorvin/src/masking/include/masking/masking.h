// Masking, demasking and masked text export: "masking_apply",
// "masking_demask", "masking_export", "masking_info", "masking_health".
//
//   auto r = masking_apply(config, {{"text", "Call Ali at 0500"},
//                                   {"entities", {{{"text", "Ali"}, {"label", "PERSON"}}}}});
//   // (*r)["masked_text"] == "Call [PERSON-1] at 0500"
//   // (*r)["mapping"] == [{"label":"PERSON","original":"Ali","replacement":"[PERSON-1]"}]
//   masking_demask({{"masked_text", "Call [PERSON-1] at 0500"}, {"mapping", (*r)["mapping"]}});
//   // {"demasked_text": "Call Ali at 0500", "text": "Call Ali at 0500"}
//
// Every entity that is not rejected is masked wherever its text occurs in the
// pages, longest texts first; also where the page separates its words by
// other white space (a line break, several blanks), since detectors read
// lines joined by blanks. Such places share the value's number, and the
// mapping keeps the exact text of the value's first place in the document.
// Pages are searched one by one: a value cut by a page break stays as it
// is. Values that get the same replacement (blocks of equal length) keep
// one mapping entry each; demasking restores no entry whose replacement
// also stands for another original: those stay masked, and the result adds
// `skipped` (their count) and `warnings` (one text per such replacement).
// "hash" writes HMAC-SHA-256 under the installation's key (hash_key.h).
// The JSON export masks `report.filename` with the mapping. Failures:
// "MASKING_DISABLED", "EMPTY_TEXT", "UNKNOWN_STRATEGY", "OUTPUT_TOO_LARGE"
// (a masked text over 256 MiB), "INTERNAL_ERROR" (no usable hash key)
// (masking), "EMPTY_TEXT", "OUTPUT_TOO_LARGE" (demasking),
// "NOT_IMPLEMENTED" (export to pdf or docx). Tested by
// tests/masking/masking_test.cpp, tests/masking/demask_test.cpp,
// tests/masking/hash_key_test.cpp and tests/service/text_process_test.cpp.
#pragma once

#include <string>
#include <string_view>

#include "config.h"
#include "handler.h"

namespace zorvin::masking {

HandlerResult masking_apply(const SidecarConfig& config, const Json& payload);
HandlerResult masking_demask(const Json& payload);
HandlerResult masking_export(const SidecarConfig& config, const Json& payload);
Json info(const SidecarConfig& config);
Json health(const SidecarConfig& config);

// The word inside placeholders and synthetic tags: the label itself with the
// default setting "[REDACTED]" (or an empty one), else the setting without
// its brackets, e.g. "MASK" for "[MASK]".
std::string placeholder_base(std::string_view label, std::string_view placeholder);

}  // namespace zorvin::masking
