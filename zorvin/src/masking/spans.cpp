// Choice of the spans that masking replaces, and the document it searches.
// Tested through masking_apply by tests/masking/masking_test.cpp and
// tests/masking/places_test.cpp.
#include "spans.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>

#include <string.h>

#include <orvek/search/needle_matcher.h>
#include <orvek/text/char_index.h>
#include <orvek/text/text.h>
#include "spacing.h"

namespace zorvin::masking {
namespace tu = orvek::text;
namespace {

bool on_boundary(std::string_view text, std::size_t pos) {
  return pos == text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

// Bytes of one page already covered by a chosen span. The spans are
// disjoint, so marking and testing cost at most the length of the text per
// needle, the same bound as searching the needle.
class TakenSpans {
 public:
  void reset(std::size_t size) { bits_.assign((size + 63) / 64, 0); }
  bool overlaps(std::size_t start, std::size_t end) const {
    for (std::size_t i = start; i < end;) {
      std::size_t word = i / 64;
      std::size_t bit = i % 64;
      std::size_t n = std::min<std::size_t>(64 - bit, end - i);
      std::uint64_t mask = (n == 64 ? ~0ull : ((1ull << n) - 1)) << bit;
      if (bits_[word] & mask) return true;
      i += n;
    }
    return false;
  }
  // The last covered byte in [start, end), which overlaps() found.
  std::size_t last_covered(std::size_t start, std::size_t end) const {
    for (std::size_t i = end; i > start; --i) {
      if (bits_[(i - 1) / 64] >> ((i - 1) % 64) & 1) return i - 1;
    }
    return start;
  }
  // The first free stretch [b, f) that starts at or after `from`, or
  // {size, size} when none is left.
  std::pair<std::size_t, std::size_t> free_stretch(std::size_t from, std::size_t size) const {
    std::size_t b = from;
    while (b < size && (bits_[b / 64] >> (b % 64) & 1)) {
      if (b % 64 == 0 && bits_[b / 64] == ~0ull) {
        b += 64;
      } else {
        ++b;
      }
    }
    if (b >= size) return {size, size};
    std::size_t f = b;
    while (f < size && !(bits_[f / 64] >> (f % 64) & 1)) {
      if (f % 64 == 0 && bits_[f / 64] == 0) {
        f += 64;
      } else {
        ++f;
      }
    }
    return {b, std::min(f, size)};
  }
  void add(std::size_t start, std::size_t end) {
    for (std::size_t i = start; i < end;) {
      std::size_t word = i / 64;
      std::size_t bit = i % 64;
      std::size_t n = std::min<std::size_t>(64 - bit, end - i);
      bits_[word] |= (n == 64 ? ~0ull : ((1ull << n) - 1)) << bit;
      i += n;
    }
  }

 private:
  std::vector<std::uint64_t> bits_;
};

// What the search reads of each needle, in needle order and in one place:
// its text (copied together) and its entity's offsets, rather than records
// spread over the payload.
// One cache line each: a page's matches read their needles' facts at
// random, so a fact must not straddle two lines. Offsets and sizes in the
// store fit 32 bits, as a request line does.
struct alignas(64) Facts {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint32_t offset = 0;  // of its text in `store`
  std::uint32_t size = 0;
  std::uint32_t chars = 0;
  bool ranged = false;  // both offsets present, start before end
  bool seen = false;    // and where it was first found, while searching
  FirstSeen first{};
};
static_assert(sizeof(Facts) == 64);

// The needles' texts copied together, views of them in needle order, and
// each needle's facts. The views point into `store`: filled in place, never
// moved (a short store lives inside the string itself).
struct NeedleFacts {
  std::string store;
  std::vector<std::string_view> texts;
  std::vector<Facts> facts;
};

void gather_facts(const std::vector<Needle>& needles, NeedleFacts& out) {
  std::string& store = out.store;
  std::vector<std::string_view>& needle_texts = out.texts;
  std::vector<Facts>& facts = out.facts;
  {
    std::size_t total = 0;
    for (const Needle& n : needles) total += n.text.size();
    store.reserve(total);
    // The texts and entities lie spread over the payload: each is fetched a
    // few needles ahead of its turn.
    constexpr std::size_t kAhead = 8;
    for (std::size_t k = 0; k < needles.size(); ++k) {
      if (k + kAhead < needles.size()) {
        __builtin_prefetch(needles[k + kAhead].text.data());
        __builtin_prefetch(needles[k + kAhead].entity);
      }
      store.append(needles[k].text);
    }
  }
  needle_texts.reserve(needles.size());
  facts.reserve(needles.size());
  for (std::size_t at = 0; const Needle& n : needles) {
    needle_texts.emplace_back(store.data() + at, n.text.size());
    at += n.text.size();
    const MaskEntity& e = *n.entity;
    Facts f;
    f.offset = static_cast<std::uint32_t>(at - n.text.size());
    f.size = static_cast<std::uint32_t>(n.text.size());
    f.chars = static_cast<std::uint32_t>(tu::char_count(needle_texts.back()));
    if (e.start && e.end && *e.start < *e.end) {
      f.start = *e.start;
      f.end = *e.end;
      f.ranged = true;
    }
    facts.push_back(f);
  }
}

// The place on a page that a ranged entity's own offsets give, when its
// text stands there: the offsets read as bytes first, then as characters.
std::optional<std::pair<std::size_t, std::size_t>> own_place(std::string_view text, std::string_view needle_text,
                                                             const Facts& fact, bool ascii, tu::CharIndex& chars) {
  const std::uint64_t s = fact.start;
  const std::uint64_t en = fact.end;
  if (en <= text.size() && en - s == needle_text.size() && on_boundary(text, s) && on_boundary(text, en) &&
      text.substr(s, en - s) == needle_text) {
    return std::pair<std::size_t, std::size_t>(s, en);
  }
  if (!ascii && en - s == fact.chars) {
    if (auto bs = chars.at(s)) {
      if (auto be = chars.at(en)) {
        if (*bs < *be && text.substr(*bs, *be - *bs) == needle_text) return std::pair(*bs, *be);
      }
    }
  }
  return std::nullopt;
}

// Exact matches held at once; past it the needles are placed a band at a
// time (32 MiB of matches).
constexpr std::size_t kHeldMatches = std::size_t{1} << 21;

// The ends of needles a search over `bytes` of text may look at before it is
// given up for smaller bands: nested needles end many times at each byte,
// most of them inside their own last match, and a band of fewer needles
// looks at fewer.
std::size_t end_budget(std::size_t bytes) { return 4 * bytes + kHeldMatches; }

// The exact matches of the document, in its offsets, pages two at a time
// side by side (no exact match crosses a page break: no needle holds one);
// false once they pass kHeldMatches or the search looks at more ends than
// end_budget allows.
bool find_exact(NeedleMatcher& matcher, const Document& doc, std::vector<NeedleMatcher::Match>& out) {
  const std::string_view text = doc.text();
  std::size_t ends_left = end_budget(text.size());
  if (doc.pages() == 1) return matcher.find_within(text, out, kHeldMatches, ends_left);
  auto page = [&](std::size_t pi) { return text.substr(doc.start(pi), doc.end(pi) - doc.start(pi)); };
  auto shift = [&](std::size_t from, std::size_t base) {
    for (std::size_t i = from; i < out.size(); ++i) out[i].start += base;
  };
  // One page alone, its matches held within the cap.
  auto one = [&](std::size_t pi) {
    const std::size_t before = out.size();
    const bool within = matcher.find_within(page(pi), out, kHeldMatches - std::min(before, kHeldMatches), ends_left);
    shift(before, doc.start(pi));
    ends_left -= std::min(ends_left, matcher.ends_seen());
    return within;
  };
  // Two short pages hold few matches: they are checked against the cap after.
  constexpr std::size_t kShortPage = 65536;
  std::vector<NeedleMatcher::Match> next;
  for (std::size_t pi = 0; pi < doc.pages(); pi += 2) {
    if (pi + 1 == doc.pages() || page(pi).size() > kShortPage || page(pi + 1).size() > kShortPage) {
      if (!one(pi) || (pi + 1 < doc.pages() && !one(pi + 1))) return false;
      continue;
    }
    const std::size_t before = out.size();
    next.clear();
    const bool within = matcher.find_pair_within(page(pi), out, page(pi + 1), next, ends_left);
    shift(before, doc.start(pi));
    for (NeedleMatcher::Match m : next) out.push_back({m.needle, m.start + doc.start(pi + 1)});
    if (!within || out.size() > kHeldMatches) return false;
    ends_left -= std::min(ends_left, matcher.ends_seen());
  }
  return true;
}

// Places the needles' spans in their order, needle by needle: the state of
// one choose_spans call.
class Placer {
 public:
  Placer(const Document& doc, const std::vector<Page>& pages, NeedleFacts& gathered, FlexibleMatcher& flexible,
         const std::vector<FlexibleMatcher::Match>& loose)
      : doc_(doc),
        pages_(pages),
        store_(gathered.store),
        facts_(gathered.facts),
        flexible_(flexible),
        loose_(loose),
        chars_(pages.size()),
        ascii_(pages.size(), -1) {
    taken_.reset(doc.text().size());
    placed_.outcome.assign(facts_.size(), Outcome::kNotFound);
  }

  // Needles [from, to) in turn; `exact` holds their exact matches, sorted by
  // needle and start.
  void place(std::uint32_t from, std::uint32_t to, const std::vector<NeedleMatcher::Match>& exact) {
    std::size_t m = 0;
    while (m < exact.size() && exact[m].needle < from) ++m;
    for (std::uint32_t k = from; k < to; ++k) {
      if (m < exact.size() && exact[m].needle == k) {
        const Facts& fact = facts_[k];
        std::size_t own_page = kNoPage;
        for (; m < exact.size() && exact[m].needle == k; ++m) {
          const std::size_t start = exact[m].start;
          if (fact.ranged) own_first(k, start, own_page);
          consider(start, start + fact.size, k, true);
        }
      }
      place_flexible(k);
    }
  }

  // The same choice as place(0, n, exact) with place_flexible, made a page
  // at a time, for a document where no loose match crosses a page break and
  // no needle is lazy: spans of different pages never overlap, so each page
  // may take its needles in their order on its own, and its matches, its
  // bits of the taken map and its character index stay in the caches.
  // `exact` holds the matches page after page, `loose` is sorted by start.
  void place_by_page(std::vector<NeedleMatcher::Match>& exact, std::vector<FlexibleMatcher::Match>& loose) {
    auto by_needle = [](const auto& a, const auto& b) {
      return a.needle != b.needle ? a.needle < b.needle : a.start < b.start;
    };
    std::size_t e = 0;
    std::size_t l = 0;
    for (std::size_t pi = 0; pi < doc_.pages(); ++pi) {
      const std::size_t end = doc_.end(pi);
      const std::size_t e0 = e;
      const std::size_t l0 = l;
      while (e < exact.size() && exact[e].start <= end) ++e;
      while (l < loose.size() && loose[l].start <= end) ++l;
      std::sort(exact.begin() + e0, exact.begin() + e, by_needle);
      std::sort(loose.begin() + l0, loose.begin() + l, by_needle);
      for (std::size_t i = e0; i < e; ++i) __builtin_prefetch(&facts_[exact[i].needle]);
      std::size_t a = e0;
      std::size_t b = l0;
      while (a < e || b < l) {
        const std::uint32_t k =
            a < e && (b == l || exact[a].needle <= loose[b].needle) ? exact[a].needle : loose[b].needle;
        const Facts& fact = facts_[k];
        std::size_t own_page = kNoPage;
        for (; a < e && exact[a].needle == k; ++a) {
          if (fact.ranged) own_first(k, exact[a].start, own_page);
          consider(exact[a].start, exact[a].start + fact.size, k, true);
        }
        for (; b < l && loose[b].needle == k; ++b) consider(loose[b].start, loose[b].end, k, false);
      }
    }
  }

  // Needle k alone, its own search run over each free stretch of the text.
  void place_streamed(std::uint32_t k) {
    const Facts& fact = facts_[k];
    const std::string_view needle(store_.data() + fact.offset, fact.size);
    const std::string_view text = doc_.text();
    std::size_t own_page = kNoPage;
    for (auto [b, f] = taken_.free_stretch(0, text.size()); b < text.size();
         std::tie(b, f) = taken_.free_stretch(f, text.size())) {
      for (std::size_t at = b; f - at >= needle.size();) {
        const void* hit = ::memmem(text.data() + at, f - at, needle.data(), needle.size());
        if (hit == nullptr) break;
        const auto start = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        if (fact.ranged) own_first(k, start, own_page);
        consider(start, start + needle.size(), k, true);
        at = start + needle.size();
      }
    }
    place_flexible(k);
  }

  // Needles [from, to) with their exact matches searched in the free
  // stretches of the text by `matcher` (over those needles, numbered from
  // 0); false, placing nothing, when they are more than kHeldMatches or the
  // search looks at more ends than end_budget allows.
  bool place_in_free_text(std::uint32_t from, std::uint32_t to, NeedleMatcher& matcher, std::size_t shortest,
                          std::vector<NeedleMatcher::Match>& held) {
    held.clear();
    const std::string_view text = doc_.text();
    std::size_t ends_left = end_budget(text.size());
    for (auto [b, f] = taken_.free_stretch(0, text.size()); b < text.size();
         std::tie(b, f) = taken_.free_stretch(f, text.size())) {
      if (f - b < shortest) continue;
      const std::size_t before = held.size();
      if (!matcher.find_within(text.substr(b, f - b), held, kHeldMatches - std::min(before, kHeldMatches), ends_left)) {
        return false;
      }
      ends_left -= std::min(ends_left, matcher.ends_seen());
      for (std::size_t i = before; i < held.size(); ++i) {
        held[i].needle += from;
        held[i].start += b;
      }
    }
    std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) {
      return a.needle != b.needle ? a.needle < b.needle : a.start < b.start;
    });
    place(from, to, held);
    return true;
  }

