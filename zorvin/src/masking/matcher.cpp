// Aho-Corasick matcher for masking and demasking. Tested by
// tests/masking/masking_test.cpp.
#include "matcher.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace zorvin::masking {
namespace {

// Nodes with more children than this get a full 256-entry table.
constexpr std::size_t kDenseThreshold = 12;  // at most 0xFFFF, the width of Node::count

}  // namespace

// Builds the automaton in stages that must keep their order: the trie, its flat layout, the
// failure and output links, then the completed tables. The links need the root's table, which
// never misses, and the temporary child lists stay in use to the end, as only they still hold the
// plain trie.
NeedleMatcher::NeedleMatcher(const std::vector<std::string_view>& needles) : needles_(needles) {
  // Trie with temporary child lists.
  std::vector<std::vector<std::pair<unsigned char, std::int32_t>>> kids(1);
  std::vector<std::vector<std::uint32_t>> ends(1);
  std::vector<std::int32_t> root(256, -1);
  for (std::uint32_t k = 0; k < needles_.size(); ++k) {
    std::int32_t node = 0;
    for (unsigned char b : needles_[k]) {
      std::int32_t next = -1;
      if (node == 0) {
        next = root[b];
      } else {
        for (const auto& [byte, target] : kids[static_cast<std::size_t>(node)]) {
          if (byte == b) {
            next = target;
            break;
          }
        }
      }
      if (next < 0) {
        next = static_cast<std::int32_t>(kids.size());
        kids.emplace_back();
        ends.emplace_back();
        kids[static_cast<std::size_t>(node)].emplace_back(b, next);
        if (node == 0) root[b] = next;
      }
      node = next;
    }
    // An empty needle ends at the root and is left out, so it never matches. Equal needles share a
    // node, and each is listed there.
    if (node != 0) ends[static_cast<std::size_t>(node)].push_back(k);
  }

  // Flatten: one inline child, sorted sparse lists, or a table for the root
  // and busy nodes.
  nodes_.resize(kids.size());
  for (std::size_t n = 0; n < kids.size(); ++n) {
    auto& list = kids[n];
    // The order matters for sparse lists: child() stops at the first larger byte.
    std::sort(list.begin(), list.end());
    Node& node = nodes_[n];
    // Node n's needles are ends_[end_first_[n]] up to, not including, ends_[end_first_[n + 1]].
    // For "ab", "ab", "b" the nodes are root, a, ab, b and end_first_ becomes 0, 0, 0, 2, 3, the
    // last being the closing entry added after the loop.
    end_first_.push_back(static_cast<std::uint32_t>(ends_.size()));
    ends_.insert(ends_.end(), ends[n].begin(), ends[n].end());
    if (n == 0 || list.size() > kDenseThreshold) {
      node.kind = kDense;
      node.link = static_cast<std::int32_t>(dense_.size() / 256);
      // The root's missing children lead back to the root itself.
      dense_.resize(dense_.size() + 256, n == 0 ? 0 : -1);
      for (const auto& [byte, target] : list) dense_[static_cast<std::size_t>(node.link) * 256 + byte] = target;
    } else if (list.size() == 1) {
      node.kind = kSingle;
      node.byte = list[0].first;
      node.link = list[0].second;
    } else if (!list.empty()) {
      node.kind = kSparse;
      node.link = static_cast<std::int32_t>(bytes_.size());
      node.count = static_cast<std::uint16_t>(list.size());
      for (const auto& [byte, target] : list) {
        bytes_.push_back(byte);
        targets_.push_back(target);
      }
    }
  }

  end_first_.push_back(static_cast<std::uint32_t>(ends_.size()));
  auto ends_here = [&](std::int32_t n) {
    return end_first_[static_cast<std::size_t>(n) + 1] > end_first_[static_cast<std::size_t>(n)];
  };

  // Failure and output links, breadth first.
  std::deque<std::int32_t> queue;
  for (const auto& [byte, target] : kids[0]) {
    nodes_[static_cast<std::size_t>(target)].fail = 0;
    queue.push_back(target);
  }
  while (!queue.empty()) {
    std::int32_t u = queue.front();
    queue.pop_front();
    for (const auto& [byte, v] : kids[static_cast<std::size_t>(u)]) {
      // The parent's failure node is shallower than v, so its own links are already set. With
      // "she" and "he", the node for "sh" fails to "h", and stepping from there by 'e' makes "she"
      // fail to "he".
      std::int32_t f = step(nodes_[static_cast<std::size_t>(u)].fail, byte);
      Node& nv = nodes_[static_cast<std::size_t>(v)];
      nv.fail = f;
      // Output links skip failure nodes where no needle ends, so report() visits only nodes with
      // something to report.
      nv.output = ends_here(f) ? f : nodes_[static_cast<std::size_t>(f)].output;
      queue.push_back(v);
    }
  }
  // The children of the root always get a table. Every table is then made
  // complete, missing entries taken from the failure node's transitions, so
  // from a node with a table a mismatch costs no walk. Breadth-first order
  // fills each failure node's entries before they are needed.
  for (const auto& [byte, target] : kids[0]) {
    Node& n = nodes_[static_cast<std::size_t>(target)];
    if (n.kind == kDense) continue;
    std::int32_t table = static_cast<std::int32_t>(dense_.size() / 256);
    // Growing dense_ may move it, which is harmless because nodes hold table numbers, not
    // pointers.
    dense_.resize(dense_.size() + 256, -1);
    for (const auto& [b, t] : kids[static_cast<std::size_t>(target)])
      dense_[static_cast<std::size_t>(table) * 256 + b] = t;
    n.kind = kDense;
    n.link = table;
    n.count = 0;
  }
  queue.clear();
  for (const auto& [byte, target] : kids[0]) queue.push_back(target);
  while (!queue.empty()) {
    std::int32_t u = queue.front();
    queue.pop_front();
    Node& n = nodes_[static_cast<std::size_t>(u)];
    if (n.kind == kDense) {
      for (int b = 0; b < 256; ++b) {
        std::int32_t& cell = dense_[static_cast<std::size_t>(n.link) * 256 + static_cast<std::size_t>(b)];
        if (cell < 0) cell = step(n.fail, static_cast<unsigned char>(b));
      }
    }
    // Walks the child lists, not the tables: a completed table also holds failure transitions,
    // which lead back to shallower nodes and would keep the queue from emptying.
    for (const auto& [byte, v] : kids[static_cast<std::size_t>(u)]) queue.push_back(v);
  }
  for (std::size_t n = 0; n < nodes_.size(); ++n) {
    if (ends_here(static_cast<std::int32_t>(n)) || nodes_[n].output >= 0) {
      // The flag shares the field with the layout, so it is added last: the passes above compare
      // kind with kDense exactly. From here on the layout must be read through kLayout.
      nodes_[n].kind = static_cast<Kind>(nodes_[n].kind | kReports);
    }
  }
  next_start_.assign(needles_.size(), 0);
  stamp_.assign(needles_.size(), 0);
}

