// The steps of matching shared by the one-thread matcher and the parallel
// work list: one rule over one chunk, then the chunk's entities from the
// hits of all its rules.
//
//   ChunkState state(chunk);
//   SplitUse use{prefilter != nullptr ? prefilter->split_of(r) : nullptr};
//   match_rule(state, 0, state.hits, rules[r], r, use, nullptr);  // each rule r in turn
//   std::vector<RegexEntity> entities = entities_of(state, rules, allow_overlapping);
//
// A chunk's state belongs to one thread at a time, except that once its
// characters are ready() several rules may read them at once.
// Tested by tests/regex/matcher_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <orvek/text/text.h>
#include "matcher.h"

namespace orvek::regex {

// A rule's split parts in one run of chunks: after a few failures in a row
// (its group 1 is seldom where they look first), the run stops asking them.
struct SplitUse {
  static constexpr int kGiveUpAfter = 3;
  const SpanSplit* split = nullptr;
  int failures = 0;
  [[nodiscard]] const SpanSplit* active() const { return failures < kGiveUpAfter ? split : nullptr; }
};

// Counts code points incrementally as byte positions grow within one rule.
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

// Character offsets of byte positions in one chunk. Well-formed text (the
// usual case) has one character per byte that is not a continuation byte:
// a count per block, made once per chunk, answers every position of every
// rule. Other text is counted rule by rule with the rule's own cursor, as
// its positions come. Once ready(), reading it from several threads at once
// is safe.
class ChunkChars {
 public:
  explicit ChunkChars(std::string_view text) : text_(text) {}

  void ready() {
    if (!checked_) prepare();
  }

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

// One accepted match before overlap resolution: its span and its rule. The
// texts of an entity are made only for the matches that are kept.
struct Hit {
  std::uint64_t start = 0;  // characters
  std::uint64_t end = 0;
  std::size_t byte_start = 0;
  std::size_t byte_len = 0;
  std::size_t rule = 0;   // index into the rules
  std::size_t chunk = 0;  // index into the chunks matched together
  std::int32_t priority = 0;
};

// The matching state of one chunk.
struct ChunkState {
  explicit ChunkState(const ChunkInput& c) : chunk(&c), chars(c.text) {}
  const ChunkInput* chunk;
  ChunkChars chars;
  std::vector<Hit> hits;
  std::vector<char> mask;  // rules the prefilter lets through, when `filtered`
  bool filtered = false;

  // Gives back the matching state's memory once the entities are made, on
  // the worker that made them rather than later on the caller's thread.
  void release();
};

// Appends the accepted matches of one rule in chunk `chunk_index` to `out`:
// at most kMaxMatchesPerRule, each passing the rule's validator and `keep`
// (when not null).
void match_rule(ChunkState& state, std::size_t chunk_index, std::vector<Hit>& out, const CompiledRule& rule,
                std::size_t rule_index, SplitUse& use, const SpanFilter* keep);

// The hits of a chunk that become its entities, in order: all of them when
// spans may overlap, else those that overlap resolution keeps.
[[nodiscard]] std::vector<std::size_t> entity_hits(const ChunkState& state, bool allow_overlapping);

// Appends the entities of the hits `kept` (from entity_hits) to `out`.
void add_entities(const ChunkState& state, const std::vector<std::size_t>& kept, std::span<const CompiledRule> rules,
                  std::vector<RegexEntity>& out);

// The chunk's entities: entity_hits, then add_entities.
[[nodiscard]] std::vector<RegexEntity> entities_of(const ChunkState& state, std::span<const CompiledRule> rules,
                                                   bool allow_overlapping);

}  // namespace orvek::regex
