// Rule pattern compilation. Tested by tests/regex/pattern_test.cpp.
#include "regex/pattern.h"

#include <re2/re2.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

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

std::expected<std::shared_ptr<const re2::RE2>, std::string> compile_pattern(std::string_view pattern,
                                                                            bool case_sensitive) {
  if (const int depth = nesting_depth(pattern); depth > kMaxNesting) {
    return std::unexpected(fmt::format("pattern nesting depth {} exceeds the limit of {}", depth, kMaxNesting));
  }
  re2::RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(case_sensitive);
  options.set_max_mem(kRe2MaxMem);
  const std::string translated = translate_perl_classes(pattern);
  auto re = std::make_shared<const re2::RE2>(translated, options);
  if (!re->ok()) return std::unexpected(re->error());
  const auto bytes = static_cast<std::size_t>(re->ProgramSize()) * kBytesPerInstruction;
  if (bytes > kMaxCompiledBytes) {
    return std::unexpected(
        fmt::format("compiled regex exceeds size limit of {} bytes (needs {})", kMaxCompiledBytes, bytes));
  }
  return re;
}

}  // namespace orvek::regex
