// Tested by tests/regex/matcher_test.cpp.
#include "digit_reach.h"

#include <emmintrin.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>

#include <orvek/text/text.h>

namespace orvek::regex {

namespace {

constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();
// Repetition counts past this are read as unbounded (an upper one) or not
// read at all (a lower one).
constexpr std::size_t kMostCount = 1000;

std::size_t add(std::size_t a, std::size_t b) { return a == kUnbounded || b == kUnbounded ? kUnbounded : a + b; }

// Which block of digits a character is in (ASCII, Arabic-Indic, Persian), or 0.
int digit_block(char32_t c) {
  if (c >= U'0' && c <= U'9') return 1;
  if (c >= U'\u0660' && c <= U'\u0669') return 2;
  if (c >= U'\u06F0' && c <= U'\u06F9') return 3;
  return 0;
}
bool is_digit_char(char32_t c) { return digit_block(c) != 0; }

// What the matches of a piece of a pattern look like, in characters: the
// longest one without a digit (when there is such a match), and of those
// with digits, the most characters before the first digit, after the last
// one, and between two digits.
struct Shape {
  bool free = true;  // some match holds no digit
  std::size_t z = 0;
  bool digits = false;  // some match holds a digit
  std::size_t lead = 0, tail = 0, gap = 0;
};

Shape one_char(bool digit) { return digit ? Shape{false, 0, true, 0, 0, 0} : Shape{true, 1, false, 0, 0, 0}; }

Shape then(const Shape& a, const Shape& b) {
  Shape s;
  s.free = a.free && b.free;
  s.z = s.free ? add(a.z, b.z) : 0;
  s.digits = a.digits || b.digits;
  s.lead = std::max(a.digits ? a.lead : 0, a.free && b.digits ? add(a.z, b.lead) : 0);
  s.tail = std::max(b.digits ? b.tail : 0, a.digits && b.free ? add(a.tail, b.z) : 0);
  s.gap = std::max({a.digits ? a.gap : 0, b.digits ? b.gap : 0, a.digits && b.digits ? add(a.tail, b.lead) : 0});
  return s;
}

Shape either(const Shape& a, const Shape& b) {
  Shape s;
  s.free = a.free || b.free;
  s.z = std::max(a.free ? a.z : 0, b.free ? b.z : 0);
  s.digits = a.digits || b.digits;
  s.lead = std::max(a.digits ? a.lead : 0, b.digits ? b.lead : 0);
  s.tail = std::max(a.digits ? a.tail : 0, b.digits ? b.tail : 0);
  s.gap = std::max(a.digits ? a.gap : 0, b.digits ? b.gap : 0);
  return s;
}

// x{least,most}, `most` kUnbounded for no upper bound.
Shape repeat(const Shape& x, std::size_t least, std::size_t most) {
  Shape s;
  for (std::size_t i = 0; i < least; ++i) s = then(s, x);
  if (most == kUnbounded) {
    Shape any;  // x any number of times
    if (x.free && x.z > 0) {
      any = Shape{true, kUnbounded, x.digits, kUnbounded, kUnbounded, kUnbounded};
    } else {
      any = Shape{true, 0, x.digits, x.lead, x.tail, std::max(x.gap, add(x.tail, x.lead))};
    }
    return then(s, any);
  }
  const Shape optional = either(x, Shape{});
  for (std::size_t i = least; i < most; ++i) s = then(s, optional);
  return s;
}

// A recursive reading of the pattern; `ok` turns false on anything it does
// not know, and the pattern then has no bounds.
class Reader {
 public:
  explicit Reader(std::string_view p) : p_(p) {}

  std::optional<DigitReach> read() {
    const Shape s = alternation(0);
    if (!ok_ || i_ != p_.size() || s.free || s.lead == kUnbounded || s.tail == kUnbounded || s.gap == kUnbounded)
      return std::nullopt;
    return DigitReach{s.lead, s.tail, s.gap};
  }

 private:
  bool at_end() const { return i_ >= p_.size(); }
  char peek() const { return p_[i_]; }

  char32_t take_char() {
    const orvek::text::Decoded d = orvek::text::decode(p_, i_);
    if (!d.valid) {
      ok_ = false;
      ++i_;
      return 0;
    }
    i_ += d.length;
    return d.code_point;
  }

  Shape alternation(int depth) {
    if (depth > 64) {
      ok_ = false;
      return {};
    }
    Shape s = sequence(depth);
    while (ok_ && !at_end() && peek() == '|') {
      ++i_;
      s = either(s, sequence(depth));
    }
    return s;
  }

  Shape sequence(int depth) {
    Shape s;
    while (ok_ && !at_end() && peek() != '|' && peek() != ')') s = then(s, repeated(depth));
    return s;
  }