// Returns -1 when there is no transition. In a completed table the result may be a failure
// transition rather than a trie child.
[[gnu::always_inline]] inline std::int32_t NeedleMatcher::child(std::int32_t node, unsigned char byte) const {
  const Node& n = nodes_[static_cast<std::size_t>(node)];
  switch (n.kind & kLayout) {
    case kSingle:
      return n.byte == byte ? n.link : -1;
    case kDense:
      return dense_[static_cast<std::size_t>(n.link) * 256 + byte];
    case kSparse: {
      const unsigned char* b = bytes_.data() + n.link;
      for (std::uint32_t i = 0; i < n.count; ++i) {
        if (b[i] == byte) return targets_[static_cast<std::size_t>(n.link) + i];
        if (b[i] > byte) break;
      }
      return -1;
    }
    default:
      return -1;
  }
}

// Ends at the latest at the root, whose table has no negative entry, so the root's own failure
// link is never followed.
[[gnu::always_inline]] inline std::int32_t NeedleMatcher::step(std::int32_t node, unsigned char byte) const {
  for (;;) {
    std::int32_t c = child(node, byte);
    if (c >= 0) return c;
    node = nodes_[static_cast<std::size_t>(node)].fail;
  }
}

// Adds the needles ending just before offset `end`, longest first along the output links. Places
// of one needle do not overlap unless all_ is set: "aa" in "aaaa" is reported at 0 and 2, the
// place at 1 being skipped because next_start_ is 2. Different needles may overlap.
void NeedleMatcher::report(std::int32_t node, std::size_t end, std::vector<Match>& out) {
  for (std::int32_t x = node; x >= 0; x = nodes_[static_cast<std::size_t>(x)].output) {
    const std::uint32_t last = end_first_[static_cast<std::size_t>(x) + 1];
    for (std::uint32_t i = end_first_[static_cast<std::size_t>(x)]; i < last; ++i) {
      std::uint32_t k = ends_[i];
      std::size_t start = end - needles_[k].size();
      // next_start_ counts only if stamped by the current search, which saves clearing it for
      // every text.
      if (stamp_[k] == generation_ && start < next_start_[k] && !all_) continue;
      stamp_[k] = generation_;
      next_start_[k] = end;
      out.push_back(Match{k, start});
    }
  }
}

// Also true when the text ends partway into a needle: with "abc", the text "xxab" gives true
// though nothing matches in full. It leaves the stamps alone.
bool NeedleMatcher::touches(std::string_view text) const {
  if (needles_.empty()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::int32_t s = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    s = step(s, p[i]);
    if (nodes_[static_cast<std::size_t>(s)].kind & kReports) return true;
  }
  return s != 0;
}

// Appends to `out` without clearing it, in ascending order of match end.
void NeedleMatcher::find(std::string_view text, std::vector<Match>& out) {
  if (needles_.empty()) return;
  // When the counter wraps to 0, old stamps could equal a coming generation, so all are reset and
  // counting restarts at 1.
  if (++generation_ == 0) {
    std::fill(stamp_.begin(), stamp_.end(), 0);
    generation_ = 1;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::int32_t s = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    s = step(s, p[i]);
    if (nodes_[static_cast<std::size_t>(s)].kind & kReports) report(s, i + 1, out);
  }
}

// Reports overlapping places of the same needle too: "aa" in "aaa" gives 0 and 1, where find()
// gives only 0.
void NeedleMatcher::find_all(std::string_view text, std::vector<Match>& out) {
  all_ = true;
  find(text, out);
  all_ = false;
}

}  // namespace zorvin::masking
