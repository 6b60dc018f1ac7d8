// Matching of one detection call on the parallel pool, as one list of work
// items that the pool's workers take in turn: the text each run of chunks
// shows the rules, the rule filter and character index of each group of
// chunks, each rule over each run, and the entities of each group, in an
// order where an item needs only items taken before it.
//
//   // five chunks in two runs of neighbours: chunks 0-2, then chunks 3-4
//   const std::vector<std::size_t> run_starts{0, 3, 5};
//   tbb::task_arena arena(4);
//   CallEntities got;
//   arena.execute([&] { got = match_runs_in_parallel(chunks, run_starts, rules, prefilter, false, 10'000); });
//   // got.entities: chunk 0's entities, then chunk 1's, ..., at most 10'000; got.found: all of them,
//   // or, when the list was cut, a number above 10'000 (a rule stops one match past it in a run)
//
// It uses every worker of the current task arena. `prefilter` (may be null)
// is one built over exactly `rules`; one for another number of rules is not
// used. Safe for concurrent calls on shared rules.
// Tested by tests/regex/matcher_test.cpp.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "matcher.h"
#include "regex/models.h"
#include "regex/registry.h"

namespace orvek::regex {

// The entities of one detection call in chunk order, at most the call's
// budget of them, how many were found in all, and how many each chunk
// gave (before the budget).
struct CallEntities {
  std::vector<RegexEntity> entities;
  std::size_t found = 0;
  std::vector<std::size_t> per_chunk;
};

// The entities of several chunks, in chunk order, matched on the parallel
// pool in runs of neighbouring chunks (`run_starts` holds where each run
// begins, then the number of chunks), and the list stops at `max_entities`
// (a rule stops matching in a run one match past it, so a dense text costs
// no more than the list can hold).
// Each chunk's entities are those of match_chunks over all the chunks:
// runs see each other's text as context.
[[nodiscard]] CallEntities match_runs_in_parallel(std::span<const ChunkInput> chunks,
                                                  std::span<const std::size_t> run_starts,
                                                  std::span<const CompiledRule> rules, const RulePrefilter* prefilter,
                                                  bool allow_overlapping, std::size_t max_entities);

// The same on the calling thread alone, each accepted span also passing
// `keep` (when not null).
[[nodiscard]] CallEntities match_runs_here(std::span<const ChunkInput> chunks, std::span<const std::size_t> run_starts,
                                           std::span<const CompiledRule> rules, const RulePrefilter* prefilter,
                                           bool allow_overlapping, std::size_t max_entities, const SpanFilter* keep);

}  // namespace orvek::regex
