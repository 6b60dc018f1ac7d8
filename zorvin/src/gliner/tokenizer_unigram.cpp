// The Unigram model of tokenizer.json: best segmentation by Viterbi over the
// piece scores, unknown characters fused into one unknown token or, with
// byte fallback, spelled as <0xXX> byte pieces. Tested by tests/gliner/tokenizer_test.cpp.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "tokenizer_parts.h"
#include "unicode.h"

namespace zorvin::gliner::detail {

namespace {
// Taken off the lowest vocab score to price an unknown character, so it scores below every single
// piece: with a lowest score of -12 it costs -22.
constexpr double kUnkPenalty = 10.0;
// Marks a byte value that has no <0xXX> piece in `byte_ids_`.
constexpr std::uint32_t kNoId = std::numeric_limits<std::uint32_t>::max();
}  // namespace

// Node 0 is the root and each node stands for one byte prefix, so "ab" and "ac" share the node of
// "a". The flat form keeps a node's edges side by side in `edges_`, found through `first_edge` and
// `edge_count`.
void Unigram::build_trie(const std::vector<std::string>& pieces) {
  // Build with per-node child lists, then flatten with edges sorted by byte.
  struct Building {
    std::vector<std::pair<unsigned char, std::uint32_t>> children;
    // Id of the piece that ends at this node; -1 when the node is only a prefix of longer pieces.
    std::int32_t piece = -1;
  };
  std::vector<Building> tmp(1);
  for (std::size_t id = 0; id < pieces.size(); ++id) {
    std::uint32_t node = 0;
    for (char ch : pieces[id]) {
      auto c = static_cast<unsigned char>(ch);
      auto& kids = tmp[node].children;
      auto it = std::find_if(kids.begin(), kids.end(), [c](const auto& e) { return e.first == c; });
      if (it != kids.end()) {
        node = it->second;
      } else {
        auto child = static_cast<std::uint32_t>(tmp.size());
        // Must come before `tmp` grows: `kids` refers into an element of `tmp`, and the growth may
        // move it.
        kids.emplace_back(c, child);
        tmp.emplace_back();
        node = child;
      }
    }
    // The first of duplicate pieces keeps the node, as `emplace` keeps the first id in `ids_`.
    if (tmp[node].piece < 0) tmp[node].piece = static_cast<std::int32_t>(id);
  }
  nodes_.assign(tmp.size(), Node{});
  edges_.clear();
  for (std::size_t n = 0; n < tmp.size(); ++n) {
    auto& kids = tmp[n].children;
    // `tokenize` finds an edge by binary search, which needs this order.
    std::sort(kids.begin(), kids.end());
    nodes_[n].first_edge = static_cast<std::uint32_t>(edges_.size());
    nodes_[n].edge_count = static_cast<std::uint32_t>(kids.size());
    nodes_[n].piece = tmp[n].piece;
    for (auto [c, child] : kids) edges_.push_back(Edge{child, c});
  }
  // A direct table for the first byte of a piece. 0 can mean "no piece starts here" because the
  // root is never anyone's child.
  std::fill(std::begin(root_), std::end(root_), 0u);
  for (std::uint32_t i = 0; i < nodes_[0].edge_count; ++i) {
    const Edge& e = edges_[nodes_[0].first_edge + i];
    root_[e.byte] = e.child;
  }
}

std::expected<Unigram, std::string> Unigram::from_json(const Json& spec) {
  Unigram m;
  auto vocab = spec.find("vocab");
  if (vocab == spec.end() || !vocab->is_array()) return std::unexpected("Unigram model without a vocab list");
  if (vocab->empty()) return std::unexpected("Unigram model with an empty vocab");
  std::vector<std::string> pieces;
  pieces.reserve(vocab->size());
  m.scores_.reserve(vocab->size());
  double min_score = std::numeric_limits<double>::infinity();
  for (const auto& entry : *vocab) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_number())
      return std::unexpected("Unigram vocab entries must be [piece, score]");
    double score = entry[1].get<double>();
    if (!std::isfinite(score)) return std::unexpected("Unigram vocab score is not finite");
    // An id is the entry's position in the vocab. A duplicate piece still takes a slot, which
    // keeps `scores_` aligned with the ids.
    auto id = static_cast<std::uint32_t>(pieces.size());
    pieces.push_back(entry[0].get<std::string>());
    m.scores_.push_back(score);
    m.ids_.emplace(pieces.back(), id);
    min_score = std::min(min_score, score);
  }
  m.unk_score_ = min_score - kUnkPenalty;
  if (auto unk = spec.find("unk_id"); unk != spec.end() && !unk->is_null()) {
    // Compared as 64 bits before narrowing, so a huge value cannot wrap into a valid id; negative
    // numbers are not unsigned and fail too.
    if (!unk->is_number_unsigned() || unk->get<std::uint64_t>() >= pieces.size())
      return std::unexpected("Unigram unk_id is not an id of the vocab");
    m.unk_id_ = static_cast<std::uint32_t>(unk->get<std::uint64_t>());
  }
  if (auto bf = spec.find("byte_fallback"); bf != spec.end() && bf->is_boolean()) m.byte_fallback_ = bf->get<bool>();
  for (int b = 0; b < 256; ++b) {
    // Two upper case hex digits, so byte 10 is looked up as "<0x0A>".
    auto it = m.ids_.find(fmt::format("<0x{:02X}>", b));
    m.byte_ids_[b] = it == m.ids_.end() ? kNoId : it->second;
  }
  m.build_trie(pieces);
  return m;
}

