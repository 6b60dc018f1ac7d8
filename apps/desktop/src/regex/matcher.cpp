// Matching of one chunk. Tested by tests/regex/matcher_test.cpp.
#include "matcher.h"

#include <immintrin.h>
#include <re2/re2.h>
#include <re2/set.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <unordered_map>

#include <orvek/protocol/protocol.h>
#include <orvek/text/text.h>
#include "pattern.h"
#include "validator.h"

namespace orvek::regex {

namespace {

// The filter holds the programs of its rules once more, and its matching
// memory grows with their size: only rules with small programs go into it,
// up to a total, and the others are always run.
constexpr int kPrefilterMaxRuleInstructions = 32768;
constexpr std::int64_t kPrefilterMaxInstructions = 524288;
// Matching memory of the filter (it has no slower fallback of its own:
// when this runs out on a text, every rule runs on that text).
constexpr std::int64_t kPrefilterMaxMem = 64LL << 20;

}  // namespace

// A rule written as A(G)B, its group 1 at the top level of a plain
// sequence, compiled in parts, so that group 1 of a match found by the
// automata is found by them too rather than by a backtracking search. Over
// a match [s, e): A's preferred match from s ends at x; when G followed by
// B matches all of [x, e), no other way through A is taken, so group 1
// begins at x. In the same way G's preferred match from x ends at y, and
// when B matches all of [y, e), group 1 is [x, y). When a test fails, the
// backtracking search decides.
struct SpanSplit {
  std::unique_ptr<re2::RE2> a;  // null when A is empty
  std::unique_ptr<re2::RE2> g;
  std::unique_ptr<re2::RE2> g_then_b;
  std::unique_ptr<re2::RE2> b;  // null when B is empty
};

struct RulePrefilter::Impl {
  explicit Impl(const re2::RE2::Options& options) : set(options, re2::RE2::UNANCHORED) {}
  re2::RE2::Set set;
  std::vector<std::size_t> rule_of_entry;                // set entry -> rule index
  std::vector<std::size_t> always_run;                   // rules left out of the set
  std::vector<std::shared_ptr<const SpanSplit>> splits;  // by rule; null when not split
  RulePrefilter::SplitCache split_of_pattern;            // the same by pattern, for the next filter
};

namespace {

// Position just past the character class that starts at `i` ('['), or npos.
std::size_t skip_class(std::string_view p, std::size_t i) {
  ++i;
  if (i < p.size() && p[i] == '^') ++i;
  if (i < p.size() && p[i] == ']') ++i;
  while (i < p.size()) {
    if (p[i] == '\\') {
      i += 2;
    } else if (p[i] == '[' && i + 1 < p.size() && p[i + 1] == ':') {
      const std::size_t close = p.find(":]", i + 2);
      if (close == std::string_view::npos) return std::string_view::npos;
      i = close + 2;
    } else if (p[i] == ']') {
      return i + 1;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

struct PatternParts {
  std::string_view a, g, b;
};

// The pattern as A(G)B when group 1 is a plain part of a top-level
// sequence: no top-level alternation, no flags that reach past their
// place, no quantifier on group 1 and no \Q quote.
std::optional<PatternParts> split_at_group_one(std::string_view p) {
  int depth = 0;
  std::size_t open = std::string_view::npos;  // first byte of G
  std::size_t open_at = 0;                    // the '(' of group 1
  std::size_t close = std::string_view::npos;
  for (std::size_t i = 0; i < p.size();) {
    const char c = p[i];
    if (c == '\\') {
      if (i + 1 < p.size() && p[i + 1] == 'Q') return std::nullopt;
      i += 2;
    } else if (c == '[') {
      i = skip_class(p, i);
      if (i == std::string_view::npos) return std::nullopt;
    } else if (c == '(') {
      std::size_t body = i + 1;
      bool capturing = true;
      if (body < p.size() && p[body] == '?') {
        capturing = false;
        if (body + 2 < p.size() && p[body + 1] == 'P' && p[body + 2] == '<') {
          const std::size_t name_end = p.find('>', body);
          if (name_end == std::string_view::npos) return std::nullopt;
          capturing = true;
          body = name_end + 1;
        } else {
          // (?flags) without ':' changes the rest of its group.
          std::size_t k = body + 1;
          while (k < p.size() && p[k] != ':' && p[k] != ')') ++k;
          if (k < p.size() && p[k] == ')' && depth == 0) return std::nullopt;
        }
      }
      if (capturing && open == std::string_view::npos) {
        if (depth != 0) return std::nullopt;
        open = body;
        open_at = i;
      }
      ++depth;
      i = capturing ? body : i + 1;
    } else if (c == ')') {
      --depth;
      if (depth < 0) return std::nullopt;
      if (depth == 0 && open != std::string_view::npos && close == std::string_view::npos) close = i;
      ++i;
    } else if (c == '|' && depth == 0) {
      return std::nullopt;
    } else {
      ++i;
    }
  }
  if (depth != 0 || open == std::string_view::npos || close == std::string_view::npos) return std::nullopt;
  if (close + 1 < p.size() && std::string_view("?*+{").find(p[close + 1]) != std::string_view::npos)
    return std::nullopt;
  return PatternParts{p.substr(0, open_at), p.substr(open, close - open), p.substr(close + 1)};
}

std::shared_ptr<const SpanSplit> span_split(const re2::RE2& rule) {
  if (rule.NumberOfCapturingGroups() < 1) return nullptr;
  const auto parts = split_at_group_one(rule.pattern());
  if (!parts) return nullptr;
  const re2::RE2::Options& options = rule.options();
  const auto compile = [&](const std::string& pattern) -> std::unique_ptr<re2::RE2> {
    auto re = std::make_unique<re2::RE2>(pattern, options);
    return re->ok() ? std::move(re) : nullptr;
  };
  auto split = std::make_shared<SpanSplit>();
  const std::string g = "(?:" + std::string(parts->g) + ")";
  const std::string b = "(?:" + std::string(parts->b) + ")";
  if (!parts->a.empty() && !(split->a = compile(std::string(parts->a)))) return nullptr;
  if (!(split->g = compile(g)) || !(split->g_then_b = compile(g + b))) return nullptr;
  if (!parts->b.empty() && !(split->b = compile(b))) return nullptr;
  return split;
}

// Group 1 of the match [start, end) of a split rule, or nothing when the
// parts cannot tell it.
std::optional<re2::StringPiece> group_one(const SpanSplit& split, const re2::StringPiece& text, std::size_t start,
                                          std::size_t end) {
  re2::StringPiece m;
  std::size_t x = start;
  if (split.a) {
    if (!split.a->Match(text, start, end, re2::RE2::ANCHOR_START, &m, 1)) return std::nullopt;
    x = static_cast<std::size_t>(m.data() - text.data()) + m.size();
  }
  if (!split.g_then_b->Match(text, x, end, re2::RE2::ANCHOR_BOTH, nullptr, 0)) return std::nullopt;
  if (!split.g->Match(text, x, end, re2::RE2::ANCHOR_START, &m, 1)) return std::nullopt;
  const std::size_t y = static_cast<std::size_t>(m.data() - text.data()) + m.size();
  if (split.b ? !split.b->Match(text, y, end, re2::RE2::ANCHOR_BOTH, nullptr, 0) : y != end) return std::nullopt;
  return re2::StringPiece(text.data() + x, y - x);
}

}  // namespace

RulePrefilter::RulePrefilter(std::unique_ptr<Impl> impl, std::size_t rule_count)
    : impl_(std::move(impl)), rule_count_(rule_count) {}
RulePrefilter::~RulePrefilter() = default;

std::shared_ptr<const RulePrefilter> RulePrefilter::build(std::span<const CompiledRule> rules, bool case_sensitive,
                                                          const SplitCache& previous) {
  if (rules.empty()) return nullptr;
  re2::RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(case_sensitive);
  options.set_max_mem(kPrefilterMaxMem);
  auto impl = std::make_unique<Impl>(options);
  std::int64_t instructions = 0;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const int size = rules[i].regex->ProgramSize();
    if (size > kPrefilterMaxRuleInstructions || instructions + size > kPrefilterMaxInstructions) {
      impl->always_run.push_back(i);
      continue;
    }
    std::string error;
    if (impl->set.Add(rules[i].regex->pattern(), &error) < 0) return nullptr;
    impl->rule_of_entry.push_back(i);
    instructions += size;
  }
  if (impl->rule_of_entry.empty() || !impl->set.Compile()) return nullptr;
  for (const CompiledRule& rule : rules) {
    const std::string& pattern = rule.regex->pattern();
    auto known = impl->split_of_pattern.find(pattern);
    if (known == impl->split_of_pattern.end()) {
      const auto kept = previous.find(pattern);
      std::shared_ptr<const SpanSplit> split = kept != previous.end() ? kept->second : span_split(*rule.regex);
      known = impl->split_of_pattern.emplace(pattern, std::move(split)).first;
    }
    impl->splits.push_back(known->second);
  }
  return std::shared_ptr<const RulePrefilter>(new RulePrefilter(std::move(impl), rules.size()));
}

std::size_t RulePrefilter::filtered_rule_count() const { return impl_->rule_of_entry.size(); }

const SpanSplit* RulePrefilter::split_of(std::size_t rule) const { return impl_->splits[rule].get(); }

RulePrefilter::SplitCache RulePrefilter::splits() const { return impl_->split_of_pattern; }

bool RulePrefilter::possible_rules(std::string_view text, std::vector<char>& mask) const {
  thread_local std::vector<int> hits;
  hits.clear();
  re2::RE2::Set::ErrorInfo info{};
  if (!impl_->set.Match(re2::StringPiece(text.data(), text.size()), &hits, &info)) {
    if (info.kind != re2::RE2::Set::kNoError) return false;
  }
  mask.assign(rule_count_, 0);
  for (const int i : hits) mask[impl_->rule_of_entry[static_cast<std::size_t>(i)]] = 1;
  for (const std::size_t i : impl_->always_run) mask[i] = 1;
  return true;
}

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

}  // namespace

void resolve_overlaps(std::vector<Candidate>& candidates) {
  const std::vector<std::size_t> kept = kept_spans(candidates);
  std::vector<Candidate> out;
  out.reserve(kept.size());
  for (const std::size_t i : kept) out.push_back(std::move(candidates[i]));
  candidates = std::move(out);
}

namespace {

std::size_t utf8_step(std::string_view text, std::size_t at) { return at + orvek::text::decode(text, at).length; }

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

