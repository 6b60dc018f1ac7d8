// "masking_demask": masked text turned back with its mapping. Tested by
// tests/masking/demask_test.cpp and tests/service/text_process_test.cpp.
#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <orvek/search/needle_matcher.h>

#include "demask_text.h"
#include "masking/masking.h"
#include "text_set.h"

namespace zorvin::masking {

using orvek::search::NeedleMatcher;
namespace {

// Replaces every occurrence of `from` (left to right, not overlapping, not
// looking into what it inserts), or leaves the text as it is when the result
// would exceed `limit`. `inserted` is told the position in the result of
// each inserted text, in order, once the result holds everything up to
// `lookahead` bytes past it (or the result is complete). Returns the number
// of occurrences, or nullopt when over the limit.
// `too_large(count)` is asked once the occurrences are counted, before
// anything is built: true refuses the text as over the limit.
template <typename OnInsert, typename TooLarge>
std::optional<std::size_t> replace_all(std::string& text, const DemaskPair& pair, std::size_t limit,
                                       OnInsert&& inserted, TooLarge&& too_large) {
  const std::string_view from = pair.replacement;
  std::size_t count = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + from.size())) ++count;
  if (count == 0) return 0;
  std::size_t size = text.size();
  for (std::size_t i = 0; i < count; ++i) size += pair.text_for(i, count).size() - from.size();
  if (size > limit || too_large(count)) return std::nullopt;
  std::string out;
  out.reserve(size);
  std::size_t last = 0;
  std::size_t i = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, last)) {
    out.append(text, last, at - last);
    inserted(out.size(), out);
    out.append(pair.text_for(i++, count));
    last = at + from.size();
  }
  out.append(text, last, std::string::npos);
  text = std::move(out);
  return count;
}

// Whether applying pairs[k..] to a text of `size` bytes, where pairs[k]
// replaces `count` places, is sure to give more than `limit` bytes, judged
// before any of them is applied. Each original that pair j inserts holds
// at least the places of pair j + 1's replacement that a search of the
// original alone finds, and the copies do not overlap, so pair j + 1 has at
// least that many places times pair j's; a pair that shrinks the text
// leaves at least its size times original / replacement. A chain of pairs
// whose originals hold the next replacement (say "x" to "xx", many times)
// is so refused at its first pair instead of after building ever longer
// texts. The chain is followed a bounded number of steps.
bool sure_to_exceed(std::size_t size, std::size_t count, const std::vector<DemaskPair>& pairs, std::size_t k,
                    std::size_t limit) {
  constexpr std::size_t kSteps = 64;
  long double least = static_cast<long double>(size);
  long double places = static_cast<long double>(count);
  for (std::size_t j = k; j < pairs.size() && j < k + kSteps; ++j) {
    const DemaskPair& p = pairs[j];
    if (j > k) {
      const std::string_view before = pairs[j - 1].original;
      std::size_t inside = 0;
      for (std::size_t at = before.find(p.replacement); at != std::string_view::npos;
           at = before.find(p.replacement, at + p.replacement.size()))
        ++inside;
      places *= static_cast<long double>(inside);
    }
    // The shortest text it may insert keeps this a lower bound.
    std::size_t shortest = p.original.size();
    p.each_text([&](std::string_view t) { shortest = std::min(shortest, t.size()); });
    if (shortest >= p.replacement.size()) {
      least += places * static_cast<long double>(shortest - p.replacement.size());
    } else {
      least = least * static_cast<long double>(shortest) / static_cast<long double>(p.replacement.size());
    }
    if (least > static_cast<long double>(limit)) return true;
    if (places == 0) break;  // no growth known from here on
  }
  return false;
}

// Each text reversed, all in one store.
std::vector<std::string_view> reversed_all(const std::vector<std::string_view>& texts, std::string& store) {
  std::size_t total = 0;
  for (std::string_view t : texts) total += t.size();
  store.clear();
  store.reserve(total);
  for (std::string_view t : texts) store.append(t.rbegin(), t.rend());
  std::vector<std::string_view> out;
  out.reserve(texts.size());
  std::size_t at = 0;
  for (std::string_view t : texts) {
    out.emplace_back(store.data() + at, t.size());
    at += t.size();
  }
  return out;
}

struct Ambiguity {
  std::size_t skipped = 0;
  Json warnings = Json::array();
  std::vector<std::string_view> kept;  // the shared replacements, in mapping order
};

// Removes every pair whose replacement also stands for another original
// (blocks of equal length hide different values alike): restoring either
// could put one value where the other was. One warning per such
// replacement, naming the replacement and the count, never an original.
Ambiguity drop_ambiguous(std::vector<DemaskPair>& pairs) {
  TextSet replacements(pairs.size());
  std::vector<std::string_view> first_original;
  std::unordered_set<std::string_view> shared;
  replacements.insert_each(
      pairs.size(), [&](std::size_t i) { return pairs[i].replacement; },
      [&](std::size_t i, std::uint32_t id, bool fresh) {
        if (fresh) {
          first_original.push_back(pairs[i].original);
        } else if (first_original[id] != pairs[i].original) {
          shared.insert(pairs[i].replacement);
        }
      });
  Ambiguity out;
  if (shared.empty()) return out;
  std::unordered_map<std::string_view, std::size_t> entries;
  std::vector<std::string_view> order;
  for (const DemaskPair& p : pairs) {
    if (!shared.contains(p.replacement)) continue;
    if (entries[p.replacement]++ == 0) order.push_back(p.replacement);
  }
  for (std::string_view r : order) {
    out.skipped += entries[r];
    out.warnings.push_back(
        fmt::format("{} mapping entries share the replacement \"{}\" with different originals; "
                    "left masked",
                    entries[r], r));
  }
  std::erase_if(pairs, [&](const DemaskPair& p) { return shared.contains(p.replacement); });
  out.kept = std::move(order);
  return out;
}

