// One rule over one run of chunks, and the filter's verdicts it follows.
// Tested by tests/regex/matcher_test.cpp.
#include "chunk_match.h"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "span_split.h"
#include "validator.h"

namespace orvek::regex {

namespace {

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

// The span of a match: group 1 when it took part and is not empty, else the whole match.
re2::StringPiece span_of(const std::array<re2::StringPiece, 2>& sub, int nsub) {
  if (nsub == 2 && sub[1].data() != nullptr && !sub[1].empty()) return sub[1];
  return sub[0];
}

bool is_digit(char32_t c) { return u_isdigit(static_cast<UChar32>(c)) != 0; }

// Decimal digits from byte `p` on (at most `most` of them).
std::size_t digits_from(std::string_view t, std::size_t p, std::size_t most) {
  std::size_t n = 0;
  while (n < most && p < t.size()) {
    const orvek::text::Decoded d = orvek::text::decode(t, p);
    if (!d.valid || !is_digit(d.code_point)) break;
    p += d.length;
    ++n;
  }
  return n;
}

// Start of the run of decimal digits that ends at byte `p`, and their count.
std::size_t digit_run_before(std::string_view t, std::size_t p, std::size_t& count) {
  count = 0;
  while (p > 0) {
    const std::size_t q = chars_back(t, p, 1);
    const orvek::text::Decoded d = orvek::text::decode(t, q);
    if (!d.valid || d.length != p - q || !is_digit(d.code_point)) break;
    p = q;
    ++count;
  }
  return p;
}

// Integer digits beyond any amount a document writes with a decimal part.
constexpr std::size_t kLongestAmountDigits = 13;

// Whether the number that ends at byte `end` goes on after it: a decimal
// point and a digit, or, after at most three digits, a thousands separator
// and exactly three digits ("214,819.75", "١٢٬٥٠٠").
bool ends_inside_number(std::string_view t, std::size_t end) {
  if (end == 0 || end >= t.size()) return false;
  const orvek::text::Decoded next = orvek::text::decode(t, end);
  if (!next.valid) return false;
  const bool decimal = next.code_point == U'.' || next.code_point == U'\u066B';
  const bool thousands = next.code_point == U',' || next.code_point == U'\u066C';
  if (!decimal && !thousands) return false;
  std::size_t before = 0;
  const std::size_t run = digit_run_before(t, end, before);
  if (before == 0) return false;
  const std::size_t after = digits_from(t, end + next.length, 4);
  // One digit after the full stop of a number too long for an amount is a
  // footnote mark a recognised page gives as a plain digit ("300457812900003.1").
  if (decimal) return after > 0 && !(before >= kLongestAmountDigits && after == 1);
  // Digits after a point are no integer part ("192.168.1.105,10").
  if (run > 0) {
    const std::size_t q = chars_back(t, run, 1);
    const orvek::text::Decoded d = orvek::text::decode(t, q);
    if (d.valid && (d.code_point == U'.' || d.code_point == U'\u066B')) return false;
  }
  return before <= 3 && after == 3;
}

// A match whose span ends inside a number, tried again on the text before
// that number (so the number stays whole): the new span, or false when no
// match is left. A few tries at most.
bool cut_before_number(const re2::RE2& re, const re2::StringPiece& text, std::size_t mstart, int nsub,
                       std::array<re2::StringPiece, 2>& sub, re2::StringPiece& span) {
  const std::string_view t(text.data(), text.size());
  for (int tries = 0; tries < 4; ++tries) {
    std::size_t count = 0;
    const std::size_t cut =
        digit_run_before(t, static_cast<std::size_t>(span.data() - text.data()) + span.size(), count);
    if (cut <= mstart || !re.Match(text, mstart, cut, re2::RE2::ANCHOR_START, sub.data(), nsub)) return false;
    span = span_of(sub, nsub);
    const std::size_t end = static_cast<std::size_t>(span.data() - text.data()) + span.size();
    if (span.empty() || !ends_inside_number(t, end)) return true;
  }
  return false;
}

struct Interval {
  std::size_t lo, hi;
};

// Digits this many bytes apart or closer are searched around as one group.
constexpr std::size_t kDigitGroupGap = 160;

// The leftmost match in view bytes [pos, hi] (into `sub`), as one search
// over them gives it. With the rule's reach, only the text around each
// group of digits is searched: a match starting at s has a digit in
// [s, s + before], its digits are closer than the groups, and it ends by
// `after` past its last digit, so one whose first digit is in a group lies
// within [first digit - before, the group's end + after] and is found
// there alike. `pos` moves past text where no match starts.
bool next_match(const re2::RE2& re, const re2::StringPiece& piece, const DigitRuns& digits, const DigitReach* reach,
                std::size_t& pos, std::size_t hi, re2::StringPiece* sub, int nsub) {
  if (reach == nullptr) return re.Match(piece, pos, hi, re2::RE2::UNANCHORED, sub, nsub);
  const std::size_t before = 4 * reach->lead;
  const std::size_t after = 4 * reach->tail;
  const std::size_t gap = std::max(4 * std::max(reach->lead, reach->gap) + 1, kDigitGroupGap);
  auto it = std::upper_bound(digits.begin(), digits.end(), pos,
                             [](std::size_t at, const DigitRun& run) { return at < run.end; });
  while (it != digits.end() && std::max(it->begin, pos) < hi) {
    const std::size_t first = std::max(it->begin, pos);
    const std::size_t from = std::max(pos, first >= before ? first - before : 0);
    auto last = it;
    auto next = it + 1;
    while (next != digits.end() && next->begin < hi && next->begin - last->end <= gap) last = next++;
    const bool more = next != digits.end() && next->begin < hi;
    // Where matches whose first digit is in the next group may start.
    const std::size_t limit = more ? next->begin - before : hi + 1;
    const std::size_t to = std::min(hi, last->end + after);
    if (re.Match(piece, from, to, re2::RE2::UNANCHORED, sub, nsub) &&
        static_cast<std::size_t>(sub[0].data() - piece.data()) < limit)
      return true;
    if (!more) return false;
    pos = limit;
    it = next;
  }
  return false;
}

// The parts of the view where rule `rule` may match, by the filter's
// verdicts: chunks (with the space after them) and the text around
// boundaries, merged, in order.
std::vector<Interval> search_intervals(const RunState& run, std::size_t rule) {
  std::vector<Interval> parts;
  const std::size_t n = run.last - run.first;
  const std::size_t size = run.view.text().size();
  for (std::size_t k = 0; k <= n; ++k) {
    const Seam& s = run.seams[k];
    if (s.exists && s.verdict.allows(rule)) parts.push_back({s.lo, s.hi});
    if (k < n && run.verdicts[k].allows(rule)) {
      const std::size_t j = run.first + k;
      parts.push_back({run.view.chunk_begin(j), std::min(run.view.chunk_end(j) + 1, size)});
    }
  }
  std::sort(parts.begin(), parts.end(), [](const Interval& a, const Interval& b) { return a.lo < b.lo; });
  std::vector<Interval> merged;
  for (const Interval& p : parts) {
    if (!merged.empty() && p.lo <= merged.back().hi) {
      merged.back().hi = std::max(merged.back().hi, p.hi);
    } else {
      merged.push_back(p);
    }
  }
  return merged;
}

// Where the search goes on once own chunk `chunk` has all the matches it
// may take: the text the next chunk's matches may start from.
std::size_t after_full_chunk(const RunState& run, std::size_t chunk, std::size_t rule) {
  const std::size_t k = chunk - run.first + 1;
  const Seam& s = run.seams[k];
  if (s.exists && s.verdict.allows(rule)) return s.lo;
  return (k < run.last - run.first ? run.view.chunk_begin(chunk + 1) : run.view.own_end()) - 1;
}

}  // namespace

RunState::RunState(std::span<const ChunkInput> all, std::size_t first_chunk, std::size_t last_chunk)
    : chunks(all), first(first_chunk), last(last_chunk) {
  chars.reserve(last - first);
  for (std::size_t i = first; i < last; ++i) chars.emplace_back(chunks[i].text);
  verdicts.resize(last - first);
  seams.resize(last - first + 1);
}

void RunState::release() {
  view = RunView();
  std::vector<ChunkChars>().swap(chars);
  std::vector<Verdict>().swap(verdicts);
  std::vector<Seam>().swap(seams);
  DigitRuns().swap(digits);
}

void RunState::make_view() {
  view = build_run_view(chunks, first, last, kContextChars);
  const std::string_view t = view.text();
  digits = digit_runs(t);
  // The view is its chunks' text with whole characters left out and blanks
  // put in: well-formed where they are. Their character counts, which
  // matching needs anyway, tell it for the run's own chunks; the context
  // around them is looked at here.
  bool well_formed = orvek::text::is_valid_utf8(t.substr(0, view.own_begin())) &&
                     orvek::text::is_valid_utf8(t.substr(std::min(view.own_end(), t.size())));
  for (ChunkChars& c : chars) {
    c.ready();
    well_formed = well_formed && c.valid();
  }
  const std::size_t n = last - first;
  for (std::size_t k = 0; k <= n; ++k) {
    Seam& s = seams[k];
    s.exists = k < n ? first + k > 0 : last < chunks.size();
    if (!s.exists) continue;
    const std::size_t at = k < n ? view.chunk_begin(first + k) : view.own_end();
    s.lo = well_formed ? chars_back_well_formed(t, at - 1, kContextChars) : chars_back(t, at - 1, kContextChars);
    s.hi = well_formed ? chars_forward_well_formed(t, at, kContextChars) : chars_forward(t, at, kContextChars);
  }
}

std::size_t filter_chunk(RunState& run, std::size_t chunk, const RulePrefilter* filter) {
  const std::size_t k = chunk - run.first;
  run.chars[k].ready();
  Verdict& v = run.verdicts[k];
  v.filtered = false;
  if (filter == nullptr) return 0;
  const std::size_t begin = run.view.chunk_begin(chunk);
  const std::string_view text = std::string_view(run.view.text()).substr(begin, run.view.chunk_end(chunk) - begin);
  v.filtered = filter->possible_rules(text, v.mask);
  return text.size();
}

std::size_t filter_seam(RunState& run, std::size_t seam, const RulePrefilter* filter) {
  Seam& s = run.seams[seam];
  s.verdict.filtered = false;
  if (filter == nullptr || !s.exists) return 0;
  const std::string_view text = std::string_view(run.view.text()).substr(s.lo, s.hi - s.lo);
  s.verdict.filtered = filter->possible_rules(text, s.verdict.mask);
  return text.size();
}

void match_rule(const RunState& run, const CompiledRule& rule, std::size_t rule_index, SplitUse& use,
                const DigitReach* reach, const SpanFilter* keep, std::size_t max_hits, std::vector<Hit>& out) {
  const SpanSplit* const split = use.active();
  const re2::RE2& re = *rule.regex;
  const std::string_view text = run.view.text();
  const re2::StringPiece piece(text.data(), text.size());
  const int nsub = re.NumberOfCapturingGroups() >= 1 ? 2 : 1;
  std::array<re2::StringPiece, 2> sub;
  std::vector<std::size_t> counts(run.last - run.first, 0);
  std::size_t own_hits = 0;
  bool have_last = false;
  std::size_t last_end = 0;
  std::size_t pos = 0;
  for (const Interval& part : search_intervals(run, rule_index)) {
    pos = std::max(pos, part.lo);
    while (pos <= part.hi) {
      // A split rule's group 1 is found after the whole match.
      if (!next_match(re, piece, run.digits, reach, pos, part.hi, sub.data(), split != nullptr ? 1 : nsub)) break;
      const auto mstart = static_cast<std::size_t>(sub[0].data() - text.data());
      const std::size_t mend = mstart + sub[0].size();
      if (mstart == mend && have_last && mstart == last_end) {
        if (mstart >= part.hi) break;
        pos = utf8_step(text, mstart);
        continue;
      }
      if (nsub == 2 && split != nullptr) split_group_one(re, *split, use, piece, mstart, mend, sub);
      re2::StringPiece span = span_of(sub, nsub);
      // What a match holds after its span is context, like a look-ahead (the
      // character that ends a number): the next search starts at the span's
      // end, so a value right after that character can still use it as its
      // own leading boundary. A non-empty span ends after the search
      // position, so the search always moves on.
      const std::size_t found_end = static_cast<std::size_t>(span.data() - text.data()) + span.size();
      have_last = true;
      last_end = span.empty() ? mend : found_end;
      pos = last_end;
      if (!span.empty() && ends_inside_number(text, found_end) &&
          !cut_before_number(re, piece, mstart, nsub, sub, span))
        continue;
      const auto sbyte = static_cast<std::size_t>(span.data() - text.data());
      const std::size_t chunk = run.view.chunk_at(sbyte);
      const bool own = sbyte >= run.view.own_begin() && sbyte < run.view.own_end();
      if (own && counts[chunk - run.first] >= max_matches_per_rule(run.chunks[chunk].text.size())) {
        pos = std::max(pos, after_full_chunk(run, chunk, rule_index));
        continue;
      }
      const std::string_view span_text(span.data(), span.size());
      if (rule.validation != ValidationKind::None && !validate_match(rule.validation, span_text)) continue;
      if (keep != nullptr && !(*keep)(span_text)) continue;
      out.push_back(
          Hit{sbyte, sbyte + span.size(), orvek::text::char_count(span_text), rule_index, chunk, rule.priority});
      if (own) {
        ++counts[chunk - run.first];
        if (++own_hits == max_hits) return;
      }
    }
  }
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

}  // namespace orvek::regex