  Shape repeated(int depth) {
    Shape s = atom(depth);
    while (ok_ && !at_end()) {
      std::size_t least = 0, most = 0;
      const char c = peek();
      if (c == '*') {
        least = 0, most = kUnbounded;
        ++i_;
      } else if (c == '+') {
        least = 1, most = kUnbounded;
        ++i_;
      } else if (c == '?') {
        least = 0, most = 1;
        ++i_;
      } else if (c == '{' && counts(least, most)) {
      } else {
        break;
      }
      if (!at_end() && peek() == '?') ++i_;  // lazy: the same matches
      s = repeat(s, least, most);
    }
    return s;
  }

  // "{m}", "{m,}" or "{m,n}" at the reading position; anything else is a
  // literal brace, which the pattern compiler would refuse here anyway.
  bool counts(std::size_t& least, std::size_t& most) {
    std::size_t j = i_ + 1;
    const auto number = [&](std::size_t& out) {
      const std::size_t from = j;
      out = 0;
      while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9' && j - from < 6) out = out * 10 + (p_[j++] - '0');
      return j > from;
    };
    if (!number(least)) {
      ok_ = false;
      return false;
    }
    most = least;
    if (j < p_.size() && p_[j] == ',') {
      ++j;
      if (!number(most)) most = kUnbounded;
    }
    if (j >= p_.size() || p_[j] != '}') {
      ok_ = false;
      return false;
    }
    if (least > kMostCount) {  // more than the compiler takes: not read
      ok_ = false;
      return false;
    }
    if (most != kUnbounded && most > kMostCount) most = kUnbounded;
    i_ = j + 1;
    return true;
  }

  Shape atom(int depth) {
    const char c = peek();
    if (c == '(') return group(depth);
    if (c == '[') return char_class();
    if (c == '\\') return escape();
    if (c == '^' || c == '$') {
      ++i_;
      return {};
    }
    if (c == '.') {
      ++i_;
      return one_char(false);
    }
    if (c == '*' || c == '+' || c == '?' || c == '{') {
      ok_ = false;
      return {};
    }
    return one_char(is_digit_char(take_char()));
  }

  Shape group(int depth) {
    ++i_;
    if (!at_end() && peek() == '?') {
      ++i_;
      if (!at_end() && (peek() == 'P' || peek() == '<')) {
        const std::size_t close = p_.find('>', i_);
        if (close == std::string_view::npos) {
          ok_ = false;
          return {};
        }
        i_ = close + 1;
      } else {
        while (!at_end() && (std::isalpha(static_cast<unsigned char>(peek())) != 0 || peek() == '-')) ++i_;
        if (at_end()) {
          ok_ = false;
          return {};
        }
        if (peek() == ')') {  // flags alone: nothing to match
          ++i_;
          return {};
        }
        if (peek() != ':') {
          ok_ = false;
          return {};
        }
        ++i_;
      }
    }
    const Shape s = alternation(depth + 1);
    if (at_end() || peek() != ')') {
      ok_ = false;
      return {};
    }
    ++i_;
    return s;
  }

  // One escape outside a class: an assertion, a class or one character.
  Shape escape() {
    ++i_;
    if (at_end()) {
      ok_ = false;
      return {};
    }
    const char e = peek();
    if (e == 'b' || e == 'B' || e == 'A' || e == 'z') {
      ++i_;
      return {};
    }
    bool digit = false;
    if (!class_escape(digit)) return {};
    return one_char(digit);
  }

  // An escape that stands for one character, inside or outside a class
  // (the reading position is after the backslash): whether every character
  // it matches is a digit.
  bool class_escape(bool& digit) {
    const char e = peek();
    digit = false;
    if (e == 'Q' || e == 'C' || e == 'E' || (e >= '0' && e <= '9')) {
      ok_ = false;
      return false;
    }
    if (e == 'p' || e == 'P') {
      ++i_;
      std::string_view name;
      if (!at_end() && peek() == '{') {
        const std::size_t close = p_.find('}', i_);
        if (close == std::string_view::npos) {
          ok_ = false;
          return false;
        }
        name = p_.substr(i_ + 1, close - i_ - 1);
        i_ = close + 1;
      } else if (!at_end()) {
        name = p_.substr(i_++, 1);
      }
      digit = e == 'p' && name == "Nd";
      return true;
    }
    if (e == 'x') {
      ++i_;
      std::uint32_t value = 0;
      std::size_t digits = 0;
      const bool braced = !at_end() && peek() == '{';
      if (braced) ++i_;
      while (!at_end() && std::isxdigit(static_cast<unsigned char>(peek())) != 0 && (braced || digits < 2) &&
             digits < 8) {
        const char h = peek();
        value = value * 16 + static_cast<std::uint32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
        ++digits, ++i_;
      }
      if (braced) {
        if (at_end() || peek() != '}') {
          ok_ = false;
          return false;
        }
        ++i_;
      }
      digit = is_digit_char(static_cast<char32_t>(value));
      return true;
    }
    digit = e == 'd';
    take_char();
    return true;
  }

