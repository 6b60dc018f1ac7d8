// The Aho-Corasick matcher of needle_matcher.h. Tested by
// tests/needle_matcher_test.cpp.
#include "orvek/search/needle_matcher.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>

namespace orvek::search {
namespace {

// Texts are searched in several pieces side by side when each piece has at
// least this many bytes; shorter ones (a page) in one walk, where the pieces'
// set-up and their early starts would cost more than the overlap gains.
constexpr std::size_t kLongPiece = 16384;

// Nodes with more children than this get a full 256-entry table.
constexpr std::size_t kDenseThreshold = 12;  // at most 16, the bytes one comparison reads

// A text is searched by skipping to the bytes that start a needle when, in
// its first bytes, they are at most one in this many.
constexpr std::size_t kSparseStarts = 16;
constexpr std::size_t kStartSample = 16384;

}  // namespace

NeedleMatcher::NeedleMatcher(const std::vector<std::string_view>& needles) {
  const Trie trie = build_trie(needles);
  flatten(trie);
  link_failures(trie);
  complete_tables(trie);
  mark_reports();
  renumber_nodes(trie);
  make_quick_table();
  find_start_bytes();
}

NeedleMatcher::Trie NeedleMatcher::build_trie(const std::vector<std::string_view>& needles) {
  // One contiguous copy of the needles: sorting them and building the trie
  // read it instead of texts spread over the caller's memory.
  std::size_t total = 0;
  for (std::string_view n : needles) total += n.size();
  std::vector<char> bytes;
  bytes.reserve(total);
  for (std::string_view n : needles) bytes.insert(bytes.end(), n.begin(), n.end());
  std::vector<std::string_view> views;
  views.reserve(needles.size());
  state_.reserve(needles.size());
  for (std::size_t at = 0; std::string_view n : needles) {
    views.emplace_back(bytes.data() + at, n.size());
    state_.push_back(NeedleState{0, n.size(), 0});
    longest_ = std::max(longest_, n.size());
    at += n.size();
  }
  // The trie in breadth-first order, from the needles sorted by their bytes:
  // a node is the run of sorted needles that share its path, and its
  // children split that run by the next byte. Children come in byte order
  // and take consecutive numbers.
  std::vector<std::uint32_t> order(views.size());
  std::iota(order.begin(), order.end(), 0U);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return views[a] < views[b]; });
  struct Run {
    std::uint32_t lo, hi;  // order[lo, hi): the needles through this node
    std::uint32_t depth;
  };
  std::vector<Run> runs{Run{0, static_cast<std::uint32_t>(order.size()), 0}};
  Trie trie;
  std::vector<unsigned char>& in_byte = trie.in_byte;
  in_byte.push_back(0);
  std::vector<std::int32_t>& first_kid = trie.first_kid;
  std::vector<std::uint32_t>& kid_count = trie.kid_count;
  std::vector<std::uint32_t>& weight = trie.weight;
  for (std::size_t u = 0; u < runs.size(); ++u) {
    const Run run = runs[u];
    weight.push_back(run.hi - run.lo);
    std::uint32_t i = run.lo;
    end_first_.push_back(static_cast<std::uint32_t>(ends_.size()));
    // Needles that end here come first; equal needles keep their order.
    for (; i < run.hi && views[order[i]].size() == run.depth; ++i) {
      if (run.depth > 0) ends_.push_back(order[i]);
    }
    first_kid.push_back(static_cast<std::int32_t>(runs.size()));
    while (i < run.hi) {
      const auto b = static_cast<unsigned char>(views[order[i]][run.depth]);
      std::uint32_t j = i + 1;
      while (j < run.hi && static_cast<unsigned char>(views[order[j]][run.depth]) == b) ++j;
      runs.push_back(Run{i, j, run.depth + 1});
      in_byte.push_back(b);
      i = j;
    }
    kid_count.push_back(static_cast<std::uint32_t>(runs.size()) - static_cast<std::uint32_t>(first_kid.back()));
  }
  trie.count = runs.size();
  end_first_.push_back(static_cast<std::uint32_t>(ends_.size()));
  return trie;
}

bool NeedleMatcher::ends_at(std::size_t n) const { return end_first_[n + 1] > end_first_[n]; }

