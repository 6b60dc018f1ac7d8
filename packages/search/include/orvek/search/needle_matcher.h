// Many-needle literal search (Aho-Corasick over bytes), shared by both
// programs: zorvin's masking and demasking, and the desktop's in-place DOCX
// export.
//
//   NeedleMatcher m({"aa", "b"});
//   std::vector<NeedleMatcher::Match> out;
//   m.find("aaab", out);   // {0, 0} and {1, 3}: "aa" at 0 (not again at 1), "b" at 3
//
// For every needle, `find` reports what a left-to-right search of that needle
// alone reports: its matches that do not overlap each other, each search
// going on at the end of the previous match. Matches come in order of their
// end. One pass over the text serves all needles. Needles must not be empty.
// Not thread safe (find keeps scratch state); the const searches may run on
// one matcher from several threads. Tested by tests/needle_matcher_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace orvek::search {

class NeedleMatcher {
 public:
  struct Match {
    std::uint32_t needle;
    std::size_t start;
  };

  explicit NeedleMatcher(const std::vector<std::string_view>& needles);

  // Appends the matches in `text` to `out`.
  void find(std::string_view text, std::vector<Match>& out);

  // find, for a caller that holds at most about `cap` matches: false, with
  // `out` partly written (at most a few thousand matches past `cap`), once
  // the text has more than `cap`, or once the walk has looked at more than
  // `end_cap` ends (each needle ending at a byte is one, kept or not: nested
  // needles such as "a", "aa", "aaa" end many times at each byte). The walk
  // stops there, so a refused text costs about that much work. Otherwise
  // what find appends.
  bool find_within(std::string_view text, std::vector<Match>& out, std::size_t cap,
                   std::size_t end_cap = static_cast<std::size_t>(-1));
  // The ends the last find_within or find_pair_within looked at.
  std::size_t ends_seen() const { return ends_seen_; }

  // find in `a` and in `b`, appending to out_a and out_b: two short texts
  // (pages) are walked side by side, so the cache misses of one overlap
  // those of the other.
  void find_pair(std::string_view a, std::vector<Match>& out_a, std::string_view b, std::vector<Match>& out_b);
  // find_pair that stops, returning false with the outs partly written, once
  // it has looked at more than `end_cap` ends (as find_within counts them;
  // the matches kept are never more than the ends).
  bool find_pair_within(std::string_view a, std::vector<Match>& out_a, std::string_view b, std::vector<Match>& out_b,
                        std::size_t end_cap);

  // Appends every occurrence of every needle, also those that overlap
  // another occurrence of the same needle.
  void find_all(std::string_view text, std::vector<Match>& out);

  // find_all of the needles whose `skip` flag is clear (all when `skip` is
  // null), in order of their end, stopping once more than `cap` are
  // appended: false then.
  bool find_all_within(std::string_view text, std::vector<Match>& out, std::size_t cap,
                       const std::vector<char>* skip = nullptr);

  // Adds to counts[k] the number of occurrences of needle k, overlapping
  // ones included (counts has one element per needle).
  void count_all(std::string_view text, std::vector<std::uint64_t>& counts) const;

  // True when a needle occurs in `text`, or `text` ends with the start of a
  // needle (so text appended to it could complete one).
  bool touches(std::string_view text) const;

  // Whether touches() holds for any of `texts`; several texts are walked
  // side by side, so many short texts cost little more than their bytes.
  bool touches_any(const std::vector<std::string_view>& texts) const;

  // Whether a needle occurs in any of `texts`.
  bool occurs_in_any(const std::vector<std::string_view>& texts) const;

 private:
  // The low two bits give the layout of a node's children; kReports is set
  // when a needle ends at the node or on its fail chain.
  enum Kind : std::uint8_t { kLeaf = 0, kSingle = 1, kSparse = 2, kDense = 3, kLayout = 3, kReports = 4 };
  // 16 bytes, so the hot part of a large automaton stays in cache.
  struct Node {
    std::int32_t fail = 0;
    std::int32_t output = -1;  // nearest node on the fail chain (itself excluded) that ends a needle
    std::int32_t link = 0;     // kSingle: the child; kSparse: first of bytes_/targets_; kDense: table number;
                               // kLeaf with count 1: the needle that ends here
    std::uint16_t count = 0;   // kSparse: number of children; kLeaf: 1 when one needle ends here
    Kind kind = kLeaf;
    unsigned char byte = 0;  // kSingle: the child's byte
  };
  static_assert(sizeof(Node) == 16);

  // The trie of the needles in breadth-first order, as the constructor's
  // steps read it: per node the byte that leads to it, its first child and
  // number of children (children take consecutive numbers), and the number
  // of needles through it.
  struct Trie {
    std::vector<unsigned char> in_byte;
    std::vector<std::int32_t> first_kid;
    std::vector<std::uint32_t> kid_count;
    std::vector<std::uint32_t> weight;
    std::size_t count = 0;
    std::pair<std::size_t, std::size_t> kids(std::size_t n) const {
      const auto first = static_cast<std::size_t>(first_kid[n]);
      return {first, first + kid_count[n]};
    }
  };
  // The constructor's steps, in order.
  Trie build_trie(const std::vector<std::string_view>& needles);
  void flatten(const Trie& trie);
  void link_failures(const Trie& trie);
  void complete_tables(const Trie& trie);
  void mark_reports();
  void renumber_nodes(const Trie& trie);
  void make_quick_table();
  void find_start_bytes();
  // Whether a needle ends at node n itself.
  bool ends_at(std::size_t n) const;

