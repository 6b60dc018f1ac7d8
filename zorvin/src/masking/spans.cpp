// Choice of the spans that masking replaces. Tested through masking_apply
// by tests/masking/masking_test.cpp.
#include "spans.h"

#include <algorithm>
#include <string>
#include <utility>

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

}  // namespace

Placement choose_spans(const std::vector<Page>& pages, const std::vector<Needle>& needles) {
  NeedleFacts gathered;
  gather_facts(needles, gathered);
  const std::string& store = gathered.store;
  const std::vector<std::string_view>& needle_texts = gathered.texts;
  std::vector<Facts>& facts = gathered.facts;
  NeedleMatcher matcher(needle_texts);
  FlexibleMatcher flexible(needle_texts, matcher);

  Placement placed;
  placed.uneven = flexible.uneven();
  auto& first_seen = placed.first_seen;
  auto& page_spans = placed.page_spans;
  first_seen.resize(needles.size());
  page_spans.resize(pages.size());
  std::vector<NeedleMatcher::Match> matches;
  std::vector<NeedleMatcher::Match> next_matches;
  std::vector<FlexibleMatcher::Match> loose;
  tu::CharIndex chars;
  TakenSpans taken;
  for (std::size_t pi = 0; pi < pages.size(); ++pi) {
    const std::string_view text = pages[pi].text;
    // Pages are searched two at a time, side by side.
    if (pi % 2 == 0) {
      matches.clear();
      next_matches.clear();
      if (pi + 1 < pages.size()) {
        matcher.find_pair(text, matches, pages[pi + 1].text, next_matches);
      } else {
        matcher.find(text, matches);
      }
      // The next page's facts are fetched while this one is placed.
      for (const auto& match : next_matches) __builtin_prefetch(&facts[match.needle]);
    } else {
      matches.swap(next_matches);
    }
    loose.clear();
    flexible.find(text, loose);
    const std::vector<std::uint32_t>& lazy = flexible.lazy();
    if (matches.empty() && loose.empty() && lazy.empty()) continue;
    std::sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) {
      return a.needle != b.needle ? a.needle < b.needle : a.start < b.start;
    });
    std::sort(loose.begin(), loose.end(), [](const auto& a, const auto& b) {
      return a.needle != b.needle ? a.needle < b.needle : a.start < b.start;
    });
    // The facts of a large document's needles do not fit the caches: those
    // of the page's needles are fetched at once rather than one by one.
    for (const auto& match : matches) __builtin_prefetch(&facts[match.needle]);
    for (const auto& match : loose) __builtin_prefetch(&facts[match.needle]);
    taken.reset(text.size());
    chars.reset(text);
    const bool ascii = tu::is_ascii(text);
    auto& spans = page_spans[pi];
    auto take = [&](std::size_t start, std::size_t end, std::uint32_t k, bool exact) {
      taken.add(start, end);
      spans.push_back(Span{start, end, k, exact});
      FirstSeen seen{pages[pi].number, start, pi};
      Facts& f = facts[k];
      if (!f.seen || seen < f.first) {
        f.first = seen;
        f.seen = true;
      }
    };
    std::size_t m = 0;
    std::size_t f = 0;
    std::size_t l = 0;
    constexpr std::uint32_t kNone = ~std::uint32_t{0};
    while (m < matches.size() || f < loose.size() || l < lazy.size()) {
      const std::uint32_t k = std::min({m < matches.size() ? matches[m].needle : kNone,
                                        f < loose.size() ? loose[f].needle : kNone, l < lazy.size() ? lazy[l] : kNone});
      const Facts& fact = facts[k];
      const std::string_view needle_text(store.data() + fact.offset, fact.size);
      if (fact.ranged) {
        auto range = own_place(text, needle_text, fact, ascii, chars);
        if (range && !taken.overlaps(range->first, range->second)) take(range->first, range->second, k, true);
      }
      // Every match of the needle's own search that is still free.
      for (; m < matches.size() && matches[m].needle == k; ++m) {
        std::size_t start = matches[m].start;
        std::size_t end = start + needle_text.size();
        if (!taken.overlaps(start, end)) take(start, end, k, true);
      }
      // Then the places where the needle's words stand apart by other white
      // space, such as a line break.
      for (; f < loose.size() && loose[f].needle == k; ++f) {
        const std::size_t start = loose[f].start;
        const std::size_t end = loose[f].end;
        if (!taken.overlaps(start, end)) take(start, end, k, false);
      }
      // A needle whose places overlap too much to be listed: the same walk,
      // skipping the places that overlap what a place found taken (a later
      // place ends no earlier, so it covers that byte too).
      if (l < lazy.size() && lazy[l] == k) {
        flexible.each_place(k, text, [&](std::size_t start, std::size_t end) {
          if (taken.overlaps(start, end)) return taken.last_covered(start, end) + 1;
          take(start, end, k, false);
          return end;
        });
        ++l;
      }
    }
  }
  for (std::size_t k = 0; k < needles.size(); ++k) {
    if (facts[k].seen) first_seen[k] = facts[k].first;
  }
  return placed;
}

}  // namespace zorvin::masking