void NeedleMatcher::flatten(const Trie& trie) {
  const std::size_t count = trie.count;
  const auto& in_byte = trie.in_byte;
  auto kids = [&](std::size_t n) { return trie.kids(n); };
  // Flatten: one inline child, sorted sparse lists, or a table for the root
  // and busy nodes.
  nodes_.resize(count);
  for (std::size_t n = 0; n < count; ++n) {
    const auto [first, last] = kids(n);
    const std::size_t size = last - first;
    Node& node = nodes_[n];
    if (n == 0 || size > kDenseThreshold) {
      node.kind = kDense;
      node.link = static_cast<std::int32_t>(dense_.size() / 256);
      // The root's missing children lead back to the root itself.
      dense_.resize(dense_.size() + 256, n == 0 ? 0 : -1);
      for (std::size_t v = first; v < last; ++v) {
        dense_[static_cast<std::size_t>(node.link) * 256 + in_byte[v]] = static_cast<std::int32_t>(v);
      }
    } else if (size == 1) {
      node.kind = kSingle;
      node.byte = in_byte[first];
      node.link = static_cast<std::int32_t>(first);
    } else if (size > 1) {
      node.kind = kSparse;
      node.link = static_cast<std::int32_t>(bytes_.size());
      node.count = static_cast<std::uint16_t>(size);
      for (std::size_t v = first; v < last; ++v) {
        bytes_.push_back(in_byte[v]);
        targets_.push_back(static_cast<std::int32_t>(v));
      }
    }
  }
}

void NeedleMatcher::link_failures(const Trie& trie) {
  const std::size_t count = trie.count;
  const auto& in_byte = trie.in_byte;
  auto kids = [&](std::size_t n) { return trie.kids(n); };
  // Failure and output links, breadth first (the order of the numbers); the
  // children of the root fail to the root.
  for (std::size_t u = 1; u < count; ++u) {
    const auto [first, last] = kids(u);
    for (std::size_t v = first; v < last; ++v) {
      std::int32_t f = step(nodes_[u].fail, in_byte[v]);
      Node& nv = nodes_[v];
      nv.fail = f;
      nv.output = ends_at(static_cast<std::size_t>(f)) ? f : nodes_[static_cast<std::size_t>(f)].output;
    }
  }
}

void NeedleMatcher::complete_tables(const Trie& trie) {
  const std::size_t count = trie.count;
  const auto& in_byte = trie.in_byte;
  auto kids = [&](std::size_t n) { return trie.kids(n); };
  // The children of the root always get a table. Every table is then made
  // complete, missing entries taken from the failure node's transitions, so
  // from a node with a table a mismatch costs no walk. Breadth-first order
  // fills each failure node's entries before they are needed.
  const auto [root_first, root_last] = kids(0);
  for (std::size_t t = root_first; t < root_last; ++t) {
    Node& n = nodes_[t];
    if (n.kind == kDense) continue;
    std::int32_t table = static_cast<std::int32_t>(dense_.size() / 256);
    dense_.resize(dense_.size() + 256, -1);
    const auto [first, last] = kids(t);
    for (std::size_t v = first; v < last; ++v) {
      dense_[static_cast<std::size_t>(table) * 256 + in_byte[v]] = static_cast<std::int32_t>(v);
    }
    n.kind = kDense;
    n.link = table;
    n.count = 0;
  }
  for (std::size_t u = 1; u < count; ++u) {
    Node& n = nodes_[u];
    if (n.kind == kDense) {
      for (int b = 0; b < 256; ++b) {
        std::int32_t& cell = dense_[static_cast<std::size_t>(n.link) * 256 + static_cast<std::size_t>(b)];
        if (cell < 0) cell = step(n.fail, static_cast<unsigned char>(b));
      }
    }
  }
}

void NeedleMatcher::mark_reports() {
  for (std::size_t n = 0; n < nodes_.size(); ++n) {
    if (ends_at(n) || nodes_[n].output >= 0) {
      nodes_[n].kind = static_cast<Kind>(nodes_[n].kind | kReports);
    }
  }
}