  // A sparse node's list is scanned in order, or, with kOneComparison,
  // searched in one comparison of all its bytes (faster for the long lists
  // that placeholders' digits make, slower for the short ones of words).
  template <bool kOneComparison = false>
  std::int32_t child(std::int32_t node, unsigned char byte) const;
  template <bool kOneComparison = false>
  std::int32_t step(std::int32_t node, unsigned char byte) const;
  // step() for the searches, through quick_ first.
  template <bool kOneComparison = false>
  std::int32_t walk(std::int32_t node, unsigned char byte) const;
  // Whether a needle ends at `node` or on its fail chain.
  bool reports(std::int32_t node) const;
  // Calls on_end(needle, end) for every occurrence in `text`, in order of
  // their end, until it returns false; false then.
  template <typename OnEnd>
  bool each_end(std::string_view text, OnEnd&& on_end) const;
  template <bool kOpenEnd>
  bool any_text(const std::vector<std::string_view>& texts) const;
  // Appends every needle that ends at `node`, its output chain included,
  // each with `end` in place of its start.
  void collect(std::int32_t node, std::size_t end, std::vector<Match>& out) const;
  // Appends each match of `ends` (as collect gives them, in order) unless it
  // overlaps the last match kept for its needle.
  void keep(const std::vector<Match>& ends, std::vector<Match>& out);
  // Starts a search: stamps older than the new generation mean anywhere.
  void next_generation();
  // At most one kept match per end found: room for them all at once, so the
  // many matches of a long text are not copied again each time `out` grows.
  static void make_room(std::vector<Match>& out, std::size_t ends);
  // The first position at or after `from` whose byte starts a needle, or
  // text.size(); only when start_count_ is between 1 and kFewStartBytes.
  std::size_t next_start(std::string_view text, std::size_t from) const;
  // Whether the needles' first bytes are few and seldom in `text`, so that
  // the search can skip from one of them to the next.
  bool skippable(std::string_view text) const;
  // Keeps in `out` what the walk over `text` reports, as the plain walk
  // does, skipping from the root to the next byte that starts a needle;
  // the walks from several such bytes go side by side. False (and `out`
  // partly written) when one of those walks holds too many ends.
  bool walk_from_starts(std::string_view text, std::vector<Match>& out);
  // The walk from text[from], keeping what ends after text[begin] in `out`.
  void walk_plain(std::string_view text, std::size_t from, std::size_t begin, std::vector<Match>& out);
  // The walk of a long text in kStreams pieces side by side.
  void walk_streams(std::string_view text, std::vector<Match>& out);
  // Filters raw_[j] into kept_[j] by piece j's own search.
  void keep_local(std::size_t j);
  // Whether piece j's own matches are the whole search's (given what is kept before it).
  bool streams_agree(std::size_t j) const;

  static constexpr std::size_t kStreams = 4;
  // At most this many distinct first bytes are looked for by skipping.
  static constexpr std::size_t kFewStartBytes = 4;

  // Per needle: where its own search goes on, in the find call `stamp`
  // (older stamps mean anywhere), and its length; together, so a match
  // reads one place.
  struct NeedleState {
    std::size_t next_start;
    std::size_t size;
    std::uint32_t stamp;
  };

  std::vector<NeedleState> state_;
  std::vector<std::uint32_t> ends_;  // needles ending at node n: ends_[end_first_[n] .. end_first_[n + 1])
  std::vector<std::uint32_t> end_first_;
  std::vector<Node> nodes_;
  // Per node, two bytes of what a search reads at every step: whether it
  // reports, and, for a node whose one child follows it in the numbering,
  // that child's byte. Along a needle's own tail, which lies in nodes no
  // other needle shares, a search then reads 32 nodes a cache line rather
  // than 4.
  static constexpr std::uint16_t kQuickReports = 0x4000;
  static constexpr std::uint16_t kQuickSingle = 0x8000;
  std::vector<std::uint16_t> quick_;
  std::vector<unsigned char> bytes_;  // padded, so 16 bytes may be read from any list's start
  std::vector<std::int32_t> targets_;
  std::vector<std::int32_t> dense_;   // 256 per dense node; root is dense
  std::vector<Match> raw_[kStreams];  // find: ends of each piece of the text, not yet kept
  // Ends held before they are kept: a few thousand, whatever the text.
  static constexpr std::size_t kHeldEnds = 4096;
  // A piece's own search (pieces after the first): where each needle's
  // search goes on, where its first match starts, and whether an end that
  // overlaps that first match was passed over.
  struct LocalState {
    std::size_t next_start = 0;
    std::size_t first_start = 0;
    std::uint32_t stamp = 0;
    bool shadowed = false;
  };
  std::vector<LocalState> local_[kStreams - 1];
  std::vector<Match> kept_[kStreams];  // what each piece's own search keeps, as ends
  std::size_t passed_[kStreams] = {};  // ends its own search passed over
  static constexpr std::size_t kLanes = 8;
  std::vector<Match> lane_raw_[kLanes];  // walk_from_starts: matches of each walk
  unsigned char start_bytes_[kFewStartBytes] = {};
  std::size_t start_count_ = 0;  // distinct first bytes of the needles
  std::size_t longest_ = 0;
  std::uint32_t generation_ = 0;
  bool all_ = false;  // find_all: report overlapping occurrences too
  // find_within: the size `out` may reach, the ends the walk may look at,
  // the ends it looked at, and whether the walk passed either limit.
  std::size_t limit_ = static_cast<std::size_t>(-1);
  std::size_t end_limit_ = static_cast<std::size_t>(-1);
  std::size_t ends_seen_ = 0;
  bool over_ = false;
  // Whether `out` (and the pieces' own matches, held beside it) passed
  // limit_, or the ends looked at end_limit_.
  bool past_limit(const std::vector<Match>& out, std::size_t held = 0) {
    if (out.size() + held > limit_ || ends_seen_ > end_limit_) over_ = true;
    return over_;
  }
};

}  // namespace orvek::search
