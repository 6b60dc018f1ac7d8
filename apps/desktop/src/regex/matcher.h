// Matching of chunks: every compiled rule in priority order over the text the
// rules see (the chunks joined by one space, characters that change nothing
// a reader sees left out; view.h), at most 256 accepted matches per rule for
// each KiB of a chunk (max_matches_per_rule), validators, no match ending inside a number, overlap resolution, and
// entities whose offsets count code points of the chunk where they start.
//
//   auto entities = match_chunk(chunk, registry.compiled(), /*allow_overlapping=*/false);
//   auto lists = match_chunks(chunks, registry.compiled(), nullptr, false);  // one list per chunk
//
// A value that runs past its chunk's end is reported with its whole text,
// the following chunks' text joined to it by one space; its `end` then
// counts on past the chunk's last character as if the chunks were one text.
//
// Safe for concurrent use on shared rules. Matching of a whole detection call
// on the parallel pool, match_runs_in_parallel, is in work_list.h.
// Tested by tests/regex/matcher_test.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "regex/models.h"
#include "regex/registry.h"

namespace re2 {
class RE2;
}

namespace orvek::regex {

inline constexpr std::size_t kMaxMatchesPerRule = 256;
// The accepted matches one rule may make in a chunk of `chunk_bytes`:
// kMaxMatchesPerRule for each KiB begun. No value is that dense (one every
// four bytes), so a long sentence of values, which the chunker keeps whole,
// has every one of them found, while the work stays tied to the text.
inline constexpr std::size_t kCapBytes = 1024;
constexpr std::size_t max_matches_per_rule(std::size_t chunk_bytes) {
  return kMaxMatchesPerRule * (chunk_bytes / kCapBytes + 1);
}

// One accepted match before overlap resolution.
struct Candidate {
  std::string text;
  std::string label;
  std::string rule;
  std::string chunk;
  std::optional<std::uint32_t> page;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::int32_t priority = 0;
  float confidence = 1.0F;
};

// A single pass over a text that tells which rules can match it at all, so
// that the others need not be run. Results of matching are the same with it
// and without it. Safe for concurrent use.
class RulePrefilter {
 public:
  // The parts that find the rules' group 1, by pattern (see split_of).
  using SplitCache = std::unordered_map<std::string, std::shared_ptr<const struct SpanSplit>>;

  // Null when no filter can be built for these rules. Parts in `previous`
  // (splits() of an earlier filter) are taken over for the patterns they
  // were built for rather than built again.
  [[nodiscard]] static std::shared_ptr<const RulePrefilter> build(std::span<const CompiledRule> rules,
                                                                  bool case_sensitive, const SplitCache& previous = {});
  [[nodiscard]] SplitCache splits() const;
  ~RulePrefilter();
  RulePrefilter(const RulePrefilter&) = delete;
  RulePrefilter& operator=(const RulePrefilter&) = delete;

  // Fills `mask` (one flag per rule) and returns true, or returns false when
  // the filter could not decide (every rule must then run).
  [[nodiscard]] bool possible_rules(std::string_view text, std::vector<char>& mask) const;

  [[nodiscard]] std::size_t rule_count() const { return rule_count_; }
  // How many of the rules the filter itself tests; rules with large
  // programs are left out (beyond a total too) and always run.
  [[nodiscard]] std::size_t filtered_rule_count() const;
  // The parts of rule `rule` that find its group 1 without backtracking
  // (null when it has none).
  [[nodiscard]] const struct SpanSplit* split_of(std::size_t rule) const;
  // Where around digits rule `rule` may match (null when its pattern does
  // not bound it; see digit_reach.h).
  [[nodiscard]] const struct DigitReach* digit_reach_of(std::size_t rule) const;

 private:
  struct Impl;
  explicit RulePrefilter(std::unique_ptr<Impl> impl, std::size_t rule_count);
  std::unique_ptr<Impl> impl_;
  std::size_t rule_count_;
};

// Entities of one chunk. Never fails.
[[nodiscard]] std::vector<RegexEntity> match_chunk(const ChunkInput& chunk, std::span<const CompiledRule> rules,
                                                   bool allow_overlapping);
// The same, skipping the rules that `prefilter` (built over exactly `rules`) rules out.
[[nodiscard]] std::vector<RegexEntity> match_chunk(const ChunkInput& chunk, std::span<const CompiledRule> rules,
                                                   const RulePrefilter* prefilter, bool allow_overlapping);

// Entities of several neighbouring chunks of one document, one list per
// chunk in their order: what one chunk holding their text joined by one
// space would give, each entity in the chunk where its span starts.
[[nodiscard]] std::vector<std::vector<RegexEntity>> match_chunks(std::span<const ChunkInput> chunks,
                                                                 std::span<const CompiledRule> rules,
                                                                 const RulePrefilter* prefilter,
                                                                 bool allow_overlapping);

// A test every accepted span must also pass, like a validator: a span it
// rejects is dropped before the per-rule cap and overlap resolution.
using SpanFilter = std::function<bool(std::string_view span)>;
[[nodiscard]] std::vector<RegexEntity> match_chunk_filtered(const ChunkInput& chunk,
                                                            std::span<const CompiledRule> rules,
                                                            const RulePrefilter* prefilter, bool allow_overlapping,
                                                            const SpanFilter* keep);

// Keeps, by priority, then length, then start, the candidates that overlap
// none kept before; the survivors sorted by start.
void resolve_overlaps(std::vector<Candidate>& candidates);

}  // namespace orvek::regex
