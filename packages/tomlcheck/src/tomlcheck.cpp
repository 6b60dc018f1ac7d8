// See tomlcheck.h. One pass over the bytes with a stack of the open inline
// tables and arrays; a statement is a key (until "=") followed by a value.
#include "orvek/tomlcheck/tomlcheck.h"

#include <vector>

namespace orvek::tomlcheck {
namespace {

class Scanner {
 public:
  Scanner(std::string_view text, std::size_t limit) : s_(text), limit_(limit) {}

  std::optional<Fault> run() {
    while (at_ < s_.size() && !fault_) {
      const char c = s_[at_];
      if (c == '#') {
        while (at_ < s_.size() && s_[at_] != '\n') ++at_;
      } else if (c == '"' || c == '\'') {
        skip_string();
        started_ = true;
      } else if (c == '\n') {
        newline();
      } else if (c == '[' && levels_.empty() && !started_) {
        header();
      } else {
        if (c != ' ' && c != '\t' && c != '\r') started_ = true;
        symbol(c);
        ++at_;
      }
    }
    return fault_;
  }

 private:
  struct Level {
    bool table;     // an inline table; else an array
    bool key_open;  // an inline table's key whose value is being read
  };

  void newline() {
    ++line_;
    ++at_;
    line_start_ = at_;
    if (levels_.empty()) {  // a top-level statement ends with its line
      start_key();
      parts_.clear();
      started_ = false;
    }
  }

  void start_key() {
    key_ = true;
    key_parts_ = 1;
  }

  void end_key_of_level() {
    if (!levels_.empty() && levels_.back().table && levels_.back().key_open) {
      parts_.pop_back();
      levels_.back().key_open = false;
    }
  }

  void symbol(char c) {
    if (key_) {
      if (c == '.') {
        ++key_parts_;
        check(depth() + key_parts_);
      } else if (c == '=') {
        check(depth() + key_parts_);
        parts_.push_back(key_parts_);
        if (!levels_.empty()) levels_.back().key_open = true;
        key_ = false;
      } else if (c == '}' && !levels_.empty() && levels_.back().table) {
        close();
      }
      return;
    }
    switch (c) {
      case '{':
        levels_.push_back({true, false});
        check(depth());
        start_key();
        break;
      case '[':
        levels_.push_back({false, false});
        check(depth());
        break;
      case '}':
      case ']':
        if (!levels_.empty()) close();
        break;
      case ',':
        if (!levels_.empty() && levels_.back().table) {
          end_key_of_level();
          start_key();
        }
        break;
      default:
        break;
    }
  }

  // Nesting of the place being read: the header, each open key, each array.
  std::size_t depth() const {
    std::size_t d = header_parts_;
    for (std::size_t p : parts_) d += p;
    for (const Level& l : levels_) d += l.table ? 0 : 1;
    return d;
  }

  void close() {
    end_key_of_level();
    levels_.pop_back();
    key_ = false;  // the enclosing value goes on
  }

  // [a.b.c] or [[a.b.c]]: its parts are the base of the following keys.
  void header() {
    ++at_;
    std::size_t parts = 1;
    while (at_ < s_.size() && s_[at_] != ']' && s_[at_] != '\n' && !fault_) {
      const char c = s_[at_];
      if (c == '"' || c == '\'') {
        skip_string();
        continue;
      }
      if (c == '.') {
        ++parts;
        check(parts);
      }
      ++at_;
    }
    header_parts_ = parts;
    while (at_ < s_.size() && s_[at_] == ']') ++at_;
    started_ = true;
  }

  // Basic and literal strings, single- and multi-line; a single-line string
  // that does not end stops at its line's end, a multi-line one at the text's.
  void skip_string() {
    const char q = s_[at_];
    const std::string_view triple = q == '"' ? std::string_view("\"\"\"") : std::string_view("'''");
    const bool multi = s_.substr(at_, 3) == triple;
    at_ += multi ? 3 : 1;
    while (at_ < s_.size()) {
      const char c = s_[at_];
      if (c == '\n') {
        if (!multi) return;  // the caller ends the statement
        ++line_;
        line_start_ = at_ + 1;
      } else if (c == '\\' && q == '"') {
        if (at_ + 1 < s_.size() && s_[at_ + 1] != '\n') ++at_;
      } else if (c == q && (!multi || s_.substr(at_, 3) == triple)) {
        at_ += multi ? 3 : 1;
        while (multi && at_ < s_.size() && s_[at_] == q) ++at_;  // quotes of the content before the end
        return;
      }
      ++at_;
    }
  }

  void check(std::size_t depth) {
    if (depth > limit_ && !fault_)
      fault_ = Fault{line_, at_ - line_start_ + 1, "tables nest deeper than " + std::to_string(limit_) + " levels"};
  }

  std::string_view s_;
  std::size_t limit_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  bool key_ = true;       // reading a key (until its "=")
  bool started_ = false;  // the top-level statement has begun
  std::size_t key_parts_ = 1;
  std::size_t header_parts_ = 0;
  std::vector<std::size_t> parts_;  // parts of each key whose value is open
  std::vector<Level> levels_;       // open inline tables and arrays
  std::optional<Fault> fault_;
};

}  // namespace

std::optional<Fault> too_deep(std::string_view text, std::size_t limit) { return Scanner(text, limit).run(); }

}  // namespace orvek::tomlcheck
