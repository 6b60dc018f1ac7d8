// A rule's group 1 found by its parts. Tested by tests/regex/matcher_test.cpp.
#include "span_split.h"

#include <string>
#include <string_view>

namespace orvek::regex {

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

// A written as K followed by a lazy repetition of one character class at its
// top level ("KEY[^\p{Nd}\n]{0,20}?"): K, the class and the bounds.
struct LazyTail {
  std::string_view k, set;
  std::size_t least = 0, most = 0;
};

std::optional<LazyTail> lazy_tail(std::string_view a) {
  int depth = 0;
  std::size_t class_at = std::string_view::npos, class_end = 0;  // the last top-level class
  for (std::size_t i = 0; i < a.size();) {
    const char c = a[i];
    if (c == '\\') {
      i += 2;
    } else if (c == '[') {
      const std::size_t end = skip_class(a, i);
      if (end == std::string_view::npos) return std::nullopt;
      if (depth == 0) {
        class_at = i;
        class_end = end;
      }
      i = end;
    } else {
      if (c == '(') ++depth;
      if (c == ')') --depth;
      ++i;
    }
  }
  if (class_at == std::string_view::npos || depth != 0) return std::nullopt;
  const std::string_view rest = a.substr(class_end);
  LazyTail out{a.substr(0, class_at), a.substr(class_at, class_end - class_at)};
  if (rest == "*?") {
    out.most = std::string_view::npos;
  } else if (rest == "+?") {
    out.least = 1;
    out.most = std::string_view::npos;
  } else if (rest.size() >= 4 && rest.front() == '{' && rest.substr(rest.size() - 2) == "}?") {
    const std::string_view bounds = rest.substr(1, rest.size() - 3);
    const std::size_t comma = bounds.find(',');
    const auto number = [](std::string_view t, std::size_t& v) {
      if (t.empty() || t.size() > 6) return false;
      v = 0;
      for (const char d : t) {
        if (d < '0' || d > '9') return false;
        v = v * 10 + static_cast<std::size_t>(d - '0');
      }
      return true;
    };
    if (comma == std::string_view::npos) {
      if (!number(bounds, out.least)) return std::nullopt;
      out.most = out.least;
    } else if (!number(bounds.substr(0, comma), out.least)) {
      return std::nullopt;
    } else if (comma + 1 == bounds.size()) {
      out.most = std::string_view::npos;
    } else if (!number(bounds.substr(comma + 1), out.most) || out.most < out.least) {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  return out;
}

}  // namespace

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
  if (!(split->g = compile(g))) return nullptr;
  if (const auto tail = lazy_tail(parts->a)) {
    if (!tail->k.empty() && !(split->k = compile(std::string(tail->k)))) return nullptr;
    if (!(split->gap_run = compile("(?:" + std::string(tail->set) + ")*")) || !(split->g_then_b = compile(g + b)))
      return nullptr;
    split->gap_least = tail->least;
    split->gap_most = tail->most;
  }
  if (!parts->b.empty() && !(split->b = compile(b))) return nullptr;
  return split;
}

namespace {

// G's preferred match from x, then B over the rest: when B takes all of it,
// G followed by B matches all of [x, e).
std::optional<re2::StringPiece> g_then_b_from(const SpanSplit& split, const re2::StringPiece& text, std::size_t x,
                                              std::size_t end) {
  re2::StringPiece m;
  if (!split.g->Match(text, x, end, re2::RE2::ANCHOR_START, &m, 1)) return std::nullopt;
  const std::size_t y = static_cast<std::size_t>(m.data() - text.data()) + m.size();
  if (split.b ? !split.b->Match(text, y, end, re2::RE2::ANCHOR_BOTH, nullptr, 0) : y != end) return std::nullopt;
  return re2::StringPiece(text.data() + x, y - x);
}

// A as K and a lazy run of gap characters: K's preferred match, then the
// shortest gap after which G followed by B takes the rest of the match, as
// the search that found the match tried them; none when K's preferred match
// leads to no such gap (another way through K is then the one taken).
std::optional<re2::StringPiece> lazy_group_one(const SpanSplit& split, const re2::StringPiece& text, std::size_t start,
                                               std::size_t end) {
  re2::StringPiece m;
  std::size_t x = start;
  if (split.k) {
    if (!split.k->Match(text, start, end, re2::RE2::ANCHOR_START, &m, 1)) return std::nullopt;
    x = static_cast<std::size_t>(m.data() - text.data()) + m.size();
  }
  if (!split.gap_run->Match(text, x, end, re2::RE2::ANCHOR_START, &m, 1)) return std::nullopt;
  const std::size_t run_end = static_cast<std::size_t>(m.data() - text.data()) + m.size();
  for (std::size_t gap = 0;; ++gap) {
    if (gap >= split.gap_least && split.g_then_b->Match(text, x, end, re2::RE2::ANCHOR_BOTH, nullptr, 0))
      return g_then_b_from(split, text, x, end);
    if (x >= run_end || gap == split.gap_most) return std::nullopt;
    do {
      ++x;
    } while (x < run_end && (static_cast<unsigned char>(text[x]) & 0xC0U) == 0x80U);
  }
}

}  // namespace

std::optional<re2::StringPiece> group_one(const SpanSplit& split, const re2::StringPiece& text, std::size_t start,
                                          std::size_t end) {
  if (split.gap_run) return lazy_group_one(split, text, start, end);
  re2::StringPiece m;
  std::size_t x = start;
  if (split.a) {
    if (!split.a->Match(text, start, end, re2::RE2::ANCHOR_START, &m, 1)) return std::nullopt;
    x = static_cast<std::size_t>(m.data() - text.data()) + m.size();
  }
  return g_then_b_from(split, text, x, end);
}

}  // namespace orvek::regex
