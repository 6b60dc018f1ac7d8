// Overlap resolution and the entities of a run's chunks. Tested by
// tests/regex/matcher_test.cpp.
#include <algorithm>
#include <map>

#include <orvek/protocol/protocol.h>
#include "chunk_match.h"

namespace orvek::regex {

namespace {

// Indices of the spans kept by priority, then length, then start, among
// spans that overlap none kept before; sorted by start. `key` gives a span's
// (start, end, length, priority).
template <typename T, typename Key>
std::vector<std::size_t> kept_spans(const std::vector<T>& spans, Key key) {
  std::vector<std::size_t> order(spans.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const auto a = key(spans[x]);
    const auto b = key(spans[y]);
    if (a.priority != b.priority) return a.priority > b.priority;
    if (a.length != b.length) return a.length > b.length;
    return a.start < b.start;
  });
  // Kept spans never overlap one another, so of the kept spans that start
  // before a candidate ends, the one starting last reaches furthest: one
  // look-up per candidate decides "starts before the other ends, both ways".
  std::map<std::uint64_t, std::uint64_t> kept_end_by_start;  // start -> furthest end
  std::vector<std::size_t> kept;
  for (const std::size_t i : order) {
    const auto c = key(spans[i]);
    auto next = kept_end_by_start.lower_bound(c.end);
    const bool overlaps = next != kept_end_by_start.begin() && std::prev(next)->second > c.start;
    if (overlaps) continue;
    kept.push_back(i);
    auto [slot, inserted] = kept_end_by_start.emplace(c.start, c.end);
    if (!inserted) slot->second = std::max(slot->second, c.end);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [&](std::size_t x, std::size_t y) { return key(spans[x]).start < key(spans[y]).start; });
  return kept;
}

struct SpanKey {
  std::uint64_t start, end, length;
  std::int32_t priority;
};

SpanKey hit_key(const Hit& h) { return {h.begin, h.end, h.length, h.priority}; }

// The hits of `list` (in view order) whose chunk lies in [from, to).
std::span<const Hit> hits_of(const std::vector<Hit>& list, std::size_t from, std::size_t to) {
  const auto lo =
      std::lower_bound(list.begin(), list.end(), from, [](const Hit& h, std::size_t c) { return h.chunk < c; });
  const auto hi = std::lower_bound(lo, list.end(), to, [](const Hit& h, std::size_t c) { return h.chunk < c; });
  return {lo, hi};
}

// Characters of `text` before byte `byte`, for a chunk whose counts the
// caller does not hold.
std::uint64_t chars_before(std::string_view text, std::size_t byte) {
  return orvek::text::char_count(text.substr(0, byte));
}

// The entity of own hit `h`: its text is the chunks' original text from
// its start to its end, left-out characters included; a span that runs
// past its chunk's end takes the following chunks' text, joined by one
// space, and its end counts on as if they were one text.
RegexEntity entity_of(RunState& run, const Hit& h, const CompiledRule& rule, CharCursor& cursor) {
  const Place s = run.view.start_place(h.begin);
  const Place e = h.end == h.begin ? s : run.view.end_place(h.end);
  const ChunkInput& chunk = run.chunks[s.chunk];
  ChunkChars& chars = run.chars[s.chunk - run.first];
  if (cursor.text.data() != chunk.text.data()) cursor = CharCursor{chunk.text};
  RegexEntity ent;
  ent.id = orvek::protocol::uuid_v4();
  ent.label = std::string(category_label(rule.category));
  ent.start = chars.at(s.byte, cursor);
  if (e.chunk == s.chunk) {
    ent.text = chunk.text.substr(s.byte, e.byte - s.byte);
    ent.end = chars.at(e.byte, cursor);
  } else {
    ent.text = chunk.text.substr(s.byte);
    std::uint64_t end = chars.at(chunk.text.size(), cursor);
    for (std::size_t c = s.chunk + 1; c < e.chunk; ++c) {
      ent.text += ' ';
      ent.text += run.chunks[c].text;
      end += 1 + chars_before(run.chunks[c].text, run.chunks[c].text.size());
    }
    const std::string_view last = run.chunks[e.chunk].text;
    ent.text += ' ';
    ent.text += last.substr(0, e.byte);
    ent.end = end + 1 + chars_before(last, e.byte);
  }
  ent.confidence = rule.confidence;
  ent.rule = rule.id;
  ent.page = chunk.page_start;
  ent.chunk = chunk.id;
  return ent;
}

}  // namespace