// A shared replacement is first turned into a mark that no replacement can
// match, and the mark back into it at the end. Marks are made of bytes that
// never occur in UTF-8 text (0xF8 to 0xFF), and every text of a request is
// valid UTF-8, so no replacement can match a mark or any part of one, and
// an inserted original cannot form one. Mark k: kMarkOpen, the digits of k
// in base 6 as bytes kMarkDigit + d (most significant first), kMarkClose.
constexpr unsigned char kMarkOpen = 0xFF;
constexpr unsigned char kMarkClose = 0xFE;
constexpr unsigned char kMarkDigit = 0xF8;
constexpr std::size_t kMarkBase = 6;

std::string mark_of(std::size_t k) {
  std::string digits;
  do {
    digits.push_back(static_cast<char>(kMarkDigit + k % kMarkBase));
    k /= kMarkBase;
  } while (k > 0);
  std::string out(1, static_cast<char>(kMarkOpen));
  out.append(digits.rbegin(), digits.rend());
  out.push_back(static_cast<char>(kMarkClose));
  return out;
}

// Walks the marks of `text`: calls `on_text` with each stretch between them
// and `on_mark` with each mark's number. Only whole marks that name one of
// `count` kept replacements count; any other byte is text (none occurs:
// the marks are the only such bytes).
template <typename OnText, typename OnMark>
void walk_marks(std::string_view text, std::size_t count, OnText&& on_text, OnMark&& on_mark) {
  std::size_t last = 0;
  std::size_t at = text.find(static_cast<char>(kMarkOpen));
  while (at != std::string_view::npos) {
    std::size_t k = 0;
    std::size_t i = at + 1;
    bool fits = true;
    for (; i < text.size(); ++i) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (b < kMarkDigit || b >= kMarkDigit + kMarkBase) break;
      k = k * kMarkBase + (b - kMarkDigit);
      if (k >= count) fits = false;
    }
    if (fits && i > at + 1 && i < text.size() && static_cast<unsigned char>(text[i]) == kMarkClose) {
      on_text(text.substr(last, at - last));
      on_mark(k);
      last = i + 1;
      at = text.find(static_cast<char>(kMarkOpen), last);
    } else {
      at = text.find(static_cast<char>(kMarkOpen), at + 1);
    }
  }
  on_text(text.substr(last));
}

// Each mark back into its kept replacement; nullopt when the result would
// exceed `limit` (its size is summed before it is built).
std::optional<std::string> restore_kept(std::string_view text, const std::vector<std::string_view>& kept,
                                        std::size_t limit) {
  std::size_t size = 0;
  walk_marks(
      text, kept.size(), [&](std::string_view t) { size += t.size(); }, [&](std::size_t k) { size += kept[k].size(); });
  if (size > limit) return std::nullopt;
  std::string out;
  out.reserve(size);
  walk_marks(
      text, kept.size(), [&](std::string_view t) { out.append(t); }, [&](std::size_t k) { out.append(kept[k]); });
  return out;
}

// What one pass replaces: each of `found` (in order of their start) stands
// for distinct[needle]; `size` is that of the result.
struct OnePass {
  std::vector<DemaskPair> distinct;
  std::vector<std::size_t> pair_of;  // per distinct pair: its place in the pairs given
  std::vector<NeedleMatcher::Match> found;
  std::vector<std::size_t> count;  // per distinct pair: its matches
  std::size_t size = 0;
};

// The replacements of one length (digests), searched by a rolling hash of
// every window of that length: no automaton of one node per byte of every
// replacement is built. The hash is taken modulo 2^61 - 1 with a base drawn
// for the process, so no mapping can be made to collide on purpose.
// `find` reports what NeedleMatcher::find does (each replacement's own
// matches that do not overlap each other, in order of start), `find_all`
// every occurrence.
class SameLengthSearch {
 public:
  explicit SameLengthSearch(const std::vector<std::string_view>& needles)
      : needles_(needles), length_(needles.front().size()), next_(needles.size(), kNone) {
    for (std::size_t i = 1; i < length_; ++i) top_ = times(top_, base());
    first_.reserve(needles.size());
    seen_.assign(kSeenWords, 0);
    for (std::uint32_t k = 0; k < needles.size(); ++k) {
      const std::uint64_t h = hash(needles[k]);
      seen_[(h >> 6) % kSeenWords] |= std::uint64_t{1} << (h & 63);
      auto [it, fresh] = first_.try_emplace(h, k);
      if (!fresh) {
        next_[k] = it->second;
        it->second = k;
      }
    }
  }

  // Whether every needle has one length, long enough for hashing to pay.
  static bool fits(const std::vector<std::string_view>& needles) {
    if (needles.size() < 64 || needles.front().size() < 16) return false;
    return std::all_of(needles.begin(), needles.end(),
                       [&](std::string_view n) { return n.size() == needles.front().size(); });
  }

  void find(std::string_view text, std::vector<NeedleMatcher::Match>& out) {
    std::vector<std::size_t> free_from(needles_.size(), 0);
    each(text, [&](std::uint32_t k, std::size_t at) {
      if (at < free_from[k]) return;
      free_from[k] = at + length_;
      out.push_back({k, at});
    });
  }
  void find_all(std::string_view text, std::vector<NeedleMatcher::Match>& out) {
    each(text, [&](std::uint32_t k, std::size_t at) { out.push_back({k, at}); });
  }

