// Text replacement behind "masking_demask", apart from the payload.
//
//   demask_text("[P-1] and [P-10]", {{"[P-10]", "Omar"}, {"[P-1]", "Ali"}})
//   // "Ali and Omar"
//
// Pairs are applied in the order given (the caller sorts them longest
// replacement first), each to the text left by the ones before it, every
// occurrence left to right, never looking into what the pair itself
// inserted. A pair with places gives each place found its own text when the
// places found are as many as it records. Replacements must not be empty.
// Tested by tests/masking/demask_test.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvin::masking {

struct DemaskPair {
  std::string_view replacement;
  std::string_view original;
  // The text each place of the replacement held, in document order, when
  // the mapping entry records its places: per place 0 for `original`, k for
  // spellings[k - 1]. Used when the replacements found correspond one to
  // one with the places, else every place gets `original`.
  const std::vector<std::uint32_t>* places = nullptr;
  const std::vector<std::string_view>* spellings = nullptr;

  // The text for occurrence `i` of `count` occurrences found.
  std::string_view text_for(std::size_t i, std::size_t count) const {
    if (places == nullptr || places->size() != count) return original;
    const std::uint32_t k = (*places)[i];
    return k == 0 ? original : (*spellings)[k - 1];
  }
  // Every text it may insert.
  template <typename Visit>
  void each_text(Visit&& visit) const {
    visit(original);
    if (spellings != nullptr) {
      for (std::string_view s : *spellings) visit(s);
    }
  }
};

// The largest demasked text made: 256 MiB.
inline constexpr std::size_t kDemaskLimit = 268435456;

// The result of applying every pair in turn, or nullopt when the text would
// grow beyond `limit` bytes (after any pair). When the replacements found do
// not overlap and no inserted original can form or hide another replacement,
// all are replaced in one pass (judged for the whole mapping first, then,
// for mappings such as digests' that fail that, around each text it would
// insert); otherwise pair by pair. Memory stays within a
// small multiple of the larger of the text and the result.
// With `restored`, it gets per pair (in the order given) the number of
// places that pair restored.
std::optional<std::string> demask_text(std::string_view text, const std::vector<DemaskPair>& pairs,
                                       std::size_t limit = kDemaskLimit, std::vector<std::size_t>* restored = nullptr);

// demask_text's result and an equal copy of it, for a reply that carries the
// text under two keys. In one pass, the copy is written along with the
// result, from each stretch just written, instead of read back from memory
// once the result is complete.
std::optional<std::pair<std::string, std::string>> demask_text_twice(std::string_view text,
                                                                     const std::vector<DemaskPair>& pairs,
                                                                     std::size_t limit = kDemaskLimit,
                                                                     std::vector<std::size_t>* restored = nullptr);

// All pairs in one pass, or nullopt when the one pass might differ from
// pair by pair (replacements found overlapping each other, an original that
// could form, hide or hold a replacement, an empty original) or its result
// would exceed `limit`.
std::optional<std::string> demask_in_one_pass(std::string_view text, const std::vector<DemaskPair>& pairs,
                                              std::size_t limit = kDemaskLimit);

// Pair by pair, always; nullopt when the text would exceed `limit`.
std::optional<std::string> demask_pairwise(std::string text, const std::vector<DemaskPair>& pairs,
                                           std::size_t limit = kDemaskLimit,
                                           std::vector<std::size_t>* restored = nullptr);

}  // namespace zorvin::masking
