// Rule pattern compilation. Tested by tests/regex/pattern_test.cpp.
#include "pattern.h"

#include <re2/re2.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include <cctype>
#include <optional>
#include <vector>

namespace orvek::regex {
namespace {

// Memory budget of one RE2 object (program plus DFA caches). The program
// itself is held to kMaxCompiledBytes below, so most of this is DFA cache.
constexpr std::int64_t kRe2MaxMem = 64LL << 20;

// RE2 stores a program as an array of Prog::Inst, each 8 bytes (a 32-bit
// out/opcode word and a 32-bit union), so ProgramSize() instructions take
// ProgramSize() * 8 bytes.
constexpr std::size_t kBytesPerInstruction = 8;

constexpr std::string_view kDigit = "\\p{Nd}";
constexpr std::string_view kNotDigit = "\\P{Nd}";
constexpr std::string_view kSpaceItems = "\\t-\\r\\x{85}\\p{Z}";
constexpr std::string_view kWordItems = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}";

// Ranges of the code points outside a set, written as class items.
std::string complement_items(const char* set_pattern) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet set(icu::UnicodeString::fromUTF8(set_pattern), status);
  if (U_FAILURE(status)) return {};
  set.complement();
  std::string out;
  for (int32_t i = 0; i < set.getRangeCount(); ++i) {
    const UChar32 lo = set.getRangeStart(i);
    const UChar32 hi = set.getRangeEnd(i);
    if (lo == hi)
      out += fmt::format("\\x{{{:X}}}", lo);
    else
      out += fmt::format("\\x{{{:X}}}-\\x{{{:X}}}", lo, hi);
  }
  return out;
}

const std::string& not_space_items() {
  static const std::string items = complement_items("[[\\u0009-\\u000D][\\u0085][:Z:]]");
  return items;
}

const std::string& not_word_items() {
  static const std::string items = complement_items("[[:L:][:M:][:Nd:][:Pc:]]");
  return items;
}

}  // namespace

std::string translate_perl_classes(std::string_view p) {
  std::string out;
  out.reserve(p.size() + 16);
  bool in_class = false;
  std::size_t class_start = 0;  // index just after "[" or "[^"
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      const char e = p[i + 1];
      if (e == 'Q') {
        const std::size_t stop = p.find("\\E", i + 2);
        const std::size_t end = stop == std::string_view::npos ? p.size() : stop + 2;
        out.append(p.substr(i, end - i));
        i = end - 1;
        continue;
      }
      std::string_view repl;
      std::string owned;
      switch (e) {
        case 'd':
          repl = kDigit;
          break;
        case 'D':
          repl = kNotDigit;
          break;
        case 's':
          owned = in_class ? std::string(kSpaceItems) : fmt::format("[{}]", kSpaceItems);
          break;
        case 'S':
          owned = in_class ? not_space_items() : fmt::format("[^{}]", kSpaceItems);
          break;
        case 'w':
          owned = in_class ? std::string(kWordItems) : fmt::format("[{}]", kWordItems);
          break;
        case 'W':
          owned = in_class ? not_word_items() : fmt::format("[^{}]", kWordItems);
          break;
        default:
          break;
      }
      if (!owned.empty()) repl = owned;
      if (!repl.empty())
        out.append(repl);
      else
        out.append(p.substr(i, 2));
      ++i;
      continue;
    }
    if (!in_class) {
      if (c == '[') {
        in_class = true;
        out.push_back(c);
        if (i + 1 < p.size() && p[i + 1] == '^') {
          out.push_back('^');
          ++i;
        }
        class_start = i + 1;
        continue;
      }
      out.push_back(c);
      continue;
    }
    // Inside a class: "]" first is a literal, "[:name:]" is a POSIX class.
    if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
      const std::size_t stop = p.find(":]", i + 2);
      if (stop != std::string_view::npos) {
        out.append(p.substr(i, stop + 2 - i));
        i = stop + 1;
        continue;
      }
    }
    if (c == ']' && i != class_start) in_class = false;
    out.push_back(c);
  }
  return out;
}

