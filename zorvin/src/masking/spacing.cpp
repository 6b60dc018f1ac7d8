// White-space-flexible search for masking. Tested by
// tests/masking/masking_test.cpp.
#include "spacing.h"

#include <algorithm>
#include <array>
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <orvek/search/invisible.h>
#include <orvek/text/text.h>

namespace zorvin::masking {
namespace tu = orvek::text;
namespace {

// Places listed by one find before the densest needles are left lazy.
constexpr std::size_t kListedPlaces = 1 << 16;

// What stands at `pos` for the folded view: white space (a page break
// included), a character a reader does not see, or neither (length 0).
struct Fold {
  std::size_t length;
  bool space;
};
Fold fold_at(std::string_view text, std::size_t pos) {
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return {b == ' ' || (b >= 0x09 && b <= 0x0D) ? 1U : 0U, true};
  switch (b) {
    case static_cast<unsigned char>(kPageBreak):
      return {1, true};
    case 0xC2:
    case 0xCD:
    case 0xD8:
    case 0xD9:
    case 0xE1:
    case 0xE2:
    case 0xE3:
    case 0xEF:
      break;
    default:
      return {0, false};
  }
  if (const std::size_t n = orvek::search::invisible_at(text, pos)) return {n, false};
  if (b == 0xCD || b == 0xD8 || b == 0xD9 || b == 0xEF) return {0, false};
  const tu::Decoded d = tu::decode(text, pos);
  return {d.valid && tu::is_white_space(d.code_point) ? d.length : 0, true};
}

// Bytes that may begin a folded character: the ASCII white space, the page
// break, and the lead bytes of non-ASCII white space (C2: U+0085, U+00A0;
// E1: U+1680; E2: U+2000..U+205F; E3: U+3000) and of the invisible
// characters (C2, CD, D8, D9, E1, E2, and EF for the byte order mark).
constexpr std::array<bool, 256> kMaySpace = [] {
  std::array<bool, 256> t{};
  for (int b : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xC2, 0xCD, 0xD8, 0xD9, 0xE1, 0xE2, 0xE3, 0xEF, 0xFF})
    t[static_cast<std::size_t>(b)] = true;
  return t;
}();

// One bit per byte of p[0..kBlock) (bit i for p[i]) where a run of folded
// characters other than one blank may start: an ASCII control up to
// U+000D, a page break, a lead byte of non-ASCII white space or of an
// invisible character (C2, E0..E3, EF: a few other characters share them
// and are checked afterwards), tatweel, U+061C or U+034F (D9 80, D8 9C,
// CD 8F), or a blank followed by a blank. Reads p[kBlock] too.
#if defined(__SSE2__)
constexpr std::size_t kBlock = 16;
std::uint32_t may_start_run(const unsigned char* p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x0D)), x);
  const __m128i lead = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xC2))),
                   _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xEF)))),
      _mm_cmpeq_epi8(_mm_and_si128(x, _mm_set1_epi8(static_cast<char>(0xFC))), _mm_set1_epi8(static_cast<char>(0xE0))));
  const __m128i arabic = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xD9))),
                                                    _mm_cmpeq_epi8(y, _mm_set1_epi8(static_cast<char>(0x80)))),
                                      _mm_and_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xD8))),
                                                    _mm_cmpeq_epi8(y, _mm_set1_epi8(static_cast<char>(0x9C)))));
  const __m128i joiner = _mm_and_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xCD))),
                                       _mm_cmpeq_epi8(y, _mm_set1_epi8(static_cast<char>(0x8F))));
  const __m128i page_break = _mm_cmpeq_epi8(x, _mm_set1_epi8(kPageBreak));
  const std::uint32_t blank = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(' '))));
  const __m128i any = _mm_or_si128(_mm_or_si128(control, lead), _mm_or_si128(_mm_or_si128(arabic, joiner), page_break));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(any)) | (blank & (blank >> 1));
}
#else
constexpr std::size_t kBlock = 1;
std::uint32_t may_start_run(const unsigned char* p) {
  const unsigned b = p[0];
  return b <= 0x0D || b == 0xC2 || (b & 0xFC) == 0xE0 || b == 0xEF || b == ' ' || b == 0xFF || b == 0xCD || b == 0xD8 ||
         b == 0xD9;
}
#endif

bool continuation(std::string_view text, std::size_t pos) {
  return pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80;
}

}  // namespace