void NeedleMatcher::renumber_nodes(const Trie& trie) {
  const std::size_t count = trie.count;
  auto kids = [&](std::size_t n) { return trie.kids(n); };
  const auto& weight = trie.weight;
  // Renumbered depth first (children in byte order), then ordered by the
  // number of needles through each node, most first: a stable sort, so
  // depth-first order holds among equals, and the root, which every needle
  // passes, stays first. The nodes that many needles share, which the
  // text's words and every match walk, then lie together at the front, and
  // stay in cache even when the rest of a large automaton does not. A
  // needle's own tail (the nodes only it passes through) keeps running
  // forward through memory, as do the single-child chains that the same
  // needles share, so a search that walks one touches a few cache lines
  // instead of one per byte.
  std::vector<std::int32_t> renumber(count);
  {
    std::vector<std::uint32_t> dfs;
    dfs.reserve(count);
    std::vector<std::uint32_t> stack{0};
    while (!stack.empty()) {
      const std::uint32_t n = stack.back();
      stack.pop_back();
      dfs.push_back(n);
      const auto [first, last] = kids(n);
      for (std::size_t v = last; v > first; --v) stack.push_back(static_cast<std::uint32_t>(v - 1));
    }
    // Most nodes are on one needle's tail: those go to the back as they are.
    const auto shared_end =
        std::stable_partition(dfs.begin(), dfs.end(), [&](std::uint32_t n) { return weight[n] > 1; });
    std::stable_sort(dfs.begin(), shared_end, [&](std::uint32_t a, std::uint32_t b) { return weight[a] > weight[b]; });
    for (std::size_t i = 0; i < count; ++i) renumber[dfs[i]] = static_cast<std::int32_t>(i);
  }
  // Nodes, child lists and ends in the new order, so the lists of the nodes
  // along a path lie together too. A leaf where one needle ends names it
  // itself, sparing a match two lookups.
  std::vector<std::uint32_t> old_of(count);
  for (std::size_t n = 0; n < count; ++n) old_of[static_cast<std::size_t>(renumber[n])] = static_cast<std::uint32_t>(n);
  std::vector<Node> moved(count);
  std::vector<unsigned char> moved_bytes;
  std::vector<std::int32_t> moved_targets;
  std::vector<std::uint32_t> moved_ends;
  std::vector<std::uint32_t> moved_first(count + 1);
  moved_bytes.reserve(bytes_.size());
  moved_targets.reserve(targets_.size());
  moved_ends.reserve(ends_.size());
  for (std::size_t j = 0; j < count; ++j) {
    const std::uint32_t n = old_of[j];
    Node node = nodes_[n];
    node.fail = renumber[static_cast<std::size_t>(node.fail)];
    if (node.output >= 0) node.output = renumber[static_cast<std::size_t>(node.output)];
    switch (node.kind & kLayout) {
      case kSingle:
        node.link = renumber[static_cast<std::size_t>(node.link)];
        break;
      case kSparse: {
        const auto from = static_cast<std::size_t>(node.link);
        node.link = static_cast<std::int32_t>(moved_bytes.size());
        for (std::size_t i = from; i < from + node.count; ++i) {
          moved_bytes.push_back(bytes_[i]);
          moved_targets.push_back(renumber[static_cast<std::size_t>(targets_[i])]);
        }
        break;
      }
      case kLeaf:
        if (end_first_[n + 1] - end_first_[n] == 1) {
          node.count = 1;
          node.link = static_cast<std::int32_t>(ends_[end_first_[n]]);
        }
        break;
      default:
        break;
    }
    moved[j] = node;
    moved_first[j] = static_cast<std::uint32_t>(moved_ends.size());
    moved_ends.insert(moved_ends.end(), ends_.begin() + end_first_[n], ends_.begin() + end_first_[n + 1]);
  }
  moved_first[count] = static_cast<std::uint32_t>(moved_ends.size());
  for (std::int32_t& t : dense_) t = renumber[static_cast<std::size_t>(t)];
  nodes_ = std::move(moved);
  bytes_ = std::move(moved_bytes);
  bytes_.resize(bytes_.size() + 16);  // the walks between start bytes read a list's 16 bytes at once
  targets_ = std::move(moved_targets);
  ends_ = std::move(moved_ends);
  end_first_ = std::move(moved_first);
}

void NeedleMatcher::make_quick_table() {
  quick_.resize(nodes_.size());
  for (std::size_t n = 0; n < nodes_.size(); ++n) {
    const Node& node = nodes_[n];
    std::uint16_t q = (node.kind & kReports) ? kQuickReports : 0;
    if ((node.kind & kLayout) == kSingle && static_cast<std::size_t>(node.link) == n + 1) {
      q |= kQuickSingle | node.byte;
    }
    quick_[n] = q;
  }
}

void NeedleMatcher::find_start_bytes() {
  // The bytes that lead away from the root (its table is the first). Unused
  // places repeat the first, so a search compares with all of them alike.
  for (std::size_t b = 0; b < 256; ++b) {
    if (dense_[b] == 0) continue;
    if (start_count_ < kFewStartBytes) start_bytes_[start_count_] = static_cast<unsigned char>(b);
    ++start_count_;
  }
  for (std::size_t k = start_count_; k < kFewStartBytes; ++k) start_bytes_[k] = start_bytes_[0];
}

