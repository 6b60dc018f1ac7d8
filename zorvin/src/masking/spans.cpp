// Choice of the spans that masking replaces. Tested through masking_apply
// by tests/masking/masking_test.cpp.
#include "spans.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <orvek/text/text.h>
#include "matcher.h"
#include "spacing.h"

namespace zorvin::masking {
namespace tu = orvek::text;
namespace {

bool on_boundary(std::string_view text, std::size_t pos) {
  return pos == text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

// Set bits of each byte: the build may not assume a popcount instruction,
// and the library call costs more than a look-up.
constexpr auto kBitCount = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) t[b] = static_cast<std::uint8_t>(std::popcount(b));
  return t;
}();

unsigned bit_count16(std::uint32_t mask) { return kBitCount[mask & 0xFF] + kBitCount[mask >> 8 & 0xFF]; }

// kNthBit[b][i]: the place of the i-th lowest set bit of the byte b (8 when none).
constexpr auto kNthBit = [] {
  std::array<std::array<std::uint8_t, 8>, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned i = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if (b >> bit & 1) t[b][i++] = static_cast<std::uint8_t>(bit);
    }
    for (; i < 8; ++i) t[b][i] = 8;
  }
  return t;
}();

// The place of the i-th lowest set bit of a 16-bit mask that has more than i.
std::size_t nth_bit(std::uint32_t mask, unsigned i) {
  const unsigned low = mask & 0xFF;
  const unsigned below = kBitCount[low];
  return i < below ? kNthBit[low][i] : 8 + kNthBit[mask >> 8 & 0xFF][i - below];
}

// Byte positions of the characters of one page text, walked only as far as
// asked for. The walk keeps the position of every 16th character and steps
// from there to the one asked for; blocks of ASCII and two-byte characters
// (Arabic text) are counted 16 bytes at a time. Characters are those of
// decode(): a maximal subpart of a malformed sequence counts as one.
class CharPositions {
 public:
  void reset(std::string_view text) {
    text_ = text;
    marks_.clear();
    walked_ = 0;
    count_ = 0;
  }
  // Byte position of character number `index`; the end of the text counts
  // as a position. nullopt when the text has fewer characters.
  std::optional<std::size_t> at(std::uint64_t index) {
    if (index > count_) walk_to(index);
    if (index == count_) return walked_;
    if (index > count_) return std::nullopt;
    std::size_t pos = marks_[index / kEvery];
    for (std::uint64_t c = index / kEvery * kEvery; c < index; ++c) pos += tu::decode(text_, pos).length;
    return pos;
  }

 private:
  static constexpr std::uint64_t kEvery = 16;

  // Walks on until character number `index` or the end of the text. Keeps
  // marks_[j] the position of character j * kEvery for every such character
  // before count_.
  void walk_to(std::uint64_t index) {
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    const std::size_t n = text_.size();
    while (count_ < index && walked_ < n) {
#if defined(__SSE2__)
      // The block p[walked_, walked_ + 16) and the byte after it.
      if (walked_ + 16 < n) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + walked_));
        const auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(x));
        std::uint32_t starts = 0xFFFF;
        std::size_t length = 16;
        bool simple = true;
        if (high != 0) {
          const auto cont = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(
              _mm_and_si128(x, _mm_set1_epi8(static_cast<char>(0xC0))), _mm_set1_epi8(static_cast<char>(0x80)))));
          // Lead bytes of two-byte characters, C2..DF.
          const __m128i lo = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(static_cast<char>(0xC2))), x);
          const __m128i hi = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(static_cast<char>(0xDF))), x);
          const auto lead = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(lo, hi)));
          // Every byte ASCII, a lead or its continuation; a lead in the
          // last place has its continuation just after the block.
          simple = (high & ~(cont | lead)) == 0 && cont == ((lead << 1) & 0xFFFF) &&
                   (!(lead & 0x8000) || (p[walked_ + 16] & 0xC0) == 0x80);
          starts = 0xFFFF & ~cont;
          length = 16 + (lead >> 15);
        }
        if (simple) {
          const std::uint64_t chars = bit_count16(starts);
          const std::uint64_t skip = (kEvery - count_ % kEvery) % kEvery;
          if (skip < chars) {
            marks_.push_back(walked_ + nth_bit(starts, static_cast<unsigned>(skip)));
          }
          count_ += chars;
          walked_ += length;
          continue;
        }
      }
