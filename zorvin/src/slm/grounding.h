// Ties the language model's proposals to exact places in the chunk text and
// removes those that repeat an earlier detection or an earlier proposal; also
// picks the earlier detections of a chunk and tells a chunk that they already
// cover well enough to skip.
//
// Offsets are UTF-8 byte offsets into the (trimmed) chunk text, end
// exclusive. Labels are compared after to_schema_label; an empty target list
// switches the label filters off. None of these functions fails, and offset
// arithmetic on model-supplied values never overflows.
//
// Tested by tests/slm/grounding_test.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine_internal.h"
#include "slm/prompt.h"

namespace zorvin::slm {

// The priors of `chunk_id` (exact match); else those without a chunk; else all.
[[nodiscard]] std::vector<const PriorRef*> priors_for_chunk(const std::vector<PriorRef>& priors,
                                                            std::string_view chunk_id);

// True when the priors with target labels cover at least a quarter of the
// chunk's bytes.
[[nodiscard]] bool chunk_is_dense(std::string_view text, const std::vector<PriorRef>& priors,
                                  const std::vector<std::string>& target_labels);

// Keeps each proposal whose label is a target and whose text is found in the
// chunk, with its offsets fixed to the occurrence found; `strict` drops a
// proposal without offsets whose text occurs more than once.
[[nodiscard]] std::vector<SlmNewEntity> ground_entities(std::vector<SlmNewEntity> proposals, std::string_view text,
                                                        const std::vector<std::string>& target_labels, bool strict);

// Drops proposals that repeat a prior (same label and span, overlapping at
// least `threshold`, or same trimmed text when offsets are missing) or an
// earlier kept proposal (same label and overlapping span or same text).
[[nodiscard]] std::vector<SlmNewEntity> drop_duplicates(std::vector<SlmNewEntity> grounded,
                                                        const std::vector<PriorRef>& priors, double threshold);

// intersection / union of two spans, 0 when either is 0 or less; exact for
// any 64-bit offsets.
[[nodiscard]] double overlap_ratio(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d);

}  // namespace zorvin::slm
