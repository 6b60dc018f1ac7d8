// Aho-Corasick matcher for masking and demasking. Tested by
// tests/text/masking_test.cpp.
#include "masking/matcher.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace zorvin::masking {
namespace {

// Nodes with more children than this get a full 256-entry table.
constexpr std::size_t kDenseThreshold = 12;

}  // namespace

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
    if (node != 0) ends[static_cast<std::size_t>(node)].push_back(k);
  }

  // Flatten: sorted sparse lists, dense tables for the root and busy nodes.
  nodes_.resize(kids.size());
  for (std::size_t n = 0; n < kids.size(); ++n) {
    auto& list = kids[n];
    std::sort(list.begin(), list.end());
    Node& node = nodes_[n];
    node.needle_first = static_cast<std::uint32_t>(ends_.size());
    node.needle_count = static_cast<std::uint32_t>(ends[n].size());
    ends_.insert(ends_.end(), ends[n].begin(), ends[n].end());
    if (n == 0 || list.size() > kDenseThreshold) {
      node.dense = static_cast<std::int32_t>(dense_.size() / 256);
      // The root's missing children lead back to the root itself.
      dense_.resize(dense_.size() + 256, n == 0 ? 0 : -1);
      for (const auto& [byte, target] : list) dense_[static_cast<std::size_t>(node.dense) * 256 + byte] = target;
    } else {
      node.first = static_cast<std::uint32_t>(bytes_.size());
      node.count = static_cast<std::uint32_t>(list.size());
      for (const auto& [byte, target] : list) {
        bytes_.push_back(byte);
        targets_.push_back(target);
      }
    }
  }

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
      std::int32_t f = step(nodes_[static_cast<std::size_t>(u)].fail, byte);
      Node& nv = nodes_[static_cast<std::size_t>(v)];
      nv.fail = f;
      const Node& nf = nodes_[static_cast<std::size_t>(f)];
      nv.output = nf.needle_count > 0 ? f : nf.output;
      queue.push_back(v);
    }
  }
  next_start_.assign(needles_.size(), 0);
  stamp_.assign(needles_.size(), 0);
}

std::int32_t NeedleMatcher::child(std::int32_t node, unsigned char byte) const {
  const Node& n = nodes_[static_cast<std::size_t>(node)];
  if (n.dense >= 0) return dense_[static_cast<std::size_t>(n.dense) * 256 + byte];
  const unsigned char* b = bytes_.data() + n.first;
  for (std::uint32_t i = 0; i < n.count; ++i) {
    if (b[i] == byte) return targets_[n.first + i];
    if (b[i] > byte) break;
  }
  return -1;
}

std::int32_t NeedleMatcher::step(std::int32_t node, unsigned char byte) const {
  for (;;) {
    std::int32_t c = child(node, byte);
    if (c >= 0) return c;
    node = nodes_[static_cast<std::size_t>(node)].fail;
  }
}

void NeedleMatcher::report(std::int32_t node, std::size_t end, std::vector<Match>& out) {
  for (std::int32_t x = node; x >= 0; x = nodes_[static_cast<std::size_t>(x)].output) {
    const Node& n = nodes_[static_cast<std::size_t>(x)];
    for (std::uint32_t i = 0; i < n.needle_count; ++i) {
      std::uint32_t k = ends_[n.needle_first + i];
      std::size_t start = end - needles_[k].size();
      if (stamp_[k] == generation_ && start < next_start_[k]) continue;
      stamp_[k] = generation_;
      next_start_[k] = end;
      out.push_back(Match{k, start});
    }
  }
}

void NeedleMatcher::find(std::string_view text, std::vector<Match>& out) {
  if (needles_.empty()) return;
  if (++generation_ == 0) {
    std::fill(stamp_.begin(), stamp_.end(), 0);
    generation_ = 1;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::int32_t s = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    s = step(s, p[i]);
    const Node& n = nodes_[static_cast<std::size_t>(s)];
    if (n.needle_count > 0 || n.output >= 0) report(s, i + 1, out);
  }
}

}  // namespace zorvin::masking