  // Whether needle k had a place, placed or not, in the matches of a search
  // that was given up (they tell an overlapped needle from one not found
  // when the bands search only free text).
  void seen_in(const std::vector<NeedleMatcher::Match>& matches) {
    for (const auto& m : matches) {
      if (placed_.outcome[m.needle] == Outcome::kNotFound) placed_.outcome[m.needle] = Outcome::kOverlapped;
    }
  }

  Placement finish(bool uneven, bool streamed) {
    placed_.uneven = uneven;
    placed_.streamed = streamed;
    placed_.first_seen.resize(facts_.size());
    for (std::size_t k = 0; k < facts_.size(); ++k) {
      if (facts_[k].seen) placed_.first_seen[k] = facts_[k].first;
    }
    std::sort(placed_.spans.begin(), placed_.spans.end(),
              [](const Span& a, const Span& b) { return a.start < b.start; });
    return std::move(placed_);
  }

 private:
  static constexpr std::size_t kNoPage = static_cast<std::size_t>(-1);

  // Before needle k's first match on a page: its own offsets on that page.
  void own_first(std::uint32_t k, std::size_t match_start, std::size_t& own_page) {
    const std::size_t pi = page_of(match_start);
    if (pi == own_page) return;
    own_page = pi;
    const Facts& fact = facts_[k];
    const std::string_view page = pages_[pi].text;
    const std::string_view needle(store_.data() + fact.offset, fact.size);
    tu::CharIndex& chars = chars_[pi];
    if (ascii_[pi] < 0) {
      chars.reset(page);
      ascii_[pi] = tu::is_ascii(page) ? 1 : 0;
    }
    if (auto range = own_place(page, needle, fact, ascii_[pi] == 1, chars)) {
      const std::size_t base = doc_.start(pi);
      consider(base + range->first, base + range->second, k, true);
    }
  }