FlexibleMatcher::FlexibleMatcher(const std::vector<std::string_view>& needles, NeedleMatcher& exact) : exact_(exact) {
  std::vector<char> spaced_forms;  // per form: whether it holds white space
  form_at_.assign(needles.size(), kNoForm);
  for (std::uint32_t k = 0; k < needles.size(); ++k) {
    const std::string_view n = needles[k];
    bool spaced = false;
    bool even = true;  // its white space is single blanks, and it holds no invisible character
    for (std::size_t i = 0; i < n.size();) {
      const Fold f = fold_at(n, i);
      if (f.length == 0) {
        ++i;
        continue;
      }
      spaced = spaced || f.space;
      even = even && n[i] == ' ' && (i + 1 == n.size() || fold_at(n, i + 1).length == 0);
      i += f.length;
    }
    if (!even) {
      std::string form = folded(n);
      if (form.empty()) continue;  // nothing a reader sees: searched as written only
      uneven_needle_ = true;
      form_at_[k] = static_cast<std::uint32_t>(forms_.size());
      forms_.push_back(collapsed_.emplace_back(std::move(form)));
    } else {
      form_at_[k] = static_cast<std::uint32_t>(forms_.size());
      forms_.push_back(n);
    }
    needles_.push_back(n);
    index_.push_back(k);
    spaced_forms.push_back(spaced ? 1 : 0);
    longest_ = std::max(longest_, forms_.back().size());
  }
  if (index_.empty()) return;
  // While every needle is its own form, the exact matcher serves; a needle
  // without white space can then differ from a place only where the text
  // holds an invisible character.
  if (uneven_needle_) {
    unspaced_.assign(forms_.size(), 0);
  } else {
    unspaced_.assign(needles.size(), 1);
    for (std::size_t f = 0; f < index_.size(); ++f) unspaced_[index_[f]] = spaced_forms[f] ? 0 : 1;
  }
  // The bytes around each blank of each form: a run of white space can lie
  // inside a match only where its neighbours are such a pair.
  short_pairs_.assign(65536 / 64, 0);
  pairs_.assign(65536 / 64, 0);
  for (std::string_view f : forms_) {
    const auto* b = reinterpret_cast<const unsigned char*>(f.data());
    for (std::size_t j = 1; j + 1 < f.size(); ++j) {
      if (b[j] != ' ') continue;
      if (j + 2 < f.size() && b[j + 2] != ' ') {
        set_bit(pairs_, pair_key(b[j - 1], b[j + 1], b[j + 2]));
      } else {
        set_bit(short_pairs_, static_cast<std::uint32_t>(b[j - 1]) << 8 | b[j + 1]);
      }
    }
  }
}

std::string FlexibleMatcher::folded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    Fold f = fold_at(text, i);
    if (f.length == 0) {
      out.push_back(text[i++]);
      continue;
    }
    bool space = false;
    for (; i < text.size() && (f = fold_at(text, i)).length > 0; i += f.length) space = space || f.space;
    if (space && !out.empty()) out.push_back(' ');
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string FlexibleMatcher::value_form(std::string_view text) {
  std::string form = folded(text);
  return form.empty() ? std::string(text) : form;
}

std::size_t FlexibleMatcher::folded_back(std::string_view text, std::size_t pos, std::size_t bytes) {
  // The folded character that ends at `at`, or length 0.
  auto folded_before = [&](std::size_t at) {
    std::size_t start = at - 1;
    while (start > 0 && continuation(text, start)) --start;
    const Fold f = fold_at(text, start);
    return start + f.length == at ? f : Fold{0, false};
  };
  for (std::size_t seen = 0; pos > 0 && seen < bytes;) {
    Fold f = folded_before(pos);
    if (f.length == 0) {
      --pos;
      ++seen;
      continue;
    }
    bool space = false;
    for (; pos > 0 && (f = folded_before(pos)).length > 0; pos -= f.length) space = space || f.space;
    seen += space ? 1 : 0;
  }
  return pos;
}

std::size_t FlexibleMatcher::folded_forward(std::string_view text, std::size_t end, std::size_t bytes) {
  for (std::size_t seen = 0; end < text.size() && seen < bytes;) {
    Fold f = fold_at(text, end);
    if (f.length == 0) {
      ++end;
      ++seen;
      continue;
    }
    bool space = false;
    for (; end < text.size() && (f = fold_at(text, end)).length > 0; end += f.length) space = space || f.space;
    seen += space ? 1 : 0;
  }
  return end;
}

