// White-space-flexible search: every run of white space in a needle matches
// any run of white space in the text, line breaks and no-break spaces
// included. Detectors read chunk text, whose lines are joined with blanks, so
// a name they report as "محمد بن سعود" may stand in the page as "محمد\nبن سعود".
//
//   std::vector<std::string_view> needles = {"محمد بن سعود", "Ali"};
//   NeedleMatcher exact(needles);
//   FlexibleMatcher m(needles, exact);
//   std::vector<FlexibleMatcher::Match> out;
//   m.find("قال محمد\nبن  سعود", out);  // {0, 7, 29}: the name across the line break
//
// `find` reports the places that only the flexible form finds: every place
// (overlapping ones included) where a needle's flexible form matches and
// the text differs from the needle itself. Places that hold the needle's
// exact text are left to the exact search. Only needles that hold white
// space take part; matches start and end on characters that are not white
// space. Text whose white space is all single blanks is searched only when
// a needle has other white space, and otherwise only around its other runs
// of white space, so the common page costs one quick scan. The matcher keeps
// views of the needles. Not thread safe (find keeps scratch state). Tested
// by tests/masking/masking_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "matcher.h"

namespace zorvin::masking {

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

  // True when a needle holds white space other than single blanks; only then
  // can two distinct needles have the same flexible form.
  bool uneven() const { return uneven_needle_; }

  // Appends the matches in `text` to `out`, in no particular order.
  void find(std::string_view text, std::vector<Match>& out);

 private:
  using Range = std::pair<std::size_t, std::size_t>;
  // Searches text[from, to), whose first and last `longest_` bytes hold no
  // white space other than single blanks (or lie at the ends of the text).
  void search(std::string_view text, std::size_t from, std::size_t to, std::vector<Match>& out);
  // `text` with every run of white space as one blank, into page_; jumps_
  // records where the two stop lining up.
  void collapse(std::string_view text);
  std::size_t original(std::size_t pos) const;
  // False when no form can match across the run text[run, end): the bytes
  // on either side are not those around a blank of any form.
  bool may_cross(std::string_view text, std::size_t run, std::size_t end) const;
  static std::uint32_t pair_key(unsigned before, unsigned after, unsigned next);
  static void set_bit(std::vector<std::uint64_t>& bits, std::uint32_t i) { bits[i >> 6] |= 1ull << (i & 63); }
  static bool get_bit(const std::vector<std::uint64_t>& bits, std::uint32_t i) { return bits[i >> 6] >> (i & 63) & 1; }

  std::vector<std::string_view> needles_;  // each taking needle as given
  std::vector<std::string_view> forms_;    // and its runs of white space as single blanks
  std::deque<std::string> collapsed_;      // the forms that are not the needle itself
  std::vector<std::uint32_t> index_;       // its needle number
  std::size_t longest_ = 0;                // bytes of the longest form
  bool uneven_needle_ = false;
  NeedleMatcher& exact_;
  std::unique_ptr<NeedleMatcher> own_;  // over forms_, once a needle is uneven
  std::string page_;
  // (position in page_, position in the text) after each run of white space
  // that is not a single blank; between jumps the offsets differ by a constant.
  std::vector<Range> jumps_;
  std::vector<Range> runs_;
  // Bits over the byte before a form's blank and the one or two after it:
  // short_pairs_ (exact, 16 bits) where one byte is followed by the form's
  // end or another blank, pairs_ (hashed to 16 bits) otherwise.
  std::vector<std::uint64_t> short_pairs_;
  std::vector<std::uint64_t> pairs_;
  std::vector<NeedleMatcher::Match> scratch_;
};

}  // namespace zorvin::masking