 private:
  static constexpr std::uint64_t kPrime = (std::uint64_t{1} << 61) - 1;
  static constexpr std::uint32_t kNone = ~std::uint32_t{0};
  static std::uint64_t base() {
    static const std::uint64_t b = [] {
      std::random_device device;
      const std::uint64_t drawn = (std::uint64_t{device()} << 32) ^ device();
      return 256 + drawn % (kPrime - 512);
    }();
    return b;
  }
  static std::uint64_t times(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    std::uint64_t r = static_cast<std::uint64_t>(product & kPrime) + static_cast<std::uint64_t>(product >> 61);
    return r >= kPrime ? r - kPrime : r;
  }
  static std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t r = a + b;
    return r >= kPrime ? r - kPrime : r;
  }
  std::uint64_t hash(std::string_view s) const {
    std::uint64_t h = 0;
    for (char c : s) h = plus(times(h, base()), static_cast<unsigned char>(c));
    return h;
  }
  template <typename Visit>
  void each(std::string_view text, Visit&& visit) const {
    if (text.size() < length_) return;
    const std::uint64_t b = base();
    std::uint64_t h = hash(text.substr(0, length_));
    for (std::size_t at = 0;; ++at) {
      if (!(seen_[(h >> 6) % kSeenWords] >> (h & 63) & 1)) {
        // no replacement has this hash
      } else if (auto it = first_.find(h); it != first_.end()) {
        for (std::uint32_t k = it->second; k != kNone; k = next_[k]) {
          if (std::memcmp(text.data() + at, needles_[k].data(), length_) == 0) visit(k, at);
        }
      }
      if (at + length_ >= text.size()) break;
      const std::uint64_t out = times(top_, static_cast<unsigned char>(text[at]));
      h = plus(times(plus(h, kPrime - out), b), static_cast<unsigned char>(text[at + length_]));
    }
  }
  const std::vector<std::string_view>& needles_;
  std::size_t length_;
  std::uint64_t top_ = 1;  // base^(length - 1)
  std::unordered_map<std::uint64_t, std::uint32_t> first_;
  std::vector<std::uint32_t> next_;  // the next needle of the same hash
  // A bit per hash value (folded to 2^22 bits) that some replacement has:
  // most windows are passed over without a look-up.
  static constexpr std::size_t kSeenWords = std::size_t{1} << 16;
  std::vector<std::uint64_t> seen_;
};

// Whether some replacement could stand over a text the one pass inserts, in
// some turn of pair by pair. Each match's inserted text is searched with
// what could stand beside it within a replacement's length: the text between
// matches as it is, and each neighbour within that reach still masked or
// already restored (every mix of the two is tried; past a few dozen mixes
// on one side the answer is true). The matches are sorted by start and do
// not overlap.
template <typename Matcher>
bool meets_inserted_text(std::string_view text, const OnePass& plan, Matcher& matcher,
                         const std::vector<std::string_view>& needles, std::size_t longest) {
  const std::vector<NeedleMatcher::Match>& found = plan.found;
  const std::vector<DemaskPair>& distinct = plan.distinct;
  const std::size_t reach = longest - 1;
  std::vector<std::size_t> seen(distinct.size(), 0);
  std::vector<std::string_view> inserted(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    const std::uint32_t k = found[i].needle;
    inserted[i] = distinct[k].text_for(seen[k]++, plan.count[k]);
  }
  const auto n = static_cast<std::ptrdiff_t>(found.size());
  auto start_of = [&](std::ptrdiff_t i) { return found[static_cast<std::size_t>(i)].start; };
  auto end_of = [&](std::ptrdiff_t i) {
    return start_of(i) + distinct[found[static_cast<std::size_t>(i)].needle].replacement.size();
  };
  auto masked_of = [&](std::ptrdiff_t i) { return needles[found[static_cast<std::size_t>(i)].needle]; };
  constexpr std::size_t kMostMixes = 32;
  // The last `reach` bytes before text position `at` (or the first after
  // it), match j being the nearest neighbour on that side; `acc` is what
  // lies between, reversed on the left. False when the mixes are too many.
  std::vector<std::string> lefts;
  std::vector<std::string> rights;
  auto left_of = [&](auto& self, std::ptrdiff_t j, std::size_t at, std::string& acc) -> bool {
    if (lefts.size() > kMostMixes) return false;
    const std::size_t need = reach - std::min(reach, acc.size());
    const std::size_t floor = at > need ? at - need : 0;
    if (need == 0 || j < 0 || end_of(j) <= floor) {
      std::string out(text.substr(floor, at - floor));
      out.append(acc.rbegin(), acc.rend());
      lefts.push_back(std::move(out));
      return true;
    }
    const std::size_t before = acc.size();
    acc.append(text.rbegin() + static_cast<std::ptrdiff_t>(text.size() - at),
               text.rbegin() + static_cast<std::ptrdiff_t>(text.size() - end_of(j)));
    for (std::string_view piece : {masked_of(j), inserted[static_cast<std::size_t>(j)]}) {
      const std::size_t mark = acc.size();
      acc.append(piece.rbegin(), piece.rend());
      if (!self(self, j - 1, start_of(j), acc)) return false;
      acc.resize(mark);
    }
    acc.resize(before);
    return true;
  };
  auto right_of = [&](auto& self, std::ptrdiff_t j, std::size_t at, std::string& acc) -> bool {
    if (rights.size() > kMostMixes) return false;
    const std::size_t need = reach - std::min(reach, acc.size());
    const std::size_t ceiling = std::min(text.size(), at + need);
    if (need == 0 || j >= n || start_of(j) >= ceiling) {
      rights.push_back(acc + std::string(text.substr(at, ceiling - at)));
      return true;
    }
    const std::size_t before = acc.size();
    acc.append(text.substr(at, start_of(j) - at));
    for (std::string_view piece : {masked_of(j), inserted[static_cast<std::size_t>(j)]}) {
      const std::size_t mark = acc.size();
      acc.append(piece);
      if (!self(self, j + 1, end_of(j), acc)) return false;
      acc.resize(mark);
    }
    acc.resize(before);
    return true;
  };
  // A replacement over an inserted text lies inside one run of bytes that
  // replacements hold: where the text beside it leaves that run shorter
  // than every replacement before a neighbour is reached, there is none.
  std::array<bool, 256> in_replacement{};
  std::size_t shortest = longest;
  for (std::string_view r : needles) {
    for (char c : r) in_replacement[static_cast<unsigned char>(c)] = true;
    shortest = std::min(shortest, r.size());
  }
  auto held = [&](char c) { return in_replacement[static_cast<unsigned char>(c)]; };
  std::string acc;
  std::string window;
  std::vector<NeedleMatcher::Match> hits;
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    {
      const std::string_view own = inserted[static_cast<std::size_t>(i)];
      const std::size_t low = i > 0 ? end_of(i - 1) : 0;
      const std::size_t high = i + 1 < n ? start_of(i + 1) : text.size();
      std::size_t l = start_of(i);
      while (l > low && held(text[l - 1])) --l;
      std::size_t r = end_of(i);
      while (r < high && held(text[r])) ++r;
      const bool walled = (l > low || (i == 0 && l == 0)) && (r < high || (i + 1 == n && r == text.size()));
      // Within the inserted text, the longest run that touches either end
      // or the whole of it.
      std::size_t head = 0;
      while (head < own.size() && held(own[head])) ++head;
      std::size_t tail = 0;
      while (tail < own.size() && held(own[own.size() - 1 - tail])) ++tail;
      const std::size_t span = head == own.size() ? (start_of(i) - l) + own.size() + (r - end_of(i))
                                                  : std::max(start_of(i) - l + head, tail + r - end_of(i));
      bool inner = false;  // a run inside the inserted text long enough
      for (std::size_t at = head, run = 0; at < own.size() - tail && !inner; ++at) {
        run = held(own[at]) ? run + 1 : 0;
        inner = run >= shortest;
      }
      if (walled && span < shortest && !inner) continue;
    }
    lefts.clear();
    rights.clear();
    acc.clear();
    if (!left_of(left_of, i - 1, start_of(i), acc)) return true;
    acc.clear();
    if (!right_of(right_of, i + 1, end_of(i), acc)) return true;
    const std::string_view own = inserted[static_cast<std::size_t>(i)];
    for (const std::string& l : lefts) {
      const std::string_view left = std::string_view(l).substr(l.size() > reach ? l.size() - reach : 0);
      for (const std::string& r : rights) {
        window.assign(left);
        const std::size_t begin = window.size();
        window.append(own);
        const std::size_t end = window.size();
        window.append(r, 0, reach);
        hits.clear();
        matcher.find_all(window, hits);
        for (const NeedleMatcher::Match& h : hits) {
          const std::size_t h_end = h.start + needles[h.needle].size();
          if (begin == end ? h.start < begin && h_end > begin : h.start < end && h_end > begin) return true;
        }
      }
    }
  }
  return false;
}