template <bool kOneComparison>
[[gnu::always_inline]] inline std::int32_t NeedleMatcher::child(std::int32_t node, unsigned char byte) const {
  const Node& n = nodes_[static_cast<std::size_t>(node)];
  switch (n.kind & kLayout) {
    case kSingle:
      return n.byte == byte ? n.link : -1;
    case kDense:
      return dense_[static_cast<std::size_t>(n.link) * 256 + byte];
    case kSparse: {
      const unsigned char* b = bytes_.data() + n.link;
      if constexpr (kOneComparison) {
        // Bytes past the list's end are masked off.
        const __m128i hit = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)),
                                           _mm_set1_epi8(static_cast<char>(byte)));
        const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(hit)) & ((1U << n.count) - 1U);
        return found != 0 ? targets_[static_cast<std::size_t>(n.link) + static_cast<std::size_t>(__builtin_ctz(found))]
                          : -1;
      } else {
        for (std::uint32_t i = 0; i < n.count; ++i) {
          if (b[i] == byte) return targets_[static_cast<std::size_t>(n.link) + i];
          if (b[i] > byte) break;
        }
        return -1;
      }
    }
    default:
      return -1;
  }
}

template <bool kOneComparison>
[[gnu::always_inline]] inline std::int32_t NeedleMatcher::step(std::int32_t node, unsigned char byte) const {
  for (;;) {
    std::int32_t c = child<kOneComparison>(node, byte);
    if (c >= 0) return c;
    node = nodes_[static_cast<std::size_t>(node)].fail;
  }
}

template <bool kOneComparison>
[[gnu::always_inline]] inline std::int32_t NeedleMatcher::walk(std::int32_t node, unsigned char byte) const {
  if ((quick_[static_cast<std::size_t>(node)] & ~kQuickReports) == (kQuickSingle | byte)) return node + 1;
  return step<kOneComparison>(node, byte);
}

[[gnu::always_inline]] inline bool NeedleMatcher::reports(std::int32_t node) const {
  return (quick_[static_cast<std::size_t>(node)] & kQuickReports) != 0;
}

void NeedleMatcher::collect(std::int32_t node, std::size_t end, std::vector<Match>& out) const {
  for (std::int32_t x = node; x >= 0;) {
    const Node& n = nodes_[static_cast<std::size_t>(x)];
    if ((n.kind & kLayout) == kLeaf && n.count == 1) {
      const auto k = static_cast<std::uint32_t>(n.link);
      // Its state is read once the text is walked: fetched now.
      __builtin_prefetch(&state_[k]);
      out.push_back(Match{k, end});
    } else {
      const std::uint32_t last = end_first_[static_cast<std::size_t>(x) + 1];
      for (std::uint32_t i = end_first_[static_cast<std::size_t>(x)]; i < last; ++i) {
        out.push_back(Match{ends_[i], end});
      }
    }
    x = n.output;
  }
}

void NeedleMatcher::keep(const std::vector<Match>& ends, std::vector<Match>& out) {
  ends_seen_ += ends.size();
  // The needles' states do not fit the caches when there are many: each is
  // fetched a few matches ahead of its turn.
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    if (i + kAhead < ends.size()) __builtin_prefetch(&state_[ends[i + kAhead].needle]);
    NeedleState& st = state_[ends[i].needle];
    const std::size_t start = ends[i].start - st.size;
    if (!all_ && st.stamp == generation_ && start < st.next_start) continue;
    st.stamp = generation_;
    st.next_start = start + st.size;
    out.push_back(Match{ends[i].needle, start});
  }
}

bool NeedleMatcher::touches(std::string_view text) const {
  if (state_.empty()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::int32_t s = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    s = walk(s, p[i]);
    if (reports(s)) return true;
  }
  return s != 0;
}

// True when some text reaches a node that ends a needle or, with kOpenEnd,
// ends anywhere but at the root. kStreams texts are walked side by side.
template <bool kOpenEnd>
bool NeedleMatcher::any_text(const std::vector<std::string_view>& texts) const {
  if (state_.empty()) return false;
  struct Lane {
    const unsigned char* at = nullptr;
    const unsigned char* end = nullptr;
    std::int32_t state = 0;
  };
  Lane lanes[kStreams];
  std::size_t next = 0;
  auto load = [&](Lane& lane) {
    while (next < texts.size()) {
      const std::string_view t = texts[next++];
      if (t.empty()) continue;
      lane.at = reinterpret_cast<const unsigned char*>(t.data());
      lane.end = lane.at + t.size();
      lane.state = 0;
      return;
    }
    lane.at = lane.end = nullptr;
  };
  for (Lane& lane : lanes) load(lane);
  for (;;) {
    bool busy = false;
    for (Lane& lane : lanes) {
      if (lane.at == lane.end) continue;
      busy = true;
      lane.state = walk(lane.state, *lane.at++);
      if (reports(lane.state)) return true;
      if (lane.at == lane.end) {
        if (kOpenEnd && lane.state != 0) return true;
        load(lane);
      }
    }
    if (!busy) return false;
  }
}

