// Text replacement behind "masking_demask", apart from the payload.
//
//   demask_text("[P-1] and [P-10]", {{"[P-10]", "Omar"}, {"[P-1]", "Ali"}})
//   // "Ali and Omar"
//
// Pairs are applied in the order given (the caller sorts them longest
// replacement first), each to the text left by the ones before it, every
// occurrence left to right, never looking into what the pair itself
// inserted. Replacements must not be empty. Tested by tests/masking/demask_test.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvin::masking {

struct DemaskPair {
  std::string_view replacement;
  std::string_view original;
};

// The largest demasked text made: 256 MiB.
inline constexpr std::size_t kDemaskLimit = 268435456;

// The result of applying every pair in turn, or nullopt when the text would
// grow beyond `limit` bytes (after any pair). When the replacements found do
// not overlap and no inserted original can form or hide another replacement,
// all are replaced in one pass; otherwise pair by pair. Memory stays within a
// small multiple of the larger of the text and the result.
std::optional<std::string> demask_text(std::string_view text, const std::vector<DemaskPair>& pairs,
                                       std::size_t limit = kDemaskLimit);

// demask_text's result and an equal copy of it, for a reply that carries the
// text under two keys. In one pass, the copy is written along with the
// result, from each stretch just written, instead of read back from memory
// once the result is complete.
std::optional<std::pair<std::string, std::string>> demask_text_twice(std::string_view text,
                                                                     const std::vector<DemaskPair>& pairs,
                                                                     std::size_t limit = kDemaskLimit);

// All pairs in one pass, or nullopt when the one pass might differ from
// pair by pair (replacements found overlapping each other, an original that
// could form, hide or hold a replacement, an empty original) or its result
// would exceed `limit`.
std::optional<std::string> demask_in_one_pass(std::string_view text, const std::vector<DemaskPair>& pairs,
                                              std::size_t limit = kDemaskLimit);

// Pair by pair, always; nullopt when the text would exceed `limit`.
std::optional<std::string> demask_pairwise(std::string text, const std::vector<DemaskPair>& pairs,
                                           std::size_t limit = kDemaskLimit);

}  // namespace zorvin::masking