  // The places only the flexible search finds, then the lazy ones.
  void place_flexible(std::uint32_t k) {
    while (loose_at_ < loose_.size() && loose_[loose_at_].needle < k) ++loose_at_;
    for (; loose_at_ < loose_.size() && loose_[loose_at_].needle == k; ++loose_at_) {
      consider(loose_[loose_at_].start, loose_[loose_at_].end, k, false);
    }
    const std::vector<std::uint32_t>& lazy = flexible_.lazy();
    while (lazy_at_ < lazy.size() && lazy[lazy_at_] < k) ++lazy_at_;
    if (lazy_at_ < lazy.size() && lazy[lazy_at_] == k) {
      // A needle whose places overlap too much to be listed: the same walk,
      // skipping the places that overlap what a place found taken (a later
      // place ends no earlier, so it covers that byte too).
      flexible_.each_place(k, doc_.text(), [&](std::size_t start, std::size_t end) {
        if (taken_.overlaps(start, end)) {
          if (placed_.outcome[k] == Outcome::kNotFound) placed_.outcome[k] = Outcome::kOverlapped;
          return taken_.last_covered(start, end) + 1;
        }
        take(start, end, k, false);
        return end;
      });
      ++lazy_at_;
    }
  }

  void consider(std::size_t start, std::size_t end, std::uint32_t k, bool exact) {
    if (taken_.overlaps(start, end)) {
      if (placed_.outcome[k] == Outcome::kNotFound) placed_.outcome[k] = Outcome::kOverlapped;
      return;
    }
    take(start, end, k, exact);
  }