bool NeedleMatcher::touches_any(const std::vector<std::string_view>& texts) const { return any_text<true>(texts); }

bool NeedleMatcher::occurs_in_any(const std::vector<std::string_view>& texts) const { return any_text<false>(texts); }

void NeedleMatcher::make_room(std::vector<Match>& out, std::size_t ends) {
  if (out.capacity() - out.size() < ends) out.reserve(std::max(out.size() + ends, 2 * out.capacity()));
}

void NeedleMatcher::next_generation() {
  if (++generation_ == 0) {
    for (NeedleState& st : state_) st.stamp = 0;
    for (std::vector<LocalState>& local : local_) {
      for (LocalState& st : local) st.stamp = 0;
    }
    generation_ = 1;
  }
}

void NeedleMatcher::find_pair(std::string_view a, std::vector<Match>& out_a, std::string_view b,
                              std::vector<Match>& out_b) {
  if (state_.empty()) return;
  const std::size_t long_text = std::max<std::size_t>(kLongPiece, 4 * longest_) * kStreams;
  if (a.size() >= long_text || b.size() >= long_text) {
    find(a, out_a);
    find(b, out_b);
    return;
  }
  std::vector<Match>& raw_a = raw_[0];
  std::vector<Match>& raw_b = raw_[1];
  raw_a.clear();
  raw_b.clear();
  const auto* pa = reinterpret_cast<const unsigned char*>(a.data());
  const auto* pb = reinterpret_cast<const unsigned char*>(b.data());
  const std::size_t together = std::min(a.size(), b.size());
  // Both walks hold every end until they are kept; when overlapping ends
  // pile up, each text is searched alone, keeping as it goes.
  bool crowded = false;
  // One byte of one walk: the state after it, and what ends there.
  const auto advance = [&](std::int32_t& state, unsigned char c, std::size_t end, std::vector<Match>& raw) {
    state = walk(state, c);
    if (reports(state)) {
      collect(state, end, raw);
      crowded = raw_a.size() + raw_b.size() > kHeldEnds;
    }
  };
  std::int32_t sa = 0;
  std::int32_t sb = 0;
  std::size_t i = 0;
  for (; i < together && !crowded; ++i) {
    advance(sa, pa[i], i + 1, raw_a);
    advance(sb, pb[i], i + 1, raw_b);
  }
  for (std::size_t j = i; j < a.size() && !crowded; ++j) advance(sa, pa[j], j + 1, raw_a);
  for (std::size_t j = i; j < b.size() && !crowded; ++j) advance(sb, pb[j], j + 1, raw_b);
  if (crowded) {
    find(a, out_a);
    find(b, out_b);
    return;
  }
  next_generation();
  keep(raw_a, out_a);
  next_generation();
  keep(raw_b, out_b);
  if (ends_seen_ > end_limit_) over_ = true;
}

bool NeedleMatcher::find_pair_within(std::string_view a, std::vector<Match>& out_a, std::string_view b,
                                     std::vector<Match>& out_b, std::size_t end_cap) {
  end_limit_ = end_cap;
  ends_seen_ = 0;
  over_ = false;
  find_pair(a, out_a, b, out_b);
  end_limit_ = static_cast<std::size_t>(-1);
  const bool within = !over_;
  over_ = false;
  return within;
}

