// The steps of matching shared by the one-thread matcher and the parallel
// work list, over one run of neighbouring chunks: the run's view of the
// text (view.h), what the rule filter lets each rule skip, one rule over the
// run, and the entities of a group of the run's chunks from the hits of all
// rules.
//
//   RunState run(chunks, first, last);                    // view and character counts
//   filter_chunk(run, j, prefilter) / filter_seam(run, b, prefilter);   // each, or none
//   match_rule(run, rules[r], r, use, nullptr, hits[r]);  // each rule r in turn
//   const RunBridges bridges = bridges_of(run, hits);
//   group_entities(run, bridges, hits, rules, false, first, last, out);
//
// Every rule searches the parts of the view where the filter lets it match:
// a chunk's text with the space after it, and the text within
// kContextChars characters either side of a boundary between chunks. A hit
// belongs to the chunk where its span starts; hits starting before or after
// the run's own chunks (in the context) are the neighbouring runs' own, and
// only take part in overlap resolution.
//
// A run's state belongs to one thread at a time, except that once its view,
// character counts and filter verdicts are made several rules may read them
// at once.
// Tested by tests/regex/matcher_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <orvek/text/text.h>
#include "digit_reach.h"
#include "matcher.h"
#include "view.h"

namespace orvek::regex {

// A rule's split parts in one run of chunks: after a few failures in a row
// (its group 1 is seldom where they look first), the run stops asking them.
struct SplitUse {
  static constexpr int kGiveUpAfter = 3;
  const SpanSplit* split = nullptr;
  int failures = 0;
  [[nodiscard]] const SpanSplit* active() const { return failures < kGiveUpAfter ? split : nullptr; }
};

// Counts code points incrementally as byte positions grow.
struct CharCursor {
  std::string_view text;
  std::size_t byte = 0;
  std::uint64_t chars = 0;
  std::uint64_t at(std::size_t target) {
    if (target < byte) {
      byte = 0;
      chars = 0;
    }
    chars += orvek::text::char_count(text.substr(byte, target - byte));
    byte = target;
    return chars;
  }
};

// Character offsets of byte positions in one chunk's text. Well-formed text
// (the usual case) has one character per byte that is not a continuation
// byte: a count per block, made once, answers every position. Other text is
// counted with the caller's cursor. Once ready(), reading it from several
// threads at once is safe.
class ChunkChars {
 public:
  explicit ChunkChars(std::string_view text) : text_(text) {}

  void ready() {
    if (!checked_) prepare();
  }
  // Whether the text is well-formed UTF-8 (once ready()).
  [[nodiscard]] bool valid() const { return valid_; }

  std::uint64_t at(std::size_t byte, CharCursor& cursor);

 private:
  static constexpr std::size_t kBlock = 64;

  std::uint64_t leads(std::size_t from, std::size_t to) const;
  bool well_formed() const;
  void prepare();

  std::string_view text_;
  bool checked_ = false;
  bool valid_ = false;
  std::vector<std::uint64_t> before_;  // characters before each block
};

// The rule filter's verdict on a piece of the view: which rules may match
// inside it. Without a verdict every rule may.
struct Verdict {
  std::vector<char> mask;
  bool filtered = false;
  [[nodiscard]] bool allows(std::size_t rule) const { return !filtered || mask[rule] != 0; }
};

// A boundary between two chunks and the text around it that a match crossing
// it lies in.
struct Seam {
  bool exists = false;
  std::size_t lo = 0, hi = 0;  // view bytes
  Verdict verdict;
};

// One accepted match before overlap resolution.
struct Hit {
  std::size_t begin = 0;  // view bytes of the span
  std::size_t end = 0;
  std::uint64_t length = 0;  // characters of the span, for overlap resolution
  std::size_t rule = 0;      // index into the rules
  std::size_t chunk = 0;     // the call's chunk where the span starts
  std::int32_t priority = 0;
};

// The matching state of one run: own chunks [first, last) of the call.
struct RunState {
  RunState(std::span<const ChunkInput> all, std::size_t first_chunk, std::size_t last_chunk);

  // Builds the view and the filter slots (the first thing done for a run).
  void make_view();
  // Gives back the view's and the counts' memory once the entities are made,
  // on the worker that made them rather than later on the caller's thread.
  void release();

  std::span<const ChunkInput> chunks;
  std::size_t first, last;
  RunView view;
  std::vector<ChunkChars> chars;  // by own chunk
  std::vector<Verdict> verdicts;  // by own chunk
  std::vector<Seam> seams;        // the boundary before each own chunk, then the one after the last
  DigitRuns digits;               // of the view
};

// The filter's verdict on own chunk `chunk` and on the boundary before it
// (`seam` of the run's seams); both make the chunk's character counts ready.
// `filter` may be null (every rule may match). Returns the bytes the filter
// went over.
std::size_t filter_chunk(RunState& run, std::size_t chunk, const RulePrefilter* filter);
std::size_t filter_seam(RunState& run, std::size_t seam, const RulePrefilter* filter);

// Appends the accepted matches of rule `rule_index` over the run to `out`,
// in view order: at most max_matches_per_rule per own chunk, each passing the
// rule's validator and `keep` (when not null), none ending inside a number
// (a decimal point or a thousands separator followed by digits that continue
// it: such a match is cut before that number, or dropped). It stops at
// `max_hits` own hits: the call keeps no more entities than that in all, so
// one long chunk dense with values costs no more than the call can hold.
// With the rule's `reach` (when not null) it searches only the text around
// the view's digits that a match may lie in; the hits are the same.
void match_rule(const RunState& run, const CompiledRule& rule, std::size_t rule_index, SplitUse& use,
                const DigitReach* reach, const SpanFilter* keep, std::size_t max_hits, std::vector<Hit>& out);

// Which boundaries of a run a hit crosses, so that overlap resolution takes
// the chunks on both sides together: by the run's boundaries as in
// RunState::seams.
struct RunBridges {
  std::vector<char> bridged;
};
[[nodiscard]] RunBridges bridges_of(const RunState& run, std::span<const std::vector<Hit>> hits_by_rule);

// Appends the entities of own chunks [from, to) to `out`, in chunk order:
// all hits when spans may overlap (rule order, then match order), else
// those overlap resolution keeps (by start). `hits_by_rule` holds the run's
// hits of each rule, in view order. `per_chunk` (when not null) gets the
// number of each chunk's entities.
void group_entities(RunState& run, const RunBridges& bridges, std::span<const std::vector<Hit>> hits_by_rule,
                    std::span<const CompiledRule> rules, bool allow_overlapping, std::size_t from, std::size_t to,
                    std::vector<RegexEntity>& out, std::vector<std::size_t>* per_chunk);

}  // namespace orvek::regex