int nesting_depth(std::string_view p) {
  // Depth of the syntax tree: an atom is 0, a group is one more than its
  // deepest item, a repetition one more than what it repeats.
  struct Frame {
    int deepest = 0;
    int last = 0;
  };
  std::vector<Frame> stack(1);
  bool after_quantifier = false;
  auto item = [&](int depth) {
    stack.back().last = depth;
    stack.back().deepest = std::max(stack.back().deepest, depth);
    after_quantifier = false;
  };
  auto quantify = [&] {
    if (after_quantifier) {  // "*?" and "+?" are one repetition
      after_quantifier = false;
      return;
    }
    item(stack.back().last + 1);
    after_quantifier = true;
  };
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    switch (c) {
      case '\\':
        if (i + 1 < p.size() && p[i + 1] == 'Q') {
          const std::size_t stop = p.find("\\E", i + 2);
          i = stop == std::string_view::npos ? p.size() : stop + 1;
        } else {
          ++i;
        }
        item(0);
        break;
      case '[': {
        std::size_t j = i + 1;
        if (j < p.size() && p[j] == '^') ++j;
        if (j < p.size() && p[j] == ']') ++j;
        for (; j < p.size() && p[j] != ']'; ++j) {
          if (p[j] == '\\')
            ++j;
          else if (p[j] == '[' && j + 1 < p.size() && p[j + 1] == ':') {
            const std::size_t stop = p.find(":]", j + 2);
            if (stop != std::string_view::npos) j = stop + 1;
          }
        }
        i = j;
        item(0);
        break;
      }
      case '(':
        stack.emplace_back();
        after_quantifier = false;
        if (i + 1 < p.size() && p[i + 1] == '?') {  // flags or a named group: skip to ':' or ')'
          const std::size_t stop = p.find_first_of(":)", i + 2);
          if (stop != std::string_view::npos && p[stop] == ':') i = stop;
        }
        break;
      case ')':
        if (stack.size() > 1) {
          const int inner = stack.back().deepest;
          stack.pop_back();
          item(inner + 1);
        }
        break;
      case '*':
      case '+':
      case '?':
        quantify();
        break;
      case '{':
        if (i + 1 < p.size() && p[i + 1] >= '0' && p[i + 1] <= '9') {
          const std::size_t stop = p.find('}', i);
          if (stop != std::string_view::npos) i = stop;
          quantify();
        } else {
          item(0);
        }
        break;
      case '|':
        after_quantifier = false;
        break;
      default:
        item(0);
        break;
    }
  }
  int deepest = 0;
  for (const Frame& f : stack) deepest = std::max(deepest, f.deepest);
  // Unclosed groups still count (RE2 rejects them anyway).
  return deepest + static_cast<int>(stack.size()) - 1;
}

bool may_shrink_when_finished(std::string_view p) {
  // Conservative: any sign of an empty part or a negation counts, even
  // where it is a literal (inside a class or \Q...\E).
  if (p.empty() || p.front() == '|' || p.back() == '|') return true;
  for (std::string_view sign : {"[^", "\\P", "\\p{^", "[:^", "()", ":)", ">)", "(|", "|)", "||", ":|", "\\Q\\E"}) {
    if (p.find(sign) != std::string_view::npos) return true;
  }
  // A repetition of zero copies: {0}, {00}, {0,0}, ...
  for (std::size_t i = p.find('{'); i != std::string_view::npos; i = p.find('{', i + 1)) {
    std::size_t j = i + 1;
    bool digits = false;
    bool zero = true;
    for (; j < p.size() && (std::isdigit(static_cast<unsigned char>(p[j])) != 0 || p[j] == ','); ++j) {
      if (p[j] == ',') {
        if (!zero || !digits) break;  // "{n,..." with n > 0 keeps n copies
        digits = false;
        continue;
      }
      digits = true;
      zero = zero && p[j] == '0';
    }
    if (j < p.size() && p[j] == '}' && digits && zero) return true;
  }
  return false;
}

