// One rule over one chunk, and a chunk's entities. Tested by tests/regex/matcher_test.cpp.
#include "chunk_match.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include <orvek/protocol/protocol.h>
#include "span_split.h"
#include "validator.h"

namespace orvek::regex {

namespace {

// Indices of the spans kept by priority, then length, then start, among
// spans that overlap none kept before; sorted by start. `T` has start, end
// and priority.
template <typename T>
std::vector<std::size_t> kept_spans(const std::vector<T>& spans) {
  std::vector<std::size_t> order(spans.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const T& a = spans[x];
    const T& b = spans[y];
    if (a.priority != b.priority) return a.priority > b.priority;
    const std::uint64_t la = a.end - a.start;
    const std::uint64_t lb = b.end - b.start;
    if (la != lb) return la > lb;
    return a.start < b.start;
  });
  // Kept spans never overlap one another, so of the kept spans that start
  // before a candidate ends, the one starting last reaches furthest: one
  // look-up per candidate decides "starts before the other ends, both ways".
  std::map<std::uint64_t, std::uint64_t> kept_end_by_start;  // start -> furthest end
  std::vector<std::size_t> kept;
  for (const std::size_t i : order) {
    const T& c = spans[i];
    auto next = kept_end_by_start.lower_bound(c.end);
    const bool overlaps = next != kept_end_by_start.begin() && std::prev(next)->second > c.start;
    if (overlaps) continue;
    kept.push_back(i);
    auto [slot, inserted] = kept_end_by_start.emplace(c.start, c.end);
    if (!inserted) slot->second = std::max(slot->second, c.end);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [&](std::size_t x, std::size_t y) { return spans[x].start < spans[y].start; });
  return kept;
}

std::size_t utf8_step(std::string_view text, std::size_t at) { return at + orvek::text::decode(text, at).length; }

// Group 1 of a split rule's match [start, end) (sub[0]), into sub[1]: from
// its parts when they can tell it, else from the backtracking search
// anchored at the match.
void split_group_one(const re2::RE2& re, const SpanSplit& split, SplitUse& use, const re2::StringPiece& text,
                     std::size_t start, std::size_t end, std::array<re2::StringPiece, 2>& sub) {
  if (const auto g = group_one(split, text, start, end)) {
    sub[1] = *g;
    use.failures = 0;
  } else {
    ++use.failures;
    if (!re.Match(text, start, text.size(), re2::RE2::ANCHOR_START, sub.data(), 2)) sub[1] = re2::StringPiece();
  }
}

RegexEntity entity_of(const ChunkInput& chunk, const Hit& h, const CompiledRule& rule) {
  RegexEntity e;
  e.id = orvek::protocol::uuid_v4();
  e.label = std::string(category_label(rule.category));
  e.text = chunk.text.substr(h.byte_start, h.byte_len);
  e.start = h.start;
  e.end = h.end;
  e.confidence = rule.confidence;
  e.rule = rule.id;
  e.page = chunk.page_start;
  e.chunk = chunk.id;
  return e;
}

}  // namespace

void resolve_overlaps(std::vector<Candidate>& candidates) {
  const std::vector<std::size_t> kept = kept_spans(candidates);
  std::vector<Candidate> out;
  out.reserve(kept.size());
  for (const std::size_t i : kept) out.push_back(std::move(candidates[i]));
  candidates = std::move(out);
}

std::uint64_t ChunkChars::at(std::size_t byte, CharCursor& cursor) {
  ready();
  if (!valid_) return cursor.at(byte);
  const std::size_t block = byte / kBlock;
  return before_[block] + leads(block * kBlock, byte);
}

// Bytes of text_[from, to) that begin a character of well-formed text,
// eight at a time: a continuation byte is 10xxxxxx.
std::uint64_t ChunkChars::leads(std::size_t from, std::size_t to) const {
  const char* p = text_.data();
  std::uint64_t continuations = 0;
  std::size_t i = from;
  for (; i + 8 <= to; i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, p + i, 8);
    const std::uint64_t cont = (w & ~(w << 1)) & 0x8080808080808080ULL;
    continuations += ((cont >> 7) * 0x0101010101010101ULL) >> 56;
  }
  for (; i < to; ++i) continuations += (static_cast<unsigned char>(p[i]) & 0xC0U) == 0x80U;
  return (to - from) - continuations;
}