std::optional<std::uint32_t> Unigram::token_to_id(std::string_view token) const {
  auto it = ids_.find(std::string(token));
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

// Appends to `ids` without clearing it. The only failure is in the forward pass, before anything
// is appended.
std::expected<void, std::string> Unigram::tokenize(std::string_view s, std::vector<std::uint32_t>& ids) const {
  const std::size_t size = s.size();
  if (size == 0) return {};
  struct Best {
    double score = 0;
    // -1 means no segmentation reaches this position yet, and then `score` means nothing.
    std::int64_t from = -1;
    std::uint32_t id = 0;
  };
  thread_local std::vector<Best> best;  // reused between calls: no allocation per piece
  best.assign(size + 1, Best{});
  best[0].from = 0;
  // Steps by whole characters. Each turn leaves the end of the current character reached, by a
  // piece or by the unknown token, so `best[at]` is valid at every step and the walk back cannot
  // meet a gap.
  for (std::size_t at = 0; at < size;) {
    const double here = best[at].score;
    std::size_t mblen = unicode::char_length(s, at);
    bool single = false;
    std::uint32_t node = root_[static_cast<unsigned char>(s[at])];
    for (std::size_t p = at; p < size; ++p) {
      if (p > at) {
        const Node& n = nodes_[node];
        auto c = static_cast<unsigned char>(s[p]);
        const Edge* e = edges_.data() + n.first_edge;
        const Edge* end = e + n.edge_count;
        e = std::lower_bound(e, end, c, [](const Edge& x, unsigned char v) { return x.byte < v; });
        if (e == end || e->byte != c) break;
        node = e->child;
      } else if (node == 0) {
        break;  // no piece starts with this byte
      }
      std::int32_t piece = nodes_[node].piece;
      // Only a prefix so far; a longer piece may still end further on.
      if (piece < 0) continue;
      std::size_t key_end = p + 1;
      double cand = here + scores_[static_cast<std::size_t>(piece)];
      Best& target = best[key_end];
      // On a tie the earlier candidate stays, which is the longer piece since it started further
      // left. With a = -1, b = -1 and ab = -1.5, "ab" reaches position 2 at -1.5 and a + b at -2
      // loses.
      if (target.from < 0 || cand > target.score)
        target = Best{cand, static_cast<std::int64_t>(at), static_cast<std::uint32_t>(piece)};
      if (key_end - at == mblen) single = true;
    }
    // The unknown token competes only where no piece covers exactly this one character, even if a
    // longer piece starts here.
    if (!single) {
      if (!unk_id_)
        return std::unexpected(
            fmt::format("no token for {:?} and the model has no unknown token", std::string(s.substr(at, mblen))));
      double cand = here + unk_score_;
      Best& target = best[at + mblen];
      if (target.from < 0 || cand > target.score) target = Best{cand, static_cast<std::int64_t>(at), *unk_id_};
    }
    at += mblen;
  }
  // Walk back; runs of unknown pieces are fused into one.
  struct Piece {
    std::size_t start, end;
    std::uint32_t id;
  };
  thread_local std::vector<Piece> path;
  path.clear();
  for (std::size_t end = size; end > 0;) {
    const Best& b = best[end];
    auto start = static_cast<std::size_t>(b.from);
    // The path is built from right to left, so its last entry is the right-hand neighbour and is
    // extended leftwards: unknowns at 3-6 and then 0-3 become one piece 0-6.
    if (unk_id_ && b.id == *unk_id_ && !path.empty() && path.back().id == *unk_id_ && path.back().start == end)
      path.back().start = start;
    else
      path.push_back(Piece{start, end, b.id});
    end = start;
  }
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if (!(unk_id_ && it->id == *unk_id_)) {
      ids.push_back(it->id);
      continue;
    }
    std::string_view text = s.substr(it->start, it->end - it->start);
    // The text of the whole run is looked up first, so a run that spells a vocab piece takes that
    // id ahead of byte fallback.
    if (auto known = ids_.find(std::string(text)); known != ids_.end()) {
      ids.push_back(known->second);
      continue;
    }
    if (byte_fallback_) {
      // All or nothing: one byte without a piece turns the whole run into a single unknown id
      // instead of a partial spelling.
      bool all = std::all_of(text.begin(), text.end(),
                             [this](char c) { return byte_ids_[static_cast<unsigned char>(c)] != kNoId; });
      if (all) {
        for (char c : text) ids.push_back(byte_ids_[static_cast<unsigned char>(c)]);
        continue;
      }
    }
    ids.push_back(*unk_id_);
  }
  return {};
}

}  // namespace zorvin::gliner::detail