std::size_t NeedleMatcher::next_start(std::string_view text, std::size_t from) const {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  if (from >= size) return size;
  if (start_count_ == 1) {
    const void* at = std::memchr(p + from, start_bytes_[0], size - from);
    return at ? static_cast<std::size_t>(static_cast<const unsigned char*>(at) - p) : size;
  }
  __m128i wanted[kFewStartBytes];
  for (std::size_t k = 0; k < kFewStartBytes; ++k) wanted[k] = _mm_set1_epi8(static_cast<char>(start_bytes_[k]));
  std::size_t i = from;
  for (; i + 16 <= size; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hit = _mm_cmpeq_epi8(block, wanted[0]);
    for (std::size_t k = 1; k < kFewStartBytes; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(block, wanted[k]));
    if (const int mask = _mm_movemask_epi8(hit); mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  for (; i < size; ++i) {
    for (std::size_t k = 0; k < kFewStartBytes; ++k) {
      if (p[i] == start_bytes_[k]) return i;
    }
  }
  return size;
}

bool NeedleMatcher::skippable(std::string_view text) const {
  if (start_count_ == 0 || start_count_ > kFewStartBytes) return false;
  const std::string_view sample = text.substr(0, kStartSample);
  std::size_t starts = 0;
  for (std::size_t at = next_start(sample, 0); at < sample.size(); at = next_start(sample, at + 1)) {
    if (++starts * kSparseStarts > sample.size()) return false;
  }
  return true;
}

// Outside a walk the automaton is at the root, where every byte but those
// that start a needle leaves it. A walk begins at such a byte and ends when
// the automaton is back at the root (or at the text's end), reporting what
// the plain walk reports there. Walks from the next few such bytes go side
// by side, so that their cache misses overlap; each but the first assumes
// that the walk before it has ended by its first byte. One that the walk
// before it reaches while still under way did not begin at the root: it is
// dropped (it could only find again what that walk finds, and it ends no
// later), and the walks after it are judged by the one before it. What the
// walks of one turn report is kept at the end of the turn, the first walk's
// (which is never dropped) also on the way; false, with `out` partly
// written, when another walk holds more than kHeldEnds ends.
bool NeedleMatcher::walk_from_starts(std::string_view text, std::vector<Match>& out) {
  struct Lane {
    std::size_t start;
    std::size_t at;
    std::int32_t state;
    bool live;
    bool dropped;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  Lane lanes[kLanes];
  for (std::size_t pos = next_start(text, 0); pos < size;) {
    std::size_t n = 0;
    for (std::size_t c = pos; n < kLanes && c < size; c = next_start(text, c + 1)) {
      lanes[n] = Lane{c, c, 0, true, false};
      lane_raw_[n].clear();
      ++n;
    }
    std::size_t head = 0;  // the last walk known to begin at the root
    std::size_t live = n;
    while (live > 0) {
      for (std::size_t j = 0; j < n; ++j) {
        Lane& l = lanes[j];
        if (!l.live) continue;
        l.state = walk<true>(l.state, p[l.at]);
        ++l.at;
        if (reports(l.state)) {
          std::vector<Match>& raw = lane_raw_[j];
          collect(l.state, l.at, raw);
          if (raw.size() > kHeldEnds) {
            if (j != 0) return false;
            make_room(out, raw.size());
            keep(raw, out);
            raw.clear();
            if (past_limit(out)) return true;
          }
        }
        if (l.state == 0 || l.at == size) {
          l.live = false;
          --live;
        }
      }
      for (;;) {
        // A walk under way has left the root before every byte up to where
        // it is; an ended one before the bytes up to where it ended.
        const Lane& h = lanes[head];
        std::size_t k = head + 1;
        for (; k < n && (h.live ? lanes[k].start <= h.at : lanes[k].start < h.at); ++k) {
          Lane& l = lanes[k];
          if (l.dropped) continue;
          l.dropped = true;
          if (l.live) {
            l.live = false;
            --live;
          }
        }
        if (h.live || k == n) break;
        head = k;  // it begins where the head's walk ended or later: at the root
      }
    }
    std::size_t ends = 0;
    for (std::size_t j = 0; j < n; ++j) ends += lanes[j].dropped ? 0 : lane_raw_[j].size();
    make_room(out, ends);
    for (std::size_t j = 0; j < n; ++j) {
      if (!lanes[j].dropped) keep(lane_raw_[j], out);
    }
    if (past_limit(out)) return true;
    pos = next_start(text, lanes[head].at);
  }
  return true;
}

void NeedleMatcher::walk_plain(std::string_view text, std::size_t from, std::size_t begin, std::vector<Match>& out) {
  // Each end is kept or dropped where it is found: nothing is held.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  auto consider = [&](std::uint32_t k, std::size_t end) {
    ++ends_seen_;
    NeedleState& st = state_[k];
    const std::size_t start = end - st.size;
    if (!all_ && st.stamp == generation_ && start < st.next_start) return;
    st.stamp = generation_;
    st.next_start = end;
    out.push_back(Match{k, start});
  };
  std::int32_t s = 0;
  for (std::size_t i = from; i < size; ++i) {
    s = walk(s, p[i]);
    if (!reports(s) || i < begin) continue;
    for (std::int32_t x = s; x >= 0;) {
      const Node& n = nodes_[static_cast<std::size_t>(x)];
      if ((n.kind & kLayout) == kLeaf && n.count == 1) {
        consider(static_cast<std::uint32_t>(n.link), i + 1);
      } else {
        const std::uint32_t last = end_first_[static_cast<std::size_t>(x) + 1];
        for (std::uint32_t e = end_first_[static_cast<std::size_t>(x)]; e < last; ++e) consider(ends_[e], i + 1);
      }
      x = n.output;
    }
    if ((out.size() > limit_ || ends_seen_ > end_limit_) && past_limit(out)) return;
  }
}

// What stream j's own search keeps of raw_[j], in kept_[j] (as ends, like
// raw_): its search starts at the stream's first byte, as if no match lay
// before it. `local_[j - 1]` records, per needle, its first match in the
// stream and whether an overlapping end was passed over while that match
// was the last kept: the two facts that tell whether the stream's matches
// are those of the whole text's search (see streams_agree).
void NeedleMatcher::keep_local(std::size_t j) {
  std::vector<LocalState>& local = local_[j - 1];
  std::vector<Match>& kept = kept_[j];
  const std::vector<Match>& ends = raw_[j];
  ends_seen_ += ends.size();
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < ends.size(); ++i) {
    if (i + kAhead < ends.size()) {
      __builtin_prefetch(&local[ends[i + kAhead].needle]);
      __builtin_prefetch(&state_[ends[i + kAhead].needle]);
    }
    const std::uint32_t k = ends[i].needle;
    LocalState& st = local[k];
    const std::size_t size = state_[k].size;
    const std::size_t start = ends[i].start - size;
    if (st.stamp != generation_) {
      st.stamp = generation_;
      st.first_start = start;
      st.shadowed = false;
    } else if (!all_ && start < st.next_start) {
      ++passed_[j];
      if (st.next_start == st.first_start + size) st.shadowed = true;
      continue;
    }
    st.next_start = start + size;
    kept.push_back(ends[i]);
  }
}

// Whether keeping kept_[j] after the streams before it gives what one search
// of the whole text gives. That search reaches the stream's first byte with
// each needle's next match due at or before that byte, and then keeps the
// stream's own matches, except perhaps its first of a needle, when that
// overlaps the last match before the stream: dropping it is all that
// differs, unless the stream's own search passed over a place that
// overlaps it (that place may be the whole search's next match). Only then
// is the rest searched again.
bool NeedleMatcher::streams_agree(std::size_t j) const {
  const std::vector<LocalState>& local = local_[j - 1];
  for (const Match& m : kept_[j]) {
    const LocalState& ls = local[m.needle];
    if (!ls.shadowed) continue;
    const NeedleState& st = state_[m.needle];
    const std::size_t start = m.start - st.size;
    if (start == ls.first_start && st.stamp == generation_ && start < st.next_start) return false;
  }
  return true;
}

void NeedleMatcher::walk_streams(std::string_view text, std::vector<Match>& out) {
  // The text is cut into kStreams pieces searched side by side: their walks
  // through the automaton do not wait for each other, so the processor
  // overlaps their cache misses. A piece's search starts longest_ - 1 bytes
  // early, since the automaton's state at a byte depends only on that many
  // bytes before it, and reports from the piece's own start. The first
  // piece keeps its matches as it goes; every other one keeps what its own
  // search would keep, and is joined to the pieces before it at the end.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  const std::size_t base = out.size();
  const std::size_t piece = size / kStreams;
  std::size_t from[kStreams];   // where each search starts
  std::size_t begin[kStreams];  // where it reports from
  std::size_t stop[kStreams];
  std::int32_t state[kStreams];
  std::size_t kept_before[kStreams];  // kept_[j].size() at the last check
  for (std::size_t j = 0; j < kStreams; ++j) {
    begin[j] = j * piece;
    from[j] = j == 0 ? 0 : begin[j] - (longest_ - 1);
    stop[j] = j + 1 == kStreams ? size : (j + 1) * piece;
    state[j] = 0;
    raw_[j].clear();
    kept_[j].clear();
    passed_[j] = 0;
    kept_before[j] = 0;
    if (j > 0 && local_[j - 1].size() < state_.size()) local_[j - 1].resize(state_.size(), LocalState{});
  }
  // Text where the needles overlap themselves over and over (a long run of
  // one letter) passes over far more ends than it keeps: then the pieces'
  // own searches are given up and the text searched in one walk.
  bool overlapping = false;
  // The pieces' own matches are held beside `out` until they are joined.
  auto held = [&] {
    std::size_t n = 0;
    for (std::size_t j = 1; j < kStreams; ++j) n += kept_[j].size();
    return n;
  };
  auto flush = [&](std::size_t j) {
    if (j == 0) {
      make_room(out, raw_[0].size());
      keep(raw_[0], out);
    } else {
      keep_local(j);
      kept_before[j] = kept_[j].size();
      if (passed_[j] > kept_before[j] + kHeldEnds) overlapping = true;
    }
    raw_[j].clear();
    if (past_limit(out, held())) overlapping = true;
  };
  auto advance = [&](std::size_t j, std::size_t i) {
    state[j] = walk(state[j], p[i]);
    if (reports(state[j]) && i >= begin[j]) {
      collect(state[j], i + 1, raw_[j]);
      if (raw_[j].size() > kHeldEnds) flush(j);
    }
  };
  std::size_t together = stop[0] - from[0];
  for (std::size_t j = 1; j < kStreams; ++j) together = std::min(together, stop[j] - from[j]);
  for (std::size_t t = 0; t < together && !overlapping; ++t) {
    for (std::size_t j = 0; j < kStreams; ++j) advance(j, from[j] + t);
  }
  for (std::size_t j = 0; j < kStreams && !overlapping; ++j) {
    for (std::size_t i = from[j] + together; i < stop[j] && !overlapping; ++i) advance(j, i);
  }
  for (std::size_t j = 0; j < kStreams && !overlapping; ++j) flush(j);
  if (over_) return;
  if (overlapping) {
    out.resize(base);
    next_generation();
    walk_plain(text, 0, 0, out);
    return;
  }
  std::size_t ends = 0;
  for (std::size_t j = 1; j < kStreams; ++j) ends += kept_[j].size();
  make_room(out, ends);
  for (std::size_t j = 1; j < kStreams; ++j) {
    if (!streams_agree(j)) {
      walk_plain(text, from[j], begin[j], out);
      return;
    }
    keep(kept_[j], out);
  }
}

bool NeedleMatcher::find_within(std::string_view text, std::vector<Match>& out, std::size_t cap, std::size_t end_cap) {
  limit_ = out.size() + cap;
  end_limit_ = end_cap;
  ends_seen_ = 0;
  over_ = false;
  find(text, out);
  limit_ = static_cast<std::size_t>(-1);
  end_limit_ = static_cast<std::size_t>(-1);
  const bool within = !over_;
  over_ = false;
  return within;
}

void NeedleMatcher::find(std::string_view text, std::vector<Match>& out) {
  if (state_.empty()) return;
  next_generation();
  // Each needle's matches are kept while the text is walked, a few thousand
  // ends at a time: a text where needles overlap themselves at every byte
  // ends at many more places than it keeps.
  if (skippable(text)) {
    const std::size_t base = out.size();
    if (walk_from_starts(text, out) || over_) return;
    out.resize(base);
    next_generation();
    walk_plain(text, 0, 0, out);
    return;
  }
  const std::size_t piece = text.size() / kStreams;
  if (piece < std::max<std::size_t>(kLongPiece, 4 * longest_)) {
    walk_plain(text, 0, 0, out);
    return;
  }
  walk_streams(text, out);
}

template <typename OnEnd>
bool NeedleMatcher::each_end(std::string_view text, OnEnd&& on_end) const {
  if (state_.empty()) return true;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::int32_t s = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    s = walk(s, p[i]);
    if (!reports(s)) continue;
    for (std::int32_t x = s; x >= 0;) {
      const Node& n = nodes_[static_cast<std::size_t>(x)];
      if ((n.kind & kLayout) == kLeaf && n.count == 1) {
        if (!on_end(static_cast<std::uint32_t>(n.link), i + 1)) return false;
      } else {
        const std::uint32_t last = end_first_[static_cast<std::size_t>(x) + 1];
        for (std::uint32_t e = end_first_[static_cast<std::size_t>(x)]; e < last; ++e) {
          if (!on_end(ends_[e], i + 1)) return false;
        }
      }
      x = n.output;
    }
  }
  return true;
}

bool NeedleMatcher::find_all_within(std::string_view text, std::vector<Match>& out, std::size_t cap,
                                    const std::vector<char>* skip) {
  std::size_t added = 0;
  return each_end(text, [&](std::uint32_t k, std::size_t end) {
    if (skip && (*skip)[k]) return true;
    out.push_back(Match{k, end - state_[k].size});
    return ++added <= cap;
  });
}

void NeedleMatcher::count_all(std::string_view text, std::vector<std::uint64_t>& counts) const {
  each_end(text, [&](std::uint32_t k, std::size_t) {
    ++counts[k];
    return true;
  });
}

void NeedleMatcher::find_all(std::string_view text, std::vector<Match>& out) {
  all_ = true;
  find(text, out);
  all_ = false;
}

}  // namespace orvek::search