void resolve_overlaps(std::vector<Candidate>& candidates) {
  const std::vector<std::size_t> kept = kept_spans(candidates, [](const Candidate& c) {
    return SpanKey{c.start, c.end, c.end - c.start, c.priority};
  });
  std::vector<Candidate> out;
  out.reserve(kept.size());
  for (const std::size_t i : kept) out.push_back(std::move(candidates[i]));
  candidates = std::move(out);
}

RunBridges bridges_of(const RunState& run, std::span<const std::vector<Hit>> hits_by_rule) {
  const std::size_t n = run.last - run.first;
  std::vector<std::size_t> reach(n, 0);  // the furthest end of the hits starting in each own chunk
  std::size_t lead = 0;                  // ... and in the context before
  for (const std::vector<Hit>& list : hits_by_rule) {
    for (const Hit& h : list) {
      if (h.chunk < run.first) {
        lead = std::max(lead, h.end);
      } else if (h.chunk < run.last) {
        reach[h.chunk - run.first] = std::max(reach[h.chunk - run.first], h.end);
      }
    }
  }
  RunBridges out;
  out.bridged.resize(n + 1);
  std::size_t furthest = lead;
  for (std::size_t k = 0; k < n; ++k) {
    out.bridged[k] = furthest > run.view.chunk_begin(run.first + k);
    furthest = std::max(furthest, reach[k]);
  }
  out.bridged[n] = furthest > run.view.own_end();
  return out;
}

void group_entities(RunState& run, const RunBridges& bridges, std::span<const std::vector<Hit>> hits_by_rule,
                    std::span<const CompiledRule> rules, bool allow_overlapping, std::size_t from, std::size_t to,
                    std::vector<RegexEntity>& out, std::vector<std::size_t>* per_chunk) {
  CharCursor cursor{};
  if (per_chunk != nullptr) per_chunk->assign(to - from, 0);
  const auto add = [&](const Hit& h) {
    out.push_back(entity_of(run, h, rules[h.rule], cursor));
    if (per_chunk != nullptr) ++(*per_chunk)[h.chunk - from];
  };
  if (allow_overlapping) {
    for (std::size_t c = from; c < to; ++c) {
      for (const std::vector<Hit>& list : hits_by_rule) {
        for (const Hit& h : hits_of(list, c, c + 1)) add(h);
      }
    }
    return;
  }
  // Hits that cross a boundary compete with the hits on its other side:
  // the chunks joined by such hits are resolved together, with the
  // context's hits where they reach into the run.
  std::size_t lo = from;
  while (lo > run.first && bridges.bridged[lo - run.first]) --lo;
  std::size_t hi = to;
  while (hi < run.last && bridges.bridged[hi - run.first]) ++hi;
  const std::size_t take_from = lo == run.first && bridges.bridged[0] ? 0 : lo;
  const std::size_t take_to = hi == run.last && bridges.bridged[run.last - run.first] ? run.chunks.size() : hi;
  std::vector<Hit> candidates;
  for (const std::vector<Hit>& list : hits_by_rule) {
    const std::span<const Hit> part = hits_of(list, take_from, take_to);
    candidates.insert(candidates.end(), part.begin(), part.end());
  }
  for (const std::size_t i : kept_spans(candidates, hit_key)) {
    const Hit& h = candidates[i];
    if (h.chunk >= from && h.chunk < to) add(h);
  }
}

}  // namespace orvek::regex