bool inserted_texts_stay_apart(const std::vector<DemaskPair>& distinct, const std::vector<std::size_t>& used,
                               const std::vector<std::string_view>& needles, const NeedleMatcher& forward,
                               std::size_t longest);

// The one pass over `text` (see demask_in_one_pass), or nullopt when it
// might differ from pair by pair or its result would exceed `limit`.
std::optional<OnePass> plan_one_pass(std::string_view text, const std::vector<DemaskPair>& pairs, std::size_t limit) {
  OnePass plan;
  std::vector<DemaskPair>& distinct = plan.distinct;
  TextSet seen(pairs.size());
  seen.insert_each(
      pairs.size(), [&](std::size_t i) { return pairs[i].replacement; },
      [&](std::size_t i, std::uint32_t, bool fresh) {
        if (!fresh) return;
        distinct.push_back(pairs[i]);
        plan.pair_of.push_back(i);
      });
  std::vector<std::string_view> needles;
  for (const DemaskPair& p : distinct) needles.push_back(p.replacement);
  std::optional<NeedleMatcher> forward;
  std::optional<SameLengthSearch> same_length;
  std::vector<NeedleMatcher::Match>& found = plan.found;
  if (SameLengthSearch::fits(needles)) {
    same_length.emplace(needles).find(text, found);
  } else {
    forward.emplace(needles).find(text, found);
  }
  // Matches come in order of their end, which is that of their start
  // unless some overlap (and then the order of equal starts does not matter:
  // overlapping matches send the text the pairwise way).
  auto by_start = [](const auto& a, const auto& b) { return a.start < b.start; };
  if (!std::is_sorted(found.begin(), found.end(), by_start)) std::sort(found.begin(), found.end(), by_start);
  std::size_t reach = 0;
  // The result's size is summed on the way: each step takes away a
  // replacement's bytes from what is left of the text, so the running size
  // never goes below zero.
  std::size_t size = text.size();
  std::vector<std::size_t>& used = plan.count;
  used.assign(distinct.size(), 0);
  bool any_places = false;
  constexpr std::size_t kAhead = 8;  // the pairs of many replacements do not fit the caches
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (i + kAhead < found.size()) __builtin_prefetch(&distinct[found[i + kAhead].needle]);
    const auto& m = found[i];
    if (m.start < reach) return std::nullopt;
    const DemaskPair& p = distinct[m.needle];
    reach = m.start + p.replacement.size();
    size += p.original.size() - p.replacement.size();
    ++used[m.needle];
    any_places = any_places || p.places != nullptr;
  }
  // A pair whose places are as many as its replacements found gives each its
  // own text instead of `original`.
  if (any_places) {
    for (std::size_t k = 0; k < distinct.size(); ++k) {
      const DemaskPair& p = distinct[k];
      if (p.places == nullptr || p.places->size() != used[k]) continue;
      for (std::size_t i = 0; i < used[k]; ++i) size += p.text_for(i, used[k]).size() - p.original.size();
    }
  }

  plan.size = size;
  if (size > limit) return std::nullopt;  // the pairwise walk refuses it before building it
  if (found.empty()) return plan;         // nothing found: the text as it is
  std::size_t longest = 0;
  for (std::string_view n : needles) longest = std::max(longest, n.size());
  // First what holds for any text: no inserted original can form, hide or
  // hold a replacement. Hexadecimal digests fail it (an original that ends
  // in a digit may begin one), and then the texts inserted are searched
  // where they stand.
  if (same_length) {
    if (meets_inserted_text(text, plan, *same_length, needles, longest)) return std::nullopt;
    return plan;
  }
  if (!inserted_texts_stay_apart(distinct, used, needles, *forward, longest) &&
      meets_inserted_text(text, plan, *forward, needles, longest))
    return std::nullopt;
  return plan;
}

