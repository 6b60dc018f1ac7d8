// The search for a value's other places: every run of white space in a
// needle matches any run of white space in the text (line breaks, no-break
// spaces and page breaks included), and characters a reader does not see
// (orvek/search/invisible.h) are passed over in both. Detectors read chunk
// text, whose lines and pages are joined with blanks, so a name they report
// as "محمد بن سعود" may stand in the page as "محمد\nبن سعود", and
// "فيصل" as "فيـــصل".
//
//   std::vector<std::string_view> needles = {"محمد بن سعود", "Ali"};
//   NeedleMatcher exact(needles);
//   FlexibleMatcher m(needles, exact);
//   std::vector<FlexibleMatcher::Match> out;
//   m.find("قال محمد\nبن  سعود", out);  // {0, 7, 29}: the name across the line break
//
// `find` reports the places that only the flexible form finds: every place
// (overlapping ones included) where a needle's folded form matches the
// folded text and the text differs from the needle itself. Places that hold
// the needle's exact text are left to the exact search. Matches start and
// end on characters that are neither white space nor invisible. Text whose
// white space is all single blanks and that holds no invisible character is
// searched only when a needle has other white space or an invisible
// character, and otherwise only around its other runs, so the common page
// costs one quick scan. The matcher keeps views of the needles. Not thread
// safe (find keeps scratch state). Tested by tests/masking/masking_test.cpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <orvek/search/needle_matcher.h>

namespace zorvin::masking {

using orvek::search::NeedleMatcher;

// The byte that joins the pages of a document into one text to search
// (spans.h): no UTF-8 text holds it, so no exact search crosses it, and the
// flexible search reads it as white space, as the chunker joins two pages
// with a blank.
inline constexpr char kPageBreak = '\xFF';

class FlexibleMatcher {
 public:
  struct Match {
    std::uint32_t needle;  // index into the needles given to the constructor
    std::size_t start;     // byte range in the text, end exclusive
    std::size_t end;
  };

  // `exact` is a matcher over the same needles, which serves while every
  // needle's white space is single blanks; it must outlive this one.
  FlexibleMatcher(const std::vector<std::string_view>& needles, NeedleMatcher& exact);

  // True when a needle holds white space other than single blanks or an
  // invisible character; only then can two distinct needles have the same
  // flexible form.
  bool uneven() const { return uneven_needle_; }

  // `text` as the search reads it: runs of white space and invisible
  // characters as one blank where they hold white space, else as nothing;
  // trimmed. Texts with the same form hold the same value.
  static std::string folded(std::string_view text);

  // The text a value is known by: its folded form, or, for a text that
  // folds to nothing (a tatweel fill line), the text itself, so two such
  // texts of different lengths stay two values.
  static std::string value_form(std::string_view text);

  // Appends the matches in `text` to `out`, in no particular order. When
  // the places overlap each other so much that listing them all would take
  // far more memory than the text (a needle of many words over a long run
  // of one-word lines), the needles with the most places are listed in
  // lazy() instead, and their places are walked with each_place.
  void find(std::string_view text, std::vector<Match>& out);

  // The needles of the last find whose places were not listed, ascending.
  const std::vector<std::uint32_t>& lazy() const { return lazy_; }

  // Walks the places of lazy needle `needle` in the text of the last find,
  // in order of their start, calling next = visit(start, end) for each: the
  // walk goes on with the places that start at `next` or later.
  template <typename Visit>
  void each_place(std::uint32_t needle, std::string_view text, Visit&& visit) const;