std::uint32_t FlexibleMatcher::pair_key(unsigned before, unsigned after, unsigned next) {
  return ((before << 16 | after << 8 | next) * 2654435761u) >> 16;
}

bool FlexibleMatcher::may_cross(std::string_view text, std::size_t run, std::size_t end) const {
  if (run == 0 || end == text.size()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned before = p[run - 1];
  const unsigned after = p[end];
  if (get_bit(short_pairs_, before << 8 | after)) return true;
  return end + 1 < text.size() && get_bit(pairs_, pair_key(before, after, p[end + 1]));
}

void FlexibleMatcher::find(std::string_view text, std::vector<Match>& out) {
  lazy_.clear();
  kept_.clear();
  windows_.clear();
  if (index_.empty()) return;
  if (uneven_needle_) {
    // Such a needle differs from its own form, even where the text has single blanks.
    windows_.push_back(Stretch{0, text.size(), true});
  } else {
    // Else a place that only the flexible form finds crosses a run of white
    // space other than one blank, or an invisible character: search around
    // those runs only, merging neighbours closer than two needle lengths.
    runs_.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    auto add_run = [&](std::size_t run, std::size_t end, bool all) {
      // A place around an invisible character may also hold runs of white
      // space that fold to one blank: the stretch reaches as far as the
      // longest form does in the folded text.
      const std::size_t from = all ? folded_back(text, run, longest_) : run > longest_ ? run - longest_ : 0;
      const std::size_t to = all ? folded_forward(text, end, longest_) : std::min(text.size(), end + longest_);
      if (!runs_.empty() && from <= runs_.back().to) {
        runs_.back().to = to;
        runs_.back().all = runs_.back().all || all;
      } else {
        runs_.push_back(Stretch{from, to, all});
      }
    };
    for (std::size_t i = 0; i < text.size();) {
      // A pair of blanks across the end of the last block is caught here.
      if (i + kBlock < text.size() && !(i > 0 && p[i - 1] == ' ' && p[i] == ' ')) {
        const std::uint32_t mask = may_start_run(p + i);
        if (mask == 0) {
          i += kBlock;
          continue;
        }
        i += static_cast<std::size_t>(std::countr_zero(mask));
      }
      Fold f = fold_at(text, i);
      if (f.length == 0) {
        ++i;
        continue;
      }
      // A single blank passed over just before belongs to this run.
      const std::size_t run = i > 0 && p[i - 1] == ' ' ? i - 1 : i;
      bool invisible = !f.space;
      i += f.length;
      for (; i < text.size() && (f = fold_at(text, i)).length > 0; i += f.length) invisible = invisible || !f.space;
      if (i - run == 1 && p[run] == ' ') continue;
      // Around an invisible character every needle may differ from the text.
      if (invisible || may_cross(text, run, i)) add_run(run, i, invisible);
    }
    for (Stretch w : runs_) {
      while (continuation(text, w.from)) --w.from;
      while (continuation(text, w.to)) ++w.to;
      windows_.push_back(w);
    }
  }
  // The places are listed while they stay within a bound in proportion to
  // the text; past it, the needles with the most places (overlapping each
  // other, or they could not be so many) are left to each_place.
  const std::size_t budget = kListedPlaces + text.size() / 4;
  const std::size_t base = out.size();
  bool over = false;
  for (const Stretch& w : windows_) {
    if (!search(text, w.from, w.to, out, budget - (out.size() - base), w.all ? nullptr : &unspaced_)) {
      over = true;
      break;
    }
  }
  if (!over) return;
  out.resize(base);
  NeedleMatcher& m = matcher();
  std::vector<std::uint64_t> counts(unspaced_.size(), 0);
  for (const Stretch& w : windows_) {
    collapse(text.substr(w.from, w.to - w.from));
    m.count_all(page_, counts);
  }
  std::vector<std::uint32_t> by_count;
  std::uint64_t listed = 0;
  for (std::uint32_t id = 0; id < counts.size(); ++id) {
    if (!form_of(id) || counts[id] == 0) continue;
    by_count.push_back(id);
    listed += counts[id];
  }
  std::stable_sort(by_count.begin(), by_count.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return counts[a] > counts[b]; });
  std::vector<char> lazy(unspaced_.size(), 0);
  for (std::size_t i = 0; i < by_count.size() && listed > budget; ++i) {
    lazy[by_count[i]] = 1;
    listed -= counts[by_count[i]];
    lazy_.push_back(index_[*form_of(by_count[i])]);
  }
  std::sort(lazy_.begin(), lazy_.end());
  std::vector<char> lazy_or_unspaced = unspaced_;
  for (std::size_t id = 0; id < lazy.size(); ++id) lazy_or_unspaced[id] |= lazy[id];
  kept_.reserve(windows_.size());
  for (const Stretch& w : windows_) {
    search(text, w.from, w.to, out, static_cast<std::size_t>(-1), w.all ? &lazy : &lazy_or_unspaced);
    kept_.push_back(Window{w.from, page_, jumps_});
  }
}