// Whether no original that the matches insert can be part of a new
// occurrence, whatever stands around it: none is empty, none ends with the
// start of a replacement or starts with the end of one, and no replacement
// lies inside one.
bool inserted_texts_stay_apart(const std::vector<DemaskPair>& distinct, const std::vector<std::size_t>& used,
                               const std::vector<std::string_view>& needles, const NeedleMatcher& forward,
                               std::size_t longest) {
  std::vector<std::string_view> originals;
  for (std::size_t k = 0; k < distinct.size(); ++k) {
    if (!used[k]) continue;
    bool empty = false;
    distinct[k].each_text([&](std::string_view t) {
      empty = empty || t.empty();
      originals.push_back(t);
    });
    if (empty) return false;
  }
  if (forward.touches_any(originals)) return false;
  // The other two tests need automatons of their own, built only over the
  // originals that could fail them. A replacement that crosses the start
  // of an original ends inside it, on a byte that ends a replacement, within
  // its first (longest replacement - 1) bytes; one inside an original is no
  // longer than the longest replacement and made of bytes of replacements.
  std::array<bool, 256> ends_replacement{};
  std::array<bool, 256> in_replacement{};
  for (std::string_view n : needles) {
    ends_replacement[static_cast<unsigned char>(n.back())] = true;
    for (char c : n) in_replacement[static_cast<unsigned char>(c)] = true;
  }
  std::vector<std::string_view> may_cross;
  std::vector<std::string_view> may_lie_inside;
  for (std::string_view o : originals) {
    const std::string_view head = o.substr(0, longest - 1);
    if (std::any_of(head.begin(), head.end(), [&](char c) { return ends_replacement[static_cast<unsigned char>(c)]; }))
      may_cross.push_back(o);
    if (o.size() <= longest &&
        std::all_of(o.begin(), o.end(), [&](char c) { return in_replacement[static_cast<unsigned char>(c)]; }))
      may_lie_inside.push_back(o);
  }
  if (!may_cross.empty()) {
    std::string reversed_needles_store;
    const std::vector<std::string_view> reversed_needles = reversed_all(needles, reversed_needles_store);
    NeedleMatcher backward(reversed_needles);
    std::string reversed_originals_store;
    if (backward.touches_any(reversed_all(may_cross, reversed_originals_store))) return false;
  }
  if (!may_lie_inside.empty()) {
    NeedleMatcher inside(may_lie_inside);
    if (inside.occurs_in_any(needles)) return false;
  }
  return true;
}

// The second copy is written a stretch at a time, from the part of the
// first just written, while that is still in the caches.
constexpr std::size_t kCopyStretch = 16384;

// Writes the result of `plan` into `out` and, when `copy` is given, the same
// into it.
void write_one_pass(std::string_view text, const OnePass& plan, std::string& out, std::string* copy) {
  const std::vector<DemaskPair>& distinct = plan.distinct;
  const std::vector<NeedleMatcher::Match>& found = plan.found;
  auto fill = [&](char* to, char* copy_to) {
    char* at = to;
    char* copied = to;  // what lies before is in copy_to too
    auto put = [&](std::string_view s) {
      std::memcpy(at, s.data(), s.size());
      at += s.size();
    };
    auto copy_up = [&] {
      std::memcpy(copy_to + (copied - to), copied, static_cast<std::size_t>(at - copied));
      copied = at;
    };
    // Each match reads its pair, then the pair's original: the pair is
    // fetched two turns of kAhead ahead, its original one turn.
    constexpr std::size_t kAhead = 8;
    std::size_t last = 0;
    // Per pair with places: its matches written so far.
    const bool any_places =
        std::any_of(distinct.begin(), distinct.end(), [](const DemaskPair& p) { return p.places != nullptr; });
    std::vector<std::size_t> seen(any_places ? distinct.size() : 0, 0);
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (i + 2 * kAhead < found.size()) __builtin_prefetch(&distinct[found[i + 2 * kAhead].needle]);
      if (i + kAhead < found.size()) __builtin_prefetch(distinct[found[i + kAhead].needle].original.data());
      const NeedleMatcher::Match& m = found[i];
      const DemaskPair& p = distinct[m.needle];
      put(text.substr(last, m.start - last));
      put(p.places == nullptr ? p.original : p.text_for(seen[m.needle]++, plan.count[m.needle]));
      last = m.start + p.replacement.size();
      if (copy_to && static_cast<std::size_t>(at - copied) >= kCopyStretch) copy_up();
    }
    put(text.substr(last));
    if (copy_to) copy_up();
  };
  // The buffers are written without being cleared first. The size handed to
  // the callbacks is not used: this library may pass the grown capacity.
  const std::size_t size = plan.size;
  out.resize_and_overwrite(size, [&](char* to, std::size_t) {
    if (copy) {
      copy->resize_and_overwrite(size, [&](char* copy_to, std::size_t) {
        fill(to, copy_to);
        return size;
      });
    } else {
      fill(to, nullptr);
    }
    return size;
  });
}

}  // namespace