// Whether the text is well-formed: runs of ASCII eight bytes at a time,
// two-byte characters (Arabic text) on the spot, other characters by
// decoding them.
bool ChunkChars::well_formed() const {
  const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t n = text_.size();
  for (std::size_t i = 0; i < n;) {
    if (i + 8 <= n) {
      std::uint64_t w = 0;
      std::memcpy(&w, p + i, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const unsigned b = p[i];
    if (b < 0x80U) {
      ++i;
    } else if (b >= 0xC2U && b <= 0xDFU && i + 1 < n && (p[i + 1] & 0xC0U) == 0x80U) {
      i += 2;
    } else {
      const orvek::text::Decoded d = orvek::text::decode(text_, i);
      if (!d.valid) return false;
      i += d.length;
    }
  }
  return true;
}

void ChunkChars::prepare() {
  checked_ = true;
  valid_ = well_formed();
  if (!valid_) return;
  before_.resize(text_.size() / kBlock + 1);
  std::uint64_t total = 0;
  for (std::size_t b = 0; b < before_.size(); ++b) {
    before_[b] = total;
    total += leads(b * kBlock, std::min(text_.size(), (b + 1) * kBlock));
  }
}

void ChunkState::release() {
  chars = ChunkChars(chunk->text);
  std::vector<Hit>().swap(hits);
  std::vector<char>().swap(mask);
}

void match_rule(ChunkState& state, std::size_t chunk_index, std::vector<Hit>& out, const CompiledRule& rule,
                std::size_t rule_index, SplitUse& use, const SpanFilter* keep) {
  const SpanSplit* const split = use.active();
  const re2::RE2& re = *rule.regex;
  const std::string_view text = state.chunk->text;
  const re2::StringPiece piece(text.data(), text.size());
  const int nsub = re.NumberOfCapturingGroups() >= 1 ? 2 : 1;
  std::array<re2::StringPiece, 2> sub;
  CharCursor cursor{text};
  std::size_t count = 0;
  std::size_t pos = 0;
  bool have_last = false;
  std::size_t last_end = 0;
  while (pos <= text.size()) {
    // A split rule's group 1 is found after the whole match.
    if (!re.Match(piece, pos, text.size(), re2::RE2::UNANCHORED, sub.data(), split != nullptr ? 1 : nsub)) break;
    const auto mstart = static_cast<std::size_t>(sub[0].data() - text.data());
    const std::size_t mend = mstart + sub[0].size();
    if (mstart == mend && have_last && mstart == last_end) {
      if (mstart >= text.size()) break;
      pos = utf8_step(text, mstart);
      continue;
    }
    if (count >= kMaxMatchesPerRule) break;
    if (nsub == 2 && split != nullptr) split_group_one(re, *split, use, piece, mstart, mend, sub);
    re2::StringPiece span = sub[0];
    if (nsub == 2 && sub[1].data() != nullptr && !sub[1].empty()) span = sub[1];
    // What a match holds after its span is context, like a look-ahead (the
    // character that ends a number): the next search starts at the span's end,
    // so a value right after that character can still use it as its own
    // leading boundary. A non-empty span ends after the search position, so
    // the search always moves on.
    const auto sbyte = static_cast<std::size_t>(span.data() - text.data());
    have_last = true;
    last_end = span.empty() ? mend : sbyte + span.size();
    pos = last_end;
    const std::string_view span_text(span.data(), span.size());
    if (rule.validation != ValidationKind::None && !validate_match(rule.validation, span_text)) continue;
    if (keep != nullptr && !(*keep)(span_text)) continue;
    Hit h;
    h.start = state.chars.at(sbyte, cursor);
    h.end = state.chars.at(sbyte + span.size(), cursor);
    h.byte_start = sbyte;
    h.byte_len = span.size();
    h.rule = rule_index;
    h.chunk = chunk_index;
    h.priority = rule.priority;
    out.push_back(h);
    ++count;
  }
}

std::vector<std::size_t> entity_hits(const ChunkState& state, bool allow_overlapping) {
  if (!allow_overlapping) return kept_spans(state.hits);
  std::vector<std::size_t> all(state.hits.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  return all;
}

void add_entities(const ChunkState& state, const std::vector<std::size_t>& kept, std::span<const CompiledRule> rules,
                  std::vector<RegexEntity>& out) {
  for (const std::size_t i : kept) {
    const Hit& h = state.hits[i];
    out.push_back(entity_of(*state.chunk, h, rules[h.rule]));
  }
}

std::vector<RegexEntity> entities_of(const ChunkState& state, std::span<const CompiledRule> rules,
                                     bool allow_overlapping) {
  const std::vector<std::size_t> kept = entity_hits(state, allow_overlapping);
  std::vector<RegexEntity> entities;
  entities.reserve(kept.size());
  add_entities(state, kept, rules, entities);
  return entities;
}

}  // namespace orvek::regex