  void take(std::size_t start, std::size_t end, std::uint32_t k, bool exact) {
    taken_.add(start, end);
    placed_.spans.push_back(
        Span{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end), k | (exact ? 0 : Span::kLoose)});
    placed_.outcome[k] = Outcome::kPlaced;
    const std::size_t pi = page_of(start);
    const FirstSeen seen{pages_[pi].number, start - doc_.start(pi), pi};
    Facts& f = facts_[k];
    if (!f.seen || seen < f.first) {
      f.first = seen;
      f.seen = true;
    }
  }

  // The page of a position, remembering the last one asked for.
  std::size_t page_of(std::size_t pos) {
    if (last_page_ < doc_.pages() && pos >= doc_.start(last_page_) && pos <= doc_.end(last_page_)) return last_page_;
    last_page_ = doc_.page_at(pos);
    return last_page_;
  }

  const Document& doc_;
  const std::vector<Page>& pages_;
  const std::string& store_;
  std::vector<Facts>& facts_;
  FlexibleMatcher& flexible_;
  const std::vector<FlexibleMatcher::Match>& loose_;
  std::size_t loose_at_ = 0;
  std::size_t lazy_at_ = 0;
  TakenSpans taken_;
  // Per page, set up at its first use: its character index, and whether it
  // is ASCII (-1: not looked at yet).
  std::vector<tu::CharIndex> chars_;
  std::vector<signed char> ascii_;
  std::size_t last_page_ = static_cast<std::size_t>(-1);
  Placement placed_;
};