// One pass over the text, when that gives what pair-by-pair replacement
// gives; nullopt when it might not.
//
// Pair by pair equals all at once when (1) the occurrences that each pair's
// own search finds in the original text do not overlap those of another
// pair, so no pair destroys another's, and (2) no inserted original can be
// part of a new occurrence: no replacement lies inside an original, crosses
// either of its ends, or holds it. A later duplicate of a replacement finds
// nothing and is dropped.
std::optional<std::string> demask_in_one_pass(std::string_view text, const std::vector<DemaskPair>& pairs,
                                              std::size_t limit) {
  auto plan = plan_one_pass(text, pairs, limit);
  if (!plan) return std::nullopt;
  std::string out;
  write_one_pass(text, *plan, out, nullptr);
  return out;
}

std::optional<std::string> demask_pairwise(std::string text, const std::vector<DemaskPair>& pairs, std::size_t limit,
                                           std::vector<std::size_t>* restored) {
  if (text.size() > limit) return std::nullopt;
  if (restored) restored->assign(pairs.size(), 0);
  if (pairs.empty()) return text;
  // Only replacements that may occur in the current text are searched for.
  // One pass over the text marks those present at the start; after each
  // substitution the neighbourhood of every inserted original is searched
  // again, since only there can a new occurrence appear. The matcher holds
  // each distinct replacement once, and texts are searched in slices, so
  // the matches held at a time stay few whatever the text.
  std::vector<std::string_view> needles;
  std::vector<std::uint32_t> needle_of(pairs.size());
  std::unordered_map<std::string_view, std::uint32_t> ids;
  std::size_t longest = 0;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    auto [it, fresh] = ids.emplace(pairs[k].replacement, static_cast<std::uint32_t>(needles.size()));
    if (fresh) needles.push_back(pairs[k].replacement);
    needle_of[k] = it->second;
    longest = std::max(longest, pairs[k].replacement.size());
  }
  NeedleMatcher matcher(needles);
  std::vector<char> may_occur(needles.size(), 0);
  std::vector<NeedleMatcher::Match> matches;
  auto scan = [&](std::string_view t, std::size_t from, std::size_t to) {
    const std::size_t slice = std::max<std::size_t>(1 << 16, 2 * longest);
    for (std::size_t at = from; at < to;) {
      const std::size_t end = std::min(to, at + slice);
      matches.clear();
      matcher.find(t.substr(at, end - at), matches);
      for (const auto& m : matches) may_occur[m.needle] = 1;
      if (end == to) break;
      at = end - std::min(end - at, longest - 1);  // a match across the cut is found in the next slice
    }
  };
  scan(text, 0, text.size());

  for (std::size_t k = 0; k < pairs.size(); ++k) {
    if (!may_occur[needle_of[k]]) continue;
    std::size_t width = 0;
    pairs[k].each_text([&](std::string_view t) { width = std::max(width, t.size()); });
    std::size_t window_start = 0;
    std::size_t window_end = 0;
    bool open = false;
    // Windows around inserted texts, merged while they touch; each is
    // searched once the result holds all of it.
    auto inserted = [&](std::size_t pos, const std::string& out) {
      const std::size_t from = pos >= longest ? pos - longest : 0;
      if (open && from <= window_end) {
        window_end = std::max(window_end, pos + width + longest);
        return;
      }
      if (open) scan(out, window_start, window_end);
      window_start = from;
      window_end = pos + width + longest;
      open = true;
    };
    auto too_large = [&](std::size_t count) { return sure_to_exceed(text.size(), count, pairs, k, limit); };
    auto replaced = replace_all(text, pairs[k], limit, inserted, too_large);
    if (!replaced) return std::nullopt;
    if (restored) (*restored)[k] = *replaced;
    if (open) scan(text, window_start, std::min(window_end, text.size()));
  }
  return text;
}

namespace {

// The places each pair restored in one pass, per pair given.
void count_restored(const OnePass& plan, std::size_t pairs, std::vector<std::size_t>* restored) {
  if (!restored) return;
  restored->assign(pairs, 0);
  for (std::size_t k = 0; k < plan.distinct.size(); ++k) (*restored)[plan.pair_of[k]] = plan.count[k];
}

}  // namespace

std::optional<std::string> demask_text(std::string_view text, const std::vector<DemaskPair>& pairs, std::size_t limit,
                                       std::vector<std::size_t>* restored) {
  if (text.size() > limit) return std::nullopt;
  if (pairs.empty()) {
    if (restored) restored->clear();
    return std::string(text);
  }
  if (auto plan = plan_one_pass(text, pairs, limit)) {
    std::string out;
    write_one_pass(text, *plan, out, nullptr);
    count_restored(*plan, pairs.size(), restored);
    return out;
  }
  return demask_pairwise(std::string(text), pairs, limit, restored);
}

std::optional<std::pair<std::string, std::string>> demask_text_twice(std::string_view text,
                                                                     const std::vector<DemaskPair>& pairs,
                                                                     std::size_t limit,
                                                                     std::vector<std::size_t>* restored) {
  if (text.size() > limit) return std::nullopt;
  std::pair<std::string, std::string> out;
  if (pairs.empty()) {
    if (restored) restored->clear();
    out.first = text;
    out.second = text;
    return out;
  }
  if (auto plan = plan_one_pass(text, pairs, limit)) {
    write_one_pass(text, *plan, out.first, &out.second);
    count_restored(*plan, pairs.size(), restored);
    return out;
  }
  auto once = demask_pairwise(std::string(text), pairs, limit, restored);
  if (!once) return std::nullopt;
  out.second = *once;
  out.first = std::move(*once);
  return out;
}