#endif
      // Other text one character at a time, up to 16 bytes on.
      const std::size_t stop = std::min(n, walked_ + 16);
      while (count_ < index && walked_ < stop) {
        if (count_ % kEvery == 0) marks_.push_back(walked_);
        walked_ += tu::decode(text_, walked_).length;
        ++count_;
      }
    }
  }

  std::string_view text_;
  std::vector<std::size_t> marks_;
  std::size_t walked_ = 0;  // byte position of character number count_
  std::uint64_t count_ = 0;
};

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

}  // namespace

Placement choose_spans(const std::vector<Page>& pages, const std::vector<Needle>& needles) {
  std::vector<std::string_view> needle_texts;
  needle_texts.reserve(needles.size());
  for (const Needle& n : needles) needle_texts.push_back(n.text);
  NeedleMatcher matcher(needle_texts);
  FlexibleMatcher flexible(needle_texts, matcher);

  Placement placed;
  placed.uneven = flexible.uneven();
  auto& first_seen = placed.first_seen;
  auto& page_spans = placed.page_spans;
  first_seen.resize(needles.size());
  page_spans.resize(pages.size());
  std::vector<NeedleMatcher::Match> matches;
  std::vector<FlexibleMatcher::Match> loose;
  CharPositions chars;
  TakenSpans taken;
  std::vector<std::size_t> needle_chars;
  needle_chars.reserve(needles.size());
  for (const Needle& n : needles) needle_chars.push_back(tu::char_count(n.text));
  for (std::size_t pi = 0; pi < pages.size(); ++pi) {
    const std::string_view text = pages[pi].text;
    matches.clear();
    matcher.find(text, matches);
    loose.clear();
    flexible.find(text, loose);
    if (matches.empty() && loose.empty()) continue;
    std::sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) {
      return a.needle != b.needle ? a.needle < b.needle : a.start < b.start;
    });
    std::sort(loose.begin(), loose.end(), [](const auto& a, const auto& b) {
      return a.needle != b.needle ? a.needle < b.needle : a.start < b.start;
    });
    taken.reset(text.size());
    chars.reset(text);
    const bool ascii = tu::is_ascii(text);
    auto& spans = page_spans[pi];
    auto take = [&](std::size_t start, std::size_t end, std::uint32_t k, bool exact) {
      taken.add(start, end);
      spans.push_back(Span{start, end, k, exact});
      FirstSeen seen{pages[pi].number, start, pi};
      if (!first_seen[k] || seen < *first_seen[k]) first_seen[k] = seen;
    };
    std::size_t m = 0;
    std::size_t f = 0;
    while (m < matches.size() || f < loose.size()) {
      const std::uint32_t k = m == matches.size() ? loose[f].needle
                              : f == loose.size() ? matches[m].needle
                                                  : std::min(matches[m].needle, loose[f].needle);
      const Needle& needle = needles[k];
      const MaskEntity& e = *needle.entity;
      // The entity's own offsets: bytes first, then characters.
      if (e.start && e.end && *e.start < *e.end) {
        std::optional<std::pair<std::size_t, std::size_t>> range;
        const std::uint64_t s = *e.start;
        const std::uint64_t en = *e.end;
        if (en <= text.size() && en - s == needle.text.size() && on_boundary(text, s) && on_boundary(text, en) &&
            text.substr(s, en - s) == needle.text) {
          range.emplace(s, en);
        } else if (!ascii && en - s == needle_chars[k]) {
          if (auto bs = chars.at(s)) {
            if (auto be = chars.at(en)) {
              if (*bs < *be && text.substr(*bs, *be - *bs) == needle.text) range.emplace(*bs, *be);
            }
          }
        }
        if (range && !taken.overlaps(range->first, range->second)) take(range->first, range->second, k, true);
      }
      // Every match of the needle's own search that is still free.
      for (; m < matches.size() && matches[m].needle == k; ++m) {
        std::size_t start = matches[m].start;
        std::size_t end = start + needle.text.size();
        if (!taken.overlaps(start, end)) take(start, end, k, true);
      }
      // Then the places where the needle's words stand apart by other white
      // space, such as a line break.
      for (; f < loose.size() && loose[f].needle == k; ++f) {
        const std::size_t start = loose[f].start;
        const std::size_t end = loose[f].end;
        if (!taken.overlaps(start, end)) take(start, end, k, false);
      }
    }
  }
  return placed;
}

}  // namespace zorvin::masking