// The needles a band at a time, in their order, each band's exact matches
// searched in the text its betters left free: a band whose matches are too
// many to hold is halved, one that fits is followed by one twice as large.
void place_in_bands(Placer& placer, const std::vector<std::string_view>& texts) {
  const auto n = static_cast<std::uint32_t>(texts.size());
  std::vector<NeedleMatcher::Match> held;
  std::uint32_t from = 0;
  std::size_t size = std::max<std::size_t>(1, n / 2);
  while (from < n) {
    const auto to = static_cast<std::uint32_t>(std::min<std::size_t>(n, from + size));
    if (to - from == 1) {
      placer.place_streamed(from);
      from = to;
      size = 2;
      continue;
    }
    const std::vector<std::string_view> band(texts.begin() + from, texts.begin() + to);
    std::size_t shortest = band.front().size();
    for (std::string_view t : band) shortest = std::min(shortest, t.size());
    NeedleMatcher matcher(band);
    if (!placer.place_in_free_text(from, to, matcher, shortest, held)) {
      size = std::max<std::size_t>(1, size / 2);
      continue;
    }
    from = to;
    size *= 2;
  }
}

}  // namespace

Document::Document(const std::vector<Page>& pages) {
  if (pages.size() == 1) {
    text_ = pages[0].text;
    starts_.push_back(0);
    ends_.push_back(text_.size());
    return;
  }
  std::size_t total = pages.empty() ? 0 : pages.size() - 1;
  for (const Page& p : pages) total += p.text.size();
  joined_.reserve(total);
  for (const Page& p : pages) {
    if (!starts_.empty()) joined_.push_back(kPageBreak);
    starts_.push_back(joined_.size());
    joined_.append(p.text);
    ends_.push_back(joined_.size());
  }
  text_ = joined_;
}

std::size_t Document::page_at(std::size_t pos) const {
  // The last page that starts at or before pos.
  auto it = std::upper_bound(starts_.begin(), starts_.end(), pos);
  return it == starts_.begin() ? 0 : static_cast<std::size_t>(it - starts_.begin()) - 1;
}

Placement choose_spans(const Document& doc, const std::vector<Page>& pages, const std::vector<Needle>& needles) {
  NeedleFacts gathered;
  gather_facts(needles, gathered);
  const std::vector<std::string_view>& needle_texts = gathered.texts;
  NeedleMatcher matcher(needle_texts);
  FlexibleMatcher flexible(needle_texts, matcher);
  std::vector<FlexibleMatcher::Match> loose;
  flexible.find(doc.text(), loose);
  std::sort(loose.begin(), loose.end(), [](const auto& a, const auto& b) {
    return a.needle != b.needle ? a.needle < b.needle : a.start < b.start;
  });
  Placer placer(doc, pages, gathered, flexible, loose);
  std::vector<NeedleMatcher::Match> matches;
  const auto n = static_cast<std::uint32_t>(needles.size());
  if (find_exact(matcher, doc, matches)) {
    const bool within_pages = flexible.lazy().empty() && std::none_of(loose.begin(), loose.end(), [&](const auto& m) {
                                return m.end > doc.end(doc.page_at(m.start));
                              });
    if (within_pages && doc.pages() > 1) {
      // find_exact gives the exact matches page by page.
      std::sort(loose.begin(), loose.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
      placer.place_by_page(matches, loose);
      return placer.finish(flexible.uneven(), false);
    }
    std::sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) {
      return a.needle != b.needle ? a.needle < b.needle : a.start < b.start;
    });
    placer.place(0, n, matches);
    return placer.finish(flexible.uneven(), false);
  }
  placer.seen_in(matches);
  matches = {};
  place_in_bands(placer, needle_texts);
  return placer.finish(flexible.uneven(), true);
}

}  // namespace zorvin::masking