namespace {

// Block runs: a masked value in blocks is one block per character, so
// values that stood side by side make one run, and which values it holds,
// in which order, cannot be told apart. A run as long as one block
// replacement is that value; any other run that a block replacement would
// fit in stays masked.
constexpr std::string_view kBlockChar = "\u2588";

// The number of blocks `text` is made of, or 0 when it holds anything else.
std::size_t blocks_in(std::string_view text) {
  if (text.empty() || text.size() % kBlockChar.size() != 0) return 0;
  for (std::size_t i = 0; i < text.size(); i += kBlockChar.size()) {
    if (text.substr(i, kBlockChar.size()) != kBlockChar) return 0;
  }
  return text.size() / kBlockChar.size();
}

struct BlockRuns {
  std::string text;                                       // with a mark in place of each run restored
  std::vector<std::string_view> kept;                     // per mark, in order: its original
  std::size_t uncertain = 0;                              // runs left masked
  std::unordered_map<std::size_t, std::size_t> restored;  // per block count: runs restored
};

// The runs of `text`, with `pairs` the block pairs (one per length, none
// shared) and `shared` the lengths of shared block replacements; marks are
// numbered from `first_mark`.
BlockRuns restore_runs(std::string_view text, const std::unordered_map<std::size_t, const DemaskPair*>& pairs,
                       const std::unordered_set<std::size_t>& shared, std::size_t first_mark) {
  std::size_t shortest = static_cast<std::size_t>(-1);
  for (const auto& [n, p] : pairs) shortest = std::min(shortest, n);
  for (std::size_t n : shared) shortest = std::min(shortest, n);
  // Every maximal run, with its length in blocks.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t at = text.find(kBlockChar); at != std::string_view::npos;) {
    std::size_t end = at;
    while (text.substr(end, kBlockChar.size()) == kBlockChar) end += kBlockChar.size();
    runs.emplace_back(at, (end - at) / kBlockChar.size());
    at = text.find(kBlockChar, end);
  }
  BlockRuns out;
  std::unordered_map<std::size_t, std::size_t> count;
  for (const auto& [at, n] : runs) {
    if (pairs.contains(n)) ++count[n];
  }
  std::size_t last = 0;
  for (const auto& [at, n] : runs) {
    auto it = pairs.find(n);
    if (it == pairs.end()) {
      if (!shared.contains(n) && n > shortest) ++out.uncertain;
      continue;
    }
    out.text.append(text.substr(last, at - last));
    out.text.append(mark_of(first_mark + out.kept.size()));
    out.kept.push_back(it->second->text_for(out.restored[n]++, count[n]));
    last = at + n * kBlockChar.size();
  }
  out.text.append(text.substr(last));
  return out;
}

}  // namespace