namespace {

// The first compile's memory budget. RE2 gives two thirds of it to the
// program and stops compiling once the unfinished program would outgrow
// that share at 8 bytes per instruction: room for three times the limit.
constexpr std::int64_t kPrecheckMaxMem = static_cast<std::int64_t>(kMaxCompiledBytes) * 3 * 3 / 2;

// Before RE2 finishes a program it also holds the alternation and no-op
// instructions that the finished program leaves out; each alternation
// joins parts that keep at least one instruction, so a pattern without
// parts that vanish (may_shrink_when_finished) keeps more than half of its
// unfinished instructions. Overflowing the first compile therefore means a
// finished program of more than half of three times the limit.
constexpr std::size_t kPrecheckOverflowBytes = kMaxCompiledBytes * 3 / 2;

std::unique_ptr<const re2::RE2> compile_with_budget(const std::string& translated, bool case_sensitive,
                                                    std::int64_t max_mem) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(case_sensitive);
  options.set_max_mem(max_mem);
  return std::make_unique<const re2::RE2>(translated, options);
}

std::expected<void, std::string> judge(const re2::RE2& re) {
  if (!re.ok()) return std::unexpected(re.error());
  const auto bytes = static_cast<std::size_t>(re.ProgramSize()) * kBytesPerInstruction;
  if (bytes > kMaxCompiledBytes) {
    return std::unexpected(
        fmt::format("compiled regex exceeds size limit of {} bytes (needs {})", kMaxCompiledBytes, bytes));
  }
  return {};
}

std::expected<std::string, std::string> translated_within_nesting(std::string_view pattern) {
  if (const int depth = nesting_depth(pattern); depth > kMaxNesting) {
    return std::unexpected(fmt::format("pattern nesting depth {} exceeds the limit of {}", depth, kMaxNesting));
  }
  return translate_perl_classes(pattern);
}

// An accepted program this small keeps its first compile: the room left
// for matching per instruction is then no less than the full budget leaves
// the largest program allowed.
constexpr int kKeepFirstCompileInstructions = 4096;

// The first compile and its verdict; no verdict when only the full compile can tell.
struct Precheck {
  std::unique_ptr<const re2::RE2> re;
  std::optional<std::expected<void, std::string>> verdict;
};

Precheck precheck(const std::string& translated, std::string_view pattern, bool case_sensitive) {
  Precheck out{compile_with_budget(translated, case_sensitive, kPrecheckMaxMem), std::nullopt};
  if (out.re->ok() || out.re->error_code() != re2::RE2::ErrorPatternTooLarge) {
    out.verdict = judge(*out.re);
  } else if (!may_shrink_when_finished(pattern)) {
    out.verdict = std::unexpected(fmt::format("compiled regex exceeds size limit of {} bytes (needs more than {})",
                                              kMaxCompiledBytes, kPrecheckOverflowBytes));
  }
  return out;
}

std::expected<std::shared_ptr<const re2::RE2>, std::string> compile_in_full(const std::string& translated,
                                                                            bool case_sensitive) {
  std::shared_ptr<const re2::RE2> re = compile_with_budget(translated, case_sensitive, kRe2MaxMem);
  if (auto verdict = judge(*re); !verdict) return std::unexpected(verdict.error());
  return re;
}

}  // namespace

std::expected<std::shared_ptr<const re2::RE2>, std::string> compile_pattern_in_full(std::string_view pattern,
                                                                                    bool case_sensitive) {
  auto translated = translated_within_nesting(pattern);
  if (!translated) return std::unexpected(translated.error());
  return compile_in_full(*translated, case_sensitive);
}

std::expected<std::shared_ptr<const re2::RE2>, std::string> compile_pattern(std::string_view pattern,
                                                                            bool case_sensitive) {
  auto translated = translated_within_nesting(pattern);
  if (!translated) return std::unexpected(translated.error());
  Precheck first = precheck(*translated, pattern, case_sensitive);
  if (first.verdict) {
    if (!*first.verdict) return std::unexpected(first.verdict->error());
    if (first.re->ProgramSize() <= kKeepFirstCompileInstructions) {
      return std::shared_ptr<const re2::RE2>(std::move(first.re));
    }
  }
  first.re.reset();
  return compile_in_full(*translated, case_sensitive);
}

std::expected<void, std::string> check_pattern(std::string_view pattern, bool case_sensitive) {
  auto translated = translated_within_nesting(pattern);
  if (!translated) return std::unexpected(translated.error());
  Precheck first = precheck(*translated, pattern, case_sensitive);
  if (first.verdict) return *first.verdict;
  first.re.reset();
  auto re = compile_in_full(*translated, case_sensitive);
  if (!re) return std::unexpected(re.error());
  return {};
}

}  // namespace orvek::regex
