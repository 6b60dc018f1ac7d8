// Masking, demasking and masked text export: "masking_apply",
// "masking_demask", "masking_export", "masking_info", "masking_health".
//
//   auto r = masking_apply(config, {{"text", "Call Ali at 0500"},
//                                   {"entities", {{{"text", "Ali"}, {"label", "PERSON"}}}}});
//   // (*r)["masked_text"] == "Call [PERSON-1] at 0500"
//   // (*r)["mapping"] == [{"label":"PERSON","original":"Ali","replacement":"[PERSON-1]"}]
//   masking_demask({{"masked_text", "Call [PERSON-1] at 0500"}, {"mapping", (*r)["mapping"]}});
//   // {"applied": 1, "demasked_text": "Call Ali at 0500", "not_found": 0,
//   //  "not_found_labels": {}, "skipped": 0, "text": "Call Ali at 0500"}
//
// Every entity that is not rejected is masked wherever its text occurs in the
// pages, longest texts first; also where the page separates its words by
// other white space (a line break, several blanks), since detectors read
// lines joined by blanks, where a page break falls inside it (each page's
// part is masked with the value's replacement), and where invisible
// characters (tatweel, zero-width marks, soft hyphen, direction marks) stand
// inside it. Such places share the value's number, and the mapping entry
// keeps the exact text of the value's first place as `original`; when its
// places are spelled differently, `spellings` lists the other texts and
// `places` gives per place, in document order, 0 for `original` or k for
// spellings[k - 1]. `entities_skipped` names, in input order, each active
// entity left unmasked: {"id", "label", "reason", "text"} with reason
// "not_found" (its text occurs nowhere) or "overlapped" (each place where it
// occurs overlaps a value placed before it); an entity whose value another
// entity spells otherwise (white space, invisible characters) is masked at
// that one's places and not named. Values that get the same
// replacement (blocks of equal length) keep one mapping entry each;
// demasking restores no entry whose replacement also stands for another
// original: those stay masked, counted in `skipped`, with one text in
// `warnings` per such replacement. A run of blocks is restored only when it
// is as long as one value (values side by side make one run that cannot be
// split); other runs stay masked, counted in `skipped` and named in one
// warning. `applied` counts the entries restored, `not_found` those whose
// replacement the text does not hold, by label in `not_found_labels`; no
// original is ever named. Demasking takes one pass over the text (one
// search for every replacement) unless a text it inserts could form or hide
// a replacement; its result is always that of replacing pair by pair,
// longest replacement first. Demasking gives each place
// its own spelling when the replacements found are as many as the places
// recorded, else the `original` everywhere. An entity whose text a reader
// cannot see at all (a tatweel fill line) is masked where it stands exactly
// as written, after every other value.
// A payload whose `entities_applied` is false gets a reply without that list
// (one record per place, which a caller building a file from the pages and
// the mapping does not read); stats.entities_applied still counts them.
// "hash" writes HMAC-SHA-256 under the installation's key (hash_key.h).
// The JSON export masks `report.filename` with the mapping, read as words
// between separators ("_", "-", ".", blanks) whatever their case. Failures:
// "MASKING_DISABLED", "EMPTY_TEXT", "UNKNOWN_STRATEGY", "OUTPUT_TOO_LARGE"
// (a masked text over 256 MiB, or pages over 2^31 bytes), "INTERNAL_ERROR"
// (no usable hash key) (masking), "EMPTY_TEXT", "OUTPUT_TOO_LARGE"
// (demasking), "NOT_IMPLEMENTED" (export to pdf or docx). Tested by
// tests/masking/masking_test.cpp, tests/masking/places_test.cpp,
// tests/masking/demask_test.cpp, tests/masking/hash_key_test.cpp,
// tests/service/text_process_test.cpp and tests/service/masking_loop_test.cpp.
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