  // A bracketed class: one character, a digit when every item is one.
  Shape char_class() {
    ++i_;
    bool negated = false;
    if (!at_end() && peek() == '^') {
      negated = true;
      ++i_;
    }
    bool all_digits = true;
    bool first = true;
    while (ok_ && !at_end() && (peek() != ']' || first)) {
      first = false;
      if (p_.substr(i_, 2) == "[:") {
        const std::size_t close = p_.find(":]", i_ + 2);
        if (close == std::string_view::npos) {
          ok_ = false;
          break;
        }
        i_ = close + 2;
        all_digits = false;
        continue;
      }
      bool digit = false;
      char32_t low = 0;
      bool single = true;
      if (peek() == '\\') {
        ++i_;
        if (at_end()) {
          ok_ = false;
          break;
        }
        const char e = peek();
        single = e == 'x' || std::isalnum(static_cast<unsigned char>(e)) == 0;
        if (single && e != 'x') low = static_cast<unsigned char>(e);
        if (!class_escape(digit)) break;
        if (e == 'x') single = false;  // a range from an escaped code is not read
      } else {
        low = take_char();
        digit = is_digit_char(low);
      }
      if (!at_end() && peek() == '-' && i_ + 1 < p_.size() && p_[i_ + 1] != ']') {
        ++i_;
        if (!at_end() && peek() == '\\') {
          ok_ = false;
          break;
        }
        const char32_t high = take_char();
        // A range is digits only when it lies within one block of digits.
        digit = single && digit_block(low) != 0 && digit_block(low) == digit_block(high) && high >= low;
      }
      all_digits = all_digits && digit;
    }
    if (at_end()) ok_ = false;
    if (!ok_) return {};
    ++i_;
    return one_char(!negated && all_digits);
  }

  std::string_view p_;
  std::size_t i_ = 0;
  bool ok_ = true;
};

}  // namespace

std::optional<DigitReach> digit_reach(std::string_view pattern) { return Reader(pattern).read(); }

namespace {

// A byte that may begin a digit: an ASCII digit, the lead byte of a
// two-byte digit whose second byte follows, or the lead byte of a longer
// character.
inline std::size_t digit_length(const unsigned char* p, std::size_t i, std::size_t n) {
  const unsigned b = p[i];
  if (b >= '0' && b <= '9') return 1;
  if (b >= 0xE0U) return b >= 0xF0U ? 4 : 3;
  if (i + 1 >= n) return 0;
  const unsigned c = p[i + 1];
  if ((b == 0xD9U && c >= 0xA0U && c <= 0xA9U) || (b == 0xDBU && c >= 0xB0U && c <= 0xB9U) ||
      (b == 0xDFU && c >= 0x80U && c <= 0x89U))
    return 2;
  return 0;
}

// Bytes in [lo, hi] (unsigned), as a mask of 0xFF lanes.
inline __m128i in_range(__m128i v, unsigned char lo, unsigned char hi) {
  const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(lo)));
  return _mm_cmpeq_epi8(_mm_subs_epu8(shifted, _mm_set1_epi8(static_cast<char>(hi - lo))), _mm_setzero_si128());
}

}  // namespace

DigitRuns digit_runs(std::string_view text) {
  DigitRuns runs;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const auto note = [&](std::size_t at, std::size_t length) {
    const std::size_t end = std::min(n, at + length);
    if (!runs.empty() && runs.back().end >= at) {
      runs.back().end = std::max(runs.back().end, end);
    } else {
      runs.push_back({at, end});
    }
  };
  std::size_t i = 0;
  while (i + 17 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    const __m128i two = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xD9))), in_range(w, 0xA0, 0xA9)),
                     _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xDB))), in_range(w, 0xB0, 0xB9))),
        _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xDF))), in_range(w, 0x80, 0x89)));
    const __m128i any = _mm_or_si128(_mm_or_si128(in_range(v, '0', '9'), in_range(v, 0xE0, 0xFF)), two);
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(any));
    while (mask != 0) {
      const auto bit = static_cast<std::size_t>(__builtin_ctz(mask));
      mask &= mask - 1;
      note(i + bit, digit_length(p, i + bit, n));
    }
    i += 16;
  }
  for (; i < n; ++i) {
    if (const std::size_t length = digit_length(p, i, n); length > 0) note(i, length);
  }
  return runs;
}

}  // namespace orvek::regex