 private:
  using Range = std::pair<std::size_t, std::size_t>;
  // A stretch of the text to search, and whether it holds an invisible
  // character (then needles without white space are searched there too).
  struct Stretch {
    std::size_t from;
    std::size_t to;
    bool all;
  };
  // A searched stretch of the text kept for each_place: its start, its
  // collapsed text and its jumps.
  struct Window {
    std::size_t from;
    std::string page;
    std::vector<Range> jumps;
  };
  // The first position of the stretch that reaches `bytes` bytes of the
  // folded text before `pos` (a run of white space counts as one byte, a
  // run of invisible characters as none), and the end of the stretch that
  // reaches as far after `end`.
  static std::size_t folded_back(std::string_view text, std::size_t pos, std::size_t bytes);
  static std::size_t folded_forward(std::string_view text, std::size_t end, std::size_t bytes);
  // Searches text[from, to), whose first and last `longest_` bytes hold no
  // white space other than single blanks (or lie at the ends of the text),
  // adding at most `room` places to `out` (false when there are more).
  // Needles flagged in `skip` are passed over.
  bool search(std::string_view text, std::size_t from, std::size_t to, std::vector<Match>& out, std::size_t room,
              const std::vector<char>* skip);
  // The matcher the search uses (over forms_, or the exact one).
  NeedleMatcher& matcher();
  // The form number of matcher needle `id`, or nullopt for a needle that
  // takes no part in the flexible search (one that folds to nothing).
  std::optional<std::uint32_t> form_of(std::uint32_t id) const;
  // `text` with every run of white space (and invisible characters) as one
  // blank, and every run of invisible characters alone as nothing, into
  // page_; jumps_ records where the two stop lining up.
  void collapse(std::string_view text);
  std::size_t original(std::size_t pos) const;
  static std::size_t original_in(const std::vector<Range>& jumps, std::size_t pos);
  // The first position of the collapsed text whose place in the text is at
  // or after `pos`.
  static std::size_t collapsed_in(const std::vector<Range>& jumps, std::size_t pos);
  // False when no form can match across the run text[run, end): the bytes
  // on either side are not those around a blank of any form.
  bool may_cross(std::string_view text, std::size_t run, std::size_t end) const;
  static std::uint32_t pair_key(unsigned before, unsigned after, unsigned next);
  static void set_bit(std::vector<std::uint64_t>& bits, std::uint32_t i) { bits[i >> 6] |= 1ull << (i & 63); }
  static bool get_bit(const std::vector<std::uint64_t>& bits, std::uint32_t i) { return bits[i >> 6] >> (i & 63) & 1; }

  std::vector<std::string_view> needles_;  // each taking needle as given
  std::vector<std::string_view> forms_;    // and its folded form
  std::deque<std::string> collapsed_;      // the forms that are not the needle itself
  std::vector<std::uint32_t> index_;       // its needle number
  // Per needle given: its form number, or kNoForm for a needle that folds
  // to nothing (searched exactly, never flexibly).
  static constexpr std::uint32_t kNoForm = ~std::uint32_t{0};
  std::vector<std::uint32_t> form_at_;
  std::size_t longest_ = 0;  // bytes of the longest form
  bool uneven_needle_ = false;
  NeedleMatcher& exact_;
  std::unique_ptr<NeedleMatcher> own_;  // over forms_, once a needle is uneven
  std::string page_;
  // (position in page_, position in the text) after each run of white space
  // that is not a single blank; between jumps the offsets differ by a constant.
  std::vector<Range> jumps_;
  std::vector<Stretch> runs_;
  // Bits over the byte before a form's blank and the one or two after it:
  // short_pairs_ (exact, 16 bits) where one byte is followed by the form's
  // end or another blank, pairs_ (hashed to 16 bits) otherwise.
  std::vector<std::uint64_t> short_pairs_;
  std::vector<std::uint64_t> pairs_;
  std::vector<NeedleMatcher::Match> scratch_;
  std::vector<Stretch> windows_;  // of the last find
  std::vector<std::uint32_t> lazy_;
  std::vector<Window> kept_;  // the windows of the last find, when some needle is lazy
  // Per needle of the matcher the search uses: whether it is left out where
  // the text holds no invisible character (a needle without white space,
  // which the exact search then serves).
  std::vector<char> unspaced_;
};

template <typename Visit>
void FlexibleMatcher::each_place(std::uint32_t needle, std::string_view text, Visit&& visit) const {
  const auto it = std::lower_bound(index_.begin(), index_.end(), needle);
  if (it == index_.end() || *it != needle) return;
  const auto f = static_cast<std::size_t>(it - index_.begin());
  const std::string_view form = forms_[f];
  for (const Window& w : kept_) {
    const std::string_view page = w.page;
    for (std::size_t at = page.find(form); at != std::string_view::npos;) {
      const std::size_t start = w.from + original_in(w.jumps, at);
      const std::size_t end = w.from + original_in(w.jumps, at + form.size() - 1) + 1;
      std::size_t next = at + 1;
      if (text.substr(start, end - start) != needles_[f]) {
        const std::size_t resume = visit(start, end);
        if (resume > w.from) next = std::max(next, collapsed_in(w.jumps, resume - w.from));
      }
      at = page.find(form, next);
    }
  }
}

}  // namespace zorvin::masking