  std::uint64_t at(std::size_t byte, CharCursor& cursor) {
    ready();
    if (!valid_) return cursor.at(byte);
    const std::size_t block = byte / kBlock;
    return before_[block] + leads(block * kBlock, byte);
  }

 private:
  static constexpr std::size_t kBlock = 64;

  // Bytes of text_[from, to) that begin a character of well-formed text,
  // eight at a time: a continuation byte is 10xxxxxx.
  std::uint64_t leads(std::size_t from, std::size_t to) const {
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
  bool well_formed() const {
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

  void prepare() {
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
  void release() {
    chars = ChunkChars(chunk->text);
    std::vector<Hit>().swap(hits);
    std::vector<char>().swap(mask);
  }
};

// A rule's split parts in one run of chunks: after a few failures in a row
// (its group 1 is seldom where they look first), the run stops asking them.
struct SplitUse {
  static constexpr int kGiveUpAfter = 3;
  const SpanSplit* split = nullptr;
  int failures = 0;
  [[nodiscard]] const SpanSplit* active() const { return failures < kGiveUpAfter ? split : nullptr; }
};

// Appends the accepted matches of one rule in chunk `chunk_index` to `out`.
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
    if (nsub == 2 && split != nullptr) {
      if (const auto g = group_one(*split, piece, mstart, mend)) {
        sub[1] = *g;
        use.failures = 0;
      } else {
        ++use.failures;
        if (!re.Match(piece, mstart, text.size(), re2::RE2::ANCHOR_START, sub.data(), 2)) sub[1] = re2::StringPiece();
      }
    }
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

// The hits of a chunk that become its entities, in order: all of them when
// spans may overlap, else those that overlap resolution keeps.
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

// Matches the chunks rule by rule: each rule goes over every chunk before
// the next one starts, so its compiled state stays warm in the caches.
std::vector<std::vector<RegexEntity>> match_states(std::vector<ChunkState>& states, std::span<const CompiledRule> rules,
                                                   const RulePrefilter* prefilter, bool allow_overlapping,
                                                   const SpanFilter* keep) {
  const bool use_filter = prefilter != nullptr && prefilter->rule_count() == rules.size();
  for (ChunkState& s : states) s.filtered = use_filter && prefilter->possible_rules(s.chunk->text, s.mask);
  for (std::size_t r = 0; r < rules.size(); ++r) {
    SplitUse use{use_filter ? prefilter->split_of(r) : nullptr};
    for (ChunkState& s : states) {
      if (s.filtered && s.mask[r] == 0) continue;
      match_rule(s, 0, s.hits, rules[r], r, use, keep);
    }
  }
  std::vector<std::vector<RegexEntity>> out;
  out.reserve(states.size());
  for (const ChunkState& s : states) out.push_back(entities_of(s, rules, allow_overlapping));
  return out;
}

}  // namespace

std::vector<RegexEntity> match_chunk(const ChunkInput& chunk, std::span<const CompiledRule> rules,
                                     const RulePrefilter* prefilter, bool allow_overlapping) {
  return match_chunk_filtered(chunk, rules, prefilter, allow_overlapping, nullptr);
}

std::vector<RegexEntity> match_chunk_filtered(const ChunkInput& chunk, std::span<const CompiledRule> rules,
                                              const RulePrefilter* prefilter, bool allow_overlapping,
                                              const SpanFilter* keep) {
  std::vector<ChunkState> states;
  states.emplace_back(chunk);
  return std::move(match_states(states, rules, prefilter, allow_overlapping, keep).front());
}

std::vector<std::vector<RegexEntity>> match_chunks(std::span<const ChunkInput> chunks,
                                                   std::span<const CompiledRule> rules, const RulePrefilter* prefilter,
                                                   bool allow_overlapping) {
  std::vector<ChunkState> states;
  states.reserve(chunks.size());
  for (const ChunkInput& c : chunks) states.emplace_back(c);
  return match_states(states, rules, prefilter, allow_overlapping, nullptr);
}

namespace {

// Neighbouring chunks of one run taken together by a filter or entity item.
constexpr std::size_t kGroupBytes = 16 * 1024;

// The filter saves far more than it costs once its automaton holds the
// states a kind of text needs, but it builds them as it meets them: on text
// unlike any it has seen, and above all on text made to defeat it, it builds
// states for nearly every byte and runs tens of times slower than every
// rule run on its own. A call whose filter has taken longer than this per
// byte of its chunks, and more than the least time below (so that a pause of
// the thread alone does not count), asks it no more.
constexpr std::uint64_t kSlowFilterNsPerByte = 100;
constexpr std::uint64_t kSlowFilterLeastNs = 10'000'000;

// Waits until `left` is zero: an item waits only for items taken before it,
// which other workers are running, so the wait is short.
void wait_for_zero(const std::atomic<std::size_t>& left) {
  for (int spins = 0; left.load(std::memory_order_acquire) != 0; ++spins) {
    if (spins < 2048) {
      _mm_pause();
    } else {
      std::this_thread::yield();
    }
  }
}

// The work of one detection call on the parallel pool, as one list of
// items that the workers take in turn, run after run:
//
//   filter items   per group of chunks: the rule filter and the character
//                  index, which every rule then reads;
//   rule items     one rule over one run of chunks;
//   entity items   per group: overlaps resolved and entities made.
//
// An item needs only items earlier in the list (a rule item its run's
// filter items, an entity item its run's rule items), which other workers
// took before it and are running, so no worker waits for a whole step of
// the call, and an entity item seldom waits at all. Groups' entities join
// the result in chunk order as they are made, by whichever worker finishes
// the group the result can take next, while the other workers go on.
class ParallelCall {
 public:
  ParallelCall(std::span<const ChunkInput> chunks, std::span<const std::size_t> run_starts,
               std::span<const CompiledRule> rules, const RulePrefilter* prefilter, bool allow_overlapping,
               std::size_t max_entities)
      : rules_(rules),
        prefilter_(prefilter != nullptr && prefilter->rule_count() == rules.size() ? prefilter : nullptr),
        allow_overlapping_(allow_overlapping),
        max_entities_(max_entities),
        run_starts_(run_starts),
        runs_(run_starts.size() < 2 ? 0 : run_starts.size() - 1),
        filters_left_(runs_),
        rules_left_(runs_),
        groups_left_(runs_),
        found_(runs_ * rules.size()) {
    states_.reserve(chunks.size());
    for (const ChunkInput& c : chunks) states_.emplace_back(c);
    for (std::size_t run = 0; run < runs_; ++run) {
      std::size_t first = run_starts[run];
      std::size_t bytes = 0;
      for (std::size_t i = first; i < run_starts[run + 1]; ++i) {
        if (i > first && bytes + chunks[i].text.size() > kGroupBytes) {
          groups_.push_back({run, first, i, bytes});
          first = i;
          bytes = 0;
        }
        bytes += chunks[i].text.size();
      }
      if (first < run_starts[run + 1]) groups_.push_back({run, first, run_starts[run + 1], bytes});
    }
    for (const Group& g : groups_) {
      filters_left_[g.run].fetch_add(1, std::memory_order_relaxed);
      groups_left_[g.run].fetch_add(1, std::memory_order_relaxed);
    }
    for (auto& left : rules_left_) left.store(rules.size(), std::memory_order_relaxed);
    // Each run's filter items come before the rule items of the run ahead
    // of it, and its entity items after the rule items of the run behind it:
    // by the time a worker takes an item, the items it needs are done, and
    // one worker alone still goes over a run or two of text at a time.
    std::size_t next_filter = 0;
    std::size_t next_entities = 0;
    const auto place = [&](Kind kind, std::size_t& next, std::size_t run) {
      for (; next < groups_.size() && groups_[next].run == run; ++next) items_.push_back({kind, next});
    };
    place(Kind::Filter, next_filter, 0);
    for (std::size_t run = 0; run < runs_; ++run) {
      place(Kind::Filter, next_filter, run + 1);
      for (std::size_t r = 0; r < rules.size(); ++r) items_.push_back({Kind::Rule, run * rules.size() + r});
      if (run > 0) place(Kind::Entities, next_entities, run - 1);
    }
    if (runs_ > 0) place(Kind::Entities, next_entities, runs_ - 1);
    lists_.resize(groups_.size());
    done_ = std::vector<std::atomic<bool>>(groups_.size());
  }

  // Runs every item on the workers of the current arena, and returns the
  // joined entities with how many were found in all.
  CallEntities run() {
    const int workers = std::max(1, tbb::this_task_arena::max_concurrency());
    tbb::parallel_for(
        0, workers, [&](int) { take_items(); }, tbb::simple_partitioner{});
    return std::move(result_);
  }

 private:
  enum class Kind : std::uint8_t { Filter, Rule, Entities };
  struct Item {
    Kind kind;
    std::size_t index;  // a group, or run * rules + rule
  };
  struct Group {
    std::size_t run, first, last;
    std::size_t bytes;  // of text
  };

  void take_items() {
    for (;;) {
      const std::size_t i = next_item_.fetch_add(1, std::memory_order_relaxed);
      if (i >= items_.size()) return;
      const Item& item = items_[i];
      switch (item.kind) {
        case Kind::Filter:
          filter(groups_[item.index]);
          break;
        case Kind::Rule:
          match_rule_over_run(item.index / rules_.size(), item.index % rules_.size());
          break;
        case Kind::Entities:
          make_entities(item.index);
          break;
      }
    }
  }

  // What every rule reads of a chunk is made first, so that the rules can
  // share the chunk read-only.
  void filter(const Group& g) {
    for (std::size_t i = g.first; i < g.last; ++i) {
      ChunkState& s = states_[i];
      s.filtered = prefilter_ != nullptr && !filter_off_.load(std::memory_order_relaxed) && timed_filter(s);
      s.chars.ready();
    }
    filters_left_[g.run].fetch_sub(1, std::memory_order_release);
  }

  // The filter's verdict on one chunk; turns the filter off for the rest of
  // the call when it has been too slow.
  bool timed_filter(ChunkState& s) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool filtered = prefilter_->possible_rules(s.chunk->text, s.mask);
    const auto ns = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
    const std::uint64_t bytes = filter_bytes_.fetch_add(s.chunk->text.size() + 1) + s.chunk->text.size() + 1;
    const std::uint64_t spent = filter_ns_.fetch_add(ns) + ns;
    if (spent > kSlowFilterLeastNs && spent > bytes * kSlowFilterNsPerByte) {
      filter_off_.store(true, std::memory_order_relaxed);
    }
    return filtered;
  }

  // One rule over a whole run: its compiled state stays warm. Its hits are
  // gathered in the item's own list.
  void match_rule_over_run(std::size_t run, std::size_t r) {
    wait_for_zero(filters_left_[run]);
    SplitUse use{prefilter_ != nullptr ? prefilter_->split_of(r) : nullptr};
    std::vector<Hit> hits;
    for (std::size_t i = run_starts_[run]; i < run_starts_[run + 1]; ++i) {
      ChunkState& s = states_[i];
      if (s.filtered && s.mask[r] == 0) continue;
      match_rule(s, i, hits, rules_[r], r, use, nullptr);
    }
    found_[run * rules_.size() + r] = std::move(hits);
    rules_left_[run].fetch_sub(1, std::memory_order_release);
  }

  // Each rule's hits are in chunk order, so a chunk's own hits are one
  // range of each of its run's lists, taken rule by rule as a single chunk
  // takes them.
  void make_entities(std::size_t group) {
    const Group& g = groups_[group];
    wait_for_zero(rules_left_[g.run]);
    const std::span<const std::vector<Hit>> lists(found_.data() + g.run * rules_.size(), rules_.size());
    const auto before = [](const Hit& h, std::size_t chunk) { return h.chunk < chunk; };
    std::vector<std::vector<std::size_t>> kept(g.last - g.first);
    std::size_t count = 0;
    for (std::size_t i = g.first; i < g.last; ++i) {
      ChunkState& s = states_[i];
      for (const std::vector<Hit>& list : lists) {
        for (auto at = std::lower_bound(list.begin(), list.end(), i, before); at != list.end() && at->chunk == i;
             ++at) {
          s.hits.push_back(*at);
        }
      }
      kept[i - g.first] = entity_hits(s, allow_overlapping_);
      count += kept[i - g.first].size();
    }
    std::vector<RegexEntity>& out = lists_[group];
    out.reserve(count);
    for (std::size_t i = g.first; i < g.last; ++i) {
      add_entities(states_[i], kept[i - g.first], rules_, out);
      states_[i].release();
    }
    // The last group of a run gives back the run's hits.
    if (groups_left_[g.run].fetch_sub(1, std::memory_order_acq_rel) == 1) {
      for (std::vector<Hit>& list : std::span(found_).subspan(g.run * rules_.size(), rules_.size())) {
        std::vector<Hit>().swap(list);
      }
    }
    done_[group].store(true);
    join_ready();
  }

  // Appends every finished group the result can take next, in order. Only
  // one worker joins at a time; one that finds another joining leaves its
  // group to it. The joiner looks once more after it stops joining, so a
  // group finished meanwhile is never left behind.
  void join_ready() {
    for (;;) {
      if (joining_.exchange(true)) return;
      std::size_t next = next_join_;
      for (; next < groups_.size() && done_[next].load(); ++next) append(next);
      next_join_ = next;
      joining_.store(false);
      if (next == groups_.size() || !done_[next].load()) return;
    }
  }

  void append(std::size_t group) {
    std::vector<RegexEntity>& list = lists_[group];
    if (!list.empty() && result_.entities.capacity() == 0) reserve_for(group);
    result_.found += list.size();
    for (RegexEntity& e : list) {
      if (result_.entities.size() == max_entities_) break;
      result_.entities.push_back(std::move(e));
    }
    std::vector<RegexEntity>().swap(list);
  }

  // Room for the whole call, judged from the entities per byte of the
  // groups joined first, with a little to spare; the list grows as usual
  // should the rest of the call hold more.
  void reserve_for(std::size_t group) {
    // Each chunk counts one byte more, so that empty chunks count too.
    std::size_t bytes_so_far = 0;
    std::size_t bytes = 0;
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      const std::size_t n = groups_[g].bytes + (groups_[g].last - groups_[g].first);
      bytes += n;
      if (g <= group) bytes_so_far += n;
    }
    const double per_byte =
        static_cast<double>(result_.found + lists_[group].size()) / static_cast<double>(bytes_so_far);
    const auto estimate = static_cast<std::size_t>(per_byte * static_cast<double>(bytes) * 1.125) + 16;
    result_.entities.reserve(std::min(estimate, max_entities_));
  }

  std::span<const CompiledRule> rules_;
  const RulePrefilter* prefilter_;
  bool allow_overlapping_;
  std::size_t max_entities_;
  std::span<const std::size_t> run_starts_;
  std::size_t runs_;
  std::vector<ChunkState> states_;
  std::vector<Group> groups_;
  std::vector<Item> items_;
  std::atomic<std::size_t> next_item_{0};
  std::vector<std::atomic<std::size_t>> filters_left_;  // per run: filter items not done
  std::vector<std::atomic<std::size_t>> rules_left_;    // per run: rule items not done
  std::vector<std::atomic<std::size_t>> groups_left_;   // per run: entity items not done
  std::vector<std::vector<Hit>> found_;                 // per run and rule
  std::vector<std::vector<RegexEntity>> lists_;         // per group, until joined
  std::vector<std::atomic<bool>> done_;                 // per group: entities made
  std::atomic<bool> filter_off_{false};                 // the filter was too slow for this text
  std::atomic<std::uint64_t> filter_ns_{0};             // time the filter took in this call
  std::atomic<std::uint64_t> filter_bytes_{0};          // and the bytes it read (one more per chunk)
  std::atomic<bool> joining_{false};
  std::size_t next_join_ = 0;  // the next group to join; only the joiner touches it
  CallEntities result_;
};

}  // namespace

CallEntities match_runs_in_parallel(std::span<const ChunkInput> chunks, std::span<const std::size_t> run_starts,
                                    std::span<const CompiledRule> rules, const RulePrefilter* prefilter,
                                    bool allow_overlapping, std::size_t max_entities) {
  return ParallelCall(chunks, run_starts, rules, prefilter, allow_overlapping, max_entities).run();
}

std::vector<RegexEntity> match_chunk(const ChunkInput& chunk, std::span<const CompiledRule> rules,
                                     bool allow_overlapping) {
  return match_chunk(chunk, rules, nullptr, allow_overlapping);
}

}  // namespace orvek::regex