HandlerResult masking_demask(const Json& payload) {
  const Json* source = nullptr;
  if (payload.is_object()) {
    auto it = payload.find("masked_text");
    if (it == payload.end()) it = payload.find("text");
    if (it != payload.end()) source = &*it;
  }
  if (!source || !source->is_string() || source->get_ref<const std::string&>().empty()) {
    return handler_error("EMPTY_TEXT", "no masked text provided");
  }
  // Read in place: the one pass copies only what it keeps.
  const std::string_view text = source->get_ref<const std::string&>();

  // The pairs' texts are copied side by side into one store: every later
  // step reads them many times, and the entries of a large mapping lie
  // spread over the payload's memory. Each entry is read once, copied as it
  // is read (the store may move while it grows, so the pairs are made from
  // the sizes afterwards).
  std::vector<DemaskPair> pairs;
  std::string pair_store;
  // Per entry that records its places: the places and the spellings, read
  // once the store is complete.
  struct Recorded {
    std::size_t pair;
    const Json* places;
    const Json* spellings;
  };
  std::vector<Recorded> recorded;
  std::deque<std::vector<std::uint32_t>> place_lists;
  std::deque<std::vector<std::string_view>> spelling_lists;
  // Every entry used, in mapping order: its replacement and its label.
  struct Entry {
    std::string_view replacement;
    std::string_view label;
  };
  std::vector<Entry> entries;
  if (auto it = payload.find("mapping"); it != payload.end() && it->is_array()) {
    struct Sizes {
      std::size_t replacement;
      std::size_t original;
    };
    std::vector<Sizes> sizes;
    sizes.reserve(it->size());
    pair_store.reserve(32 * it->size());  // a first guess: a placeholder and a short value
    for (const Json& entry : *it) {
      if (!entry.is_object()) continue;
      auto r = entry.find("replacement");
      auto o = entry.find("original");
      if (r == entry.end() || o == entry.end() || !r->is_string() || !o->is_string()) continue;
      const std::string& replacement = r->get_ref<const std::string&>();
      // An empty replacement would match everywhere; masking never writes one.
      if (replacement.empty()) continue;
      const std::string& original = o->get_ref<const std::string&>();
      pair_store += replacement;
      pair_store += original;
      sizes.push_back(Sizes{replacement.size(), original.size()});
      auto label = entry.find("label");
      entries.push_back(Entry{replacement, label != entry.end() && label->is_string()
                                               ? std::string_view(label->get_ref<const std::string&>())
                                               : std::string_view("REDACTED")});
      auto places = entry.find("places");
      auto spellings = entry.find("spellings");
      if (places != entry.end() && spellings != entry.end() && places->is_array() && spellings->is_array()) {
        recorded.push_back(Recorded{sizes.size() - 1, &*places, &*spellings});
      }
    }
    pairs.reserve(sizes.size());
    const std::string_view all = pair_store;
    std::size_t at = 0;
    for (const Sizes& e : sizes) {
      pairs.push_back(DemaskPair{all.substr(at, e.replacement), all.substr(at + e.replacement, e.original)});
      at += e.replacement + e.original;
    }
  }
  // Places that name a spelling the entry does not have, or that are no
  // numbers, leave the entry to its `original`.
  for (const Recorded& r : recorded) {
    std::vector<std::string_view>& spellings = spelling_lists.emplace_back();
    bool usable = true;
    for (const Json& s : *r.spellings) {
      if (!s.is_string()) usable = false;
      if (usable) spellings.push_back(s.get_ref<const std::string&>());
    }
    std::vector<std::uint32_t>& places = place_lists.emplace_back();
    places.reserve(r.places->size());
    for (const Json& k : *r.places) {
      if (!usable || !k.is_number_integer() || k.get<std::int64_t>() < 0 || k.get<std::uint64_t>() > spellings.size()) {
        usable = false;
        break;
      }
      places.push_back(static_cast<std::uint32_t>(k.get<std::uint64_t>()));
    }
    if (!usable) continue;
    pairs[r.pair].places = &places;
    pairs[r.pair].spellings = &spellings;
  }
  const Ambiguity ambiguity = drop_ambiguous(pairs);
  const std::unordered_set<std::string_view> shared(ambiguity.kept.begin(), ambiguity.kept.end());
  // Block replacements are restored run by run (restore_runs); the marks of
  // the runs restored follow those of the shared replacements.
  std::unordered_map<std::size_t, const DemaskPair*> block_pairs;
  std::unordered_set<std::size_t> shared_blocks;
  for (std::string_view r : ambiguity.kept) {
    if (const std::size_t n = blocks_in(r)) shared_blocks.insert(n);
  }
  for (const DemaskPair& p : pairs) {
    if (const std::size_t n = blocks_in(p.replacement)) block_pairs.try_emplace(n, &p);
  }
  std::optional<BlockRuns> runs;
  if (!block_pairs.empty() || !shared_blocks.empty()) {
    runs = restore_runs(text, block_pairs, shared_blocks, ambiguity.kept.size());
  }
  std::vector<std::string_view> kept = ambiguity.kept;
  std::unordered_map<std::string_view, std::size_t> restored;  // per replacement: places restored
  if (runs) {
    kept.insert(kept.end(), runs->kept.begin(), runs->kept.end());
    for (const auto& [n, p] : block_pairs) {
      auto it = runs->restored.find(n);
      restored[p->replacement] += it == runs->restored.end() ? 0 : it->second;
    }
  }
  // What is left for the pairs: every pair but the block ones, and each
  // shared replacement turned into its mark in its turn (no shorter
  // replacement may be found inside it); the marks are turned back into
  // their texts at the end.
  std::erase_if(pairs, [](const DemaskPair& p) { return blocks_in(p.replacement) != 0; });
  std::vector<std::string> marks;
  marks.reserve(ambiguity.kept.size());
  for (std::size_t k = 0; k < ambiguity.kept.size(); ++k) marks.push_back(mark_of(k));
  for (std::size_t k = 0; k < ambiguity.kept.size(); ++k) {
    if (blocks_in(ambiguity.kept[k]) == 0) pairs.push_back({ambiguity.kept[k], marks[k]});
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const DemaskPair& a, const DemaskPair& b) {
    return a.replacement.size() > b.replacement.size();
  });
  const std::string_view input = runs ? std::string_view(runs->text) : text;
  std::vector<std::size_t> per_pair;
  // The reply carries the text under two keys: both copies are made in the
  // one pass that writes it (with marks, the restored text is copied).
  std::optional<std::pair<std::string, std::string>> demasked;
  if (kept.empty()) {
    demasked = demask_text_twice(input, pairs, kDemaskLimit, &per_pair);
  } else if (auto once = demask_text(input, pairs, kDemaskLimit, &per_pair)) {
    if (auto back = restore_kept(*once, kept, kDemaskLimit)) {
      demasked.emplace();
      demasked->first = std::move(*back);
      demasked->second = demasked->first;
    }
  }
  if (!demasked) {
    return handler_error("OUTPUT_TOO_LARGE", fmt::format("demasked text would exceed {} bytes", kDemaskLimit));
  }
  for (std::size_t k = 0; k < pairs.size() && k < per_pair.size(); ++k) restored[pairs[k].replacement] += per_pair[k];

  // Per entry: restored (applied), left masked because its replacement is
  // shared (skipped, with the runs of blocks left masked), or found nowhere
  // (named by label: the page says which values it could not give back).
  std::size_t applied = 0;
  std::size_t not_found = 0;
  std::map<std::string_view, std::size_t> missing;
  for (const Entry& e : entries) {
    if (shared.contains(e.replacement)) continue;
    auto it = restored.find(e.replacement);
    if (it != restored.end() && it->second > 0) {
      ++applied;
    } else {
      ++not_found;
      ++missing[e.label];
    }
  }
  const std::size_t uncertain = runs ? runs->uncertain : 0;
  Json warnings = ambiguity.warnings;
  if (uncertain > 0) {
    warnings.push_back(fmt::format("{} runs of blocks hold values that stood side by side; left masked", uncertain));
  }
  Json data = Json::object();
  data["applied"] = applied;
  data["demasked_text"] = std::move(demasked->first);
  data["not_found"] = not_found;
  Json labels = Json::object();
  for (const auto& [label, count] : missing) labels[std::string(label)] = count;
  data["not_found_labels"] = std::move(labels);
  data["skipped"] = ambiguity.skipped + uncertain;
  data["text"] = std::move(demasked->second);
  if (!warnings.empty()) data["warnings"] = std::move(warnings);
  return data;
}

}  // namespace zorvin::masking