NeedleMatcher& FlexibleMatcher::matcher() {
  if (!uneven_needle_) return exact_;
  if (!own_) own_ = std::make_unique<NeedleMatcher>(forms_);
  return *own_;
}

std::optional<std::uint32_t> FlexibleMatcher::form_of(std::uint32_t id) const {
  // own_'s needles are the forms; the exact matcher's are every needle
  // given, some of which (those that fold to nothing) have no form.
  if (uneven_needle_) return id;
  const std::uint32_t f = form_at_[id];
  if (f == kNoForm) return std::nullopt;
  return f;
}

bool FlexibleMatcher::search(std::string_view text, std::size_t from, std::size_t to, std::vector<Match>& out,
                             std::size_t room, const std::vector<char>* skip) {
  collapse(text.substr(from, to - from));
  scratch_.clear();
  // The matcher's own places are held a stretch at a time: scratch_ is
  // turned into places once it holds `room` or the page is done.
  const bool within = matcher().find_all_within(page_, scratch_, room, skip);
  std::size_t added = 0;
  for (const NeedleMatcher::Match& m : scratch_) {
    const auto f = form_of(m.needle);
    if (!f) continue;
    // Both ends lie on characters that are not white space, where the
    // collapsed text and the text line up.
    const std::size_t start = from + original(m.start);
    const std::size_t end = from + original(m.start + forms_[*f].size() - 1) + 1;
    if (text.substr(start, end - start) != needles_[*f]) {
      out.push_back(Match{index_[*f], start, end});
      ++added;
    }
  }
  scratch_.clear();
  return within && added <= room;
}

void FlexibleMatcher::collapse(std::string_view text) {
  page_.clear();
  jumps_.clear();
  page_.reserve(text.size());
  std::size_t copied = 0;  // text[copied, i) is waiting to be appended
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    Fold f = kMaySpace[b] ? fold_at(text, i) : Fold{0, false};
    if (f.length == 0) {
      ++i;  // a lead byte is passed like the continuation bytes after it
      continue;
    }
    const std::size_t run = i;
    bool space = f.space;
    i += f.length;
    for (; i < text.size() && (f = fold_at(text, i)).length > 0; i += f.length) space = space || f.space;
    if (i - run == 1 && text[run] == ' ') continue;
    page_.append(text, copied, run - copied);
    if (space) page_.push_back(' ');
    copied = i;
    jumps_.emplace_back(page_.size(), i);
  }
  page_.append(text, copied, text.size() - copied);
}

std::size_t FlexibleMatcher::original(std::size_t pos) const { return original_in(jumps_, pos); }

std::size_t FlexibleMatcher::original_in(const std::vector<Range>& jumps, std::size_t pos) {
  auto it =
      std::upper_bound(jumps.begin(), jumps.end(), pos, [](std::size_t p, const Range& j) { return p < j.first; });
  if (it == jumps.begin()) return pos;
  --it;
  return pos - it->first + it->second;
}

std::size_t FlexibleMatcher::collapsed_in(const std::vector<Range>& jumps, std::size_t pos) {
  auto it =
      std::upper_bound(jumps.begin(), jumps.end(), pos, [](std::size_t p, const Range& j) { return p < j.second; });
  std::size_t at = it == jumps.begin() ? pos : std::prev(it)->first + (pos - std::prev(it)->second);
  // A place inside a run of white space: the first position after the run.
  if (it != jumps.end()) at = std::min(at, it->first);
  return at;
}

}  // namespace zorvin::masking
