// The format-keeping TOML editor of the user preference writers.
// Tested by tests/config/toml_edit_test.cpp.
#include "toml_edit.h"

#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "number_text.h"
#include "text_util.h"

#include <orvek/text/text.h>

namespace orvek::config::detail {
namespace {

// Edits TOML text in place, so that comments, spacing and order outside the edit survive. The
// Lexer walks the document without building values; relex uses it to record, for each header and
// key line, its path and byte offsets in text_. table_state answers from those statements, while
// add_table and set use them to choose where to change text_ and then run relex again, since any
// change makes the offsets stale. A caller adds a table with add_table before setting keys in it,
// and passes set a value already rendered as TOML.
bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// An empty key cannot be bare, so it is written as "".
std::string render_key(std::string_view key) {
  bool bare = !key.empty();
  for (char c : key) bare = bare && is_bare_key_char(c);
  return bare ? std::string(key) : toml_string(key);
}

std::string render_header(const std::vector<std::string>& path) {
  std::string out = "[";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out += '.';
    out += render_key(path[i]);
  }
  return out + "]";
}

// Compares whole parts, so `ocr` is a prefix of `ocr.output` but not of `ocrx`. A path is also a
// prefix of itself.
bool starts_with(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (path[i] != prefix[i]) return false;
  }
  return true;
}

// A cursor over a document that is expected to be valid TOML.
class Lexer {
 public:
  Lexer(std::string_view text, std::size_t start) : s_(text), i_(start) {}

  [[nodiscard]] bool done() const { return i_ >= s_.size(); }
  bool take(char c) {
    // peek() gives '\0' at the end of the text, so done() keeps a take('\0') from stepping past
    // it.
    if (peek() != c || done()) return false;
    ++i_;
    return true;
  }
  [[nodiscard]] std::size_t pos() const { return i_; }
  // Looking past the end yields '\0' and not a read out of bounds; the other methods rely on this
  // when they look two characters ahead.
  [[nodiscard]] char peek(std::size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
  void skip_blanks() {
    while (!done() && (peek() == ' ' || peek() == '\t')) ++i_;
  }
  void skip_comment() {
    if (peek() == '#') {
      while (!done() && peek() != '\n') ++i_;
    }
  }
  // Blanks, line breaks and comments (inside arrays).
  void skip_space() {
    while (!done()) {
      const char c = peek();
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++i_;
      } else if (c == '#') {
        skip_comment();
      } else {
        break;
      }
    }
  }
  // Blanks, an optional comment and the line break; false when other text follows.
  bool end_line() {
    skip_blanks();
    skip_comment();
    // A '\r' counts only as part of "\r\n"; a lone one makes the line fail below.
    if (peek() == '\r' && peek(1) == '\n') ++i_;
    if (done()) return true;
    if (peek() != '\n') return false;
    ++i_;
    return true;
  }

  // Returns the decoded name, so `"ocr"`, `'ocr'` and `ocr` compare equal later on.
  std::optional<std::string> key_part() {
    if (peek() == '"') return basic_string();
    if (peek() == '\'') return literal_string();
    const std::size_t start = i_;
    while (!done() && is_bare_key_char(peek())) ++i_;
    if (i_ == start) return std::nullopt;
    return std::string(s_.substr(start, i_ - start));
  }

  std::optional<std::vector<std::string>> dotted_key() {
    std::vector<std::string> parts;
    while (true) {
      skip_blanks();
      auto part = key_part();
      if (!part) return std::nullopt;
      parts.push_back(std::move(*part));
      skip_blanks();
      // Returns with the cursor on the first character after the key and its blanks, where callers
      // look for '=' or ']'.
      if (peek() != '.') return parts;
      ++i_;
    }
  }

  // Skips one value; false when none could be followed.
  bool value() {
    const char c = peek();
    if (c == '"') {
      if (peek(1) == '"' && peek(2) == '"') return multiline('"');
      return basic_string().has_value();
    }
    if (c == '\'') {
      if (peek(1) == '\'' && peek(2) == '\'') return multiline('\'');
      return literal_string().has_value();
    }
    if (c == '[') return array();
    if (c == '{') return inline_table();
    return scalar();
  }

 private:
  // Decodes the string because keys need their real text; for values only success and the final
  // cursor position are used.
  std::optional<std::string> basic_string() {
    ++i_;  // opening quote
    std::string out;
    while (!done()) {
      const char c = peek();
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c == '\n') return std::nullopt;
      if (c == '\\') {
        const char e = peek(1);
        // Steps over the backslash and the letter together. After a backslash at the very end, `e`
        // is '\0' and the default branch refuses it.
        i_ += 2;
        switch (e) {
          case 'b':
            out += '\b';
            break;
          case 't':
            out += '\t';
            break;
          case 'n':
            out += '\n';
            break;
          case 'f':
            out += '\f';
            break;
          case 'r':
            out += '\r';
            break;
          case 'e':
            out += '\x1b';
            break;
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case 'u':
          case 'U': {
            const std::size_t len = e == 'u' ? 4 : 8;
            // Must come before from_chars, which would otherwise be given an end pointer beyond
            // the text.
            if (i_ + len > s_.size()) return std::nullopt;
            std::uint32_t cp = 0;
            auto res = std::from_chars(s_.data() + i_, s_.data() + i_ + len, cp, 16);
            if (res.ptr != s_.data() + i_ + len) return std::nullopt;
            // TOML escapes name Unicode scalar values only; toml++ refuses the rest too.
            if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return std::nullopt;
            orvek::text::append(out, cp);
            i_ += len;
            break;
          }
          default:
            return std::nullopt;
        }
        continue;
      }
      out += c;
      ++i_;
    }
    return std::nullopt;
  }

  std::optional<std::string> literal_string() {
    ++i_;
    const std::size_t start = i_;
    while (!done() && peek() != '\'' && peek() != '\n') ++i_;
    if (peek() != '\'') return std::nullopt;
    std::string out(s_.substr(start, i_ - start));
    ++i_;
    return out;
  }

  bool multiline(char q) {
    i_ += 3;
    while (!done()) {
      // Only basic strings have escapes. Stepping over both characters keeps an escaped quote from
      // being counted towards the closing delimiter.
      if (q == '"' && peek() == '\\') {
        i_ += 2;
        continue;
      }
      if (peek() == q && peek(1) == q && peek(2) == q) {
        i_ += 3;
        // Up to two more quotes belong to the content before the delimiter.
        for (int extra = 0; extra < 2 && peek() == q; ++extra) ++i_;
        return true;
      }
      ++i_;
    }
    return false;
  }

  bool array() {
    ++i_;
    while (true) {
      skip_space();
      if (done()) return false;
      if (peek() == ']') {
        ++i_;
        return true;
      }
      if (!value()) return false;
      skip_space();
      // The comma is skipped when present, which also lets a trailing comma through to the ']'
      // test.
      if (peek() == ',') ++i_;
    }
  }

  bool inline_table() {
    ++i_;
    while (true) {
      skip_space();
      if (done()) return false;
      if (peek() == '}') {
        ++i_;
        return true;
      }
      // Keys inside an inline table are followed but not recorded, so the editor sees the whole
      // table as one value.
      if (!dotted_key()) return false;
      skip_blanks();
      if (peek() != '=') return false;
      ++i_;
      skip_blanks();
      if (!value()) return false;
      skip_space();
      if (peek() == ',') ++i_;
    }
  }

  // Finds only where a number, boolean or date ends; it does not check that the word is one.
  bool scalar() {
    const std::size_t start = i_;
    auto stops = [](char ch) {
      return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '#' || ch == ',' || ch == ']' || ch == '}';
    };
    while (!done() && !stops(peek())) ++i_;
    // A date and a time may be separated by one blank.
    const std::string_view word = s_.substr(start, i_ - start);
    // In `1979-05-27 07:32:00` the first word is ten characters with dashes at 4 and 7, and a
    // digit follows the blank, so the time is taken in as well. The size test comes first to keep
    // the indexing in range.
    if (word.size() == 10 && word[4] == '-' && word[7] == '-' && peek() == ' ' && peek(1) >= '0' && peek(1) <= '9') {
      ++i_;
      while (!done() && !stops(peek())) ++i_;
    }
    // Nothing consumed means no value, as in a line that ends after '='.
    return i_ > start;
  }

  // A view and not a copy: the text must stay alive and unchanged while the Lexer is in use.
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

std::string toml_string(std::string_view text) { return quote_text(text, QuoteStyle::Toml); }

std::string toml_float(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Plain decimal digits, never an exponent; a whole number carries ".0".
  std::string out = plain_double(value);
  // Without the point, 2.0 would be written as "2" and read back as an integer. plain_double never
  // uses an exponent, so looking for '.' is enough.
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}
std::string toml_string_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += toml_string(items[i]);
  }
  return out + "]";
}

std::expected<TomlEditor, std::string> TomlEditor::open(std::string text) {
  TomlEditor editor(std::move(text));
  // Text whose lines cannot be followed yields the lexer's message instead of an editor.
  if (auto ok = editor.relex(); !ok) return std::unexpected(ok.error());
  return editor;
}

std::expected<void, std::string> TomlEditor::relex() {
  statements_.clear();
  // A byte order mark may open the document.
  Lexer lx(text_, text_.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0);
  std::vector<std::string> current;  // the table that key lines belong to
  // Holds `lx` by reference, so the message gives the byte where reading stopped.
  auto fail = [&](std::string_view what) { return std::unexpected(fmt::format("{} at byte {}", what, lx.pos())); };
  while (!lx.done()) {
    lx.skip_blanks();
    if (lx.done()) break;
    const char c = lx.peek();
    // Blank and comment lines produce no statement; edits keep them because they stay in text_.
    if (c == '\n' || c == '#' || (c == '\r' && lx.peek(1) == '\n')) {
      if (!lx.end_line()) return fail("unexpected text");
      continue;
    }
    if (c == '[') {
      lx.take('[');
      const bool array = lx.take('[');
      auto path = lx.dotted_key();
      if (!path) return fail("unreadable table header");
      if (!lx.take(']') || (array && !lx.take(']'))) return fail("unclosed table header");
      if (!lx.end_line()) return fail("text after a table header");
      // The path is copied here because the next line moves it into `current`; swapping the two
      // would record an empty header.
      Statement st{array ? Statement::Kind::ArrayHeader : Statement::Kind::Header, *path, {}, 0, 0, lx.pos()};
      current = std::move(*path);
      statements_.push_back(std::move(st));
      continue;
    }
    // Key lines above the first header get an empty path, which stands for the root table.
    Statement st{Statement::Kind::KeyValue, current, {}, 0, 0, 0};
    auto key = lx.dotted_key();
    if (!key) return fail("unreadable key");
    st.key = std::move(*key);
    lx.skip_blanks();
    if (!lx.take('=')) return fail("missing '='");
    lx.skip_blanks();
    // The range covers the value alone: in `a = 1 # x` it runs from 4 to 5, so replacing it leaves
    // the comment in place.
    st.value_begin = lx.pos();
    if (!lx.value()) return fail("unreadable value");
    st.value_end = lx.pos();
    if (!lx.end_line()) return fail("text after a value");
    st.line_end = lx.pos();
    statements_.push_back(std::move(st));
  }
  return {};
}

// Tells whether `path` can take key lines, has no table yet, or is something set cannot extend,
// such as a plain value, an inline table or an array of tables.
TomlEditor::TableState TomlEditor::table_state(const std::vector<std::string>& path) const {
  bool table = false;
  for (const auto& st : statements_) {
    if (st.kind == Statement::Kind::KeyValue) {
      // A key line can define `path` only from a table above it; lines under `path` itself are
      // covered by its header.
      if (!starts_with(path, st.header) || path.size() <= st.header.size()) continue;
      std::vector<std::string> full = st.header;
      full.insert(full.end(), st.key.begin(), st.key.end());
      // A key line whose key is `path` itself holds a value or an inline
      // table; one whose key runs past `path` makes it a table of dotted keys.
      if (full.size() == path.size() && starts_with(full, path)) return TableState::NotATable;
      // For `ocr.output`, the line `output.include_blocks = true` under [ocr] counts as a table.
      // The loop goes on, as a later statement may still give NotATable.
      if (starts_with(full, path)) table = true;
    } else if (st.header == path) {
      if (st.kind == Statement::Kind::ArrayHeader) return TableState::NotATable;
      table = true;
    } else if (st.kind == Statement::Kind::ArrayHeader && starts_with(path, st.header)) {
      // Below an array of tables: the path names a table inside its elements.
      return TableState::NotATable;
    }
  }
  // A table only implied by a deeper header, as `ocr` is by [ocr.output], is reported Missing, so
  // that add_table can give it a header.
  return table ? TableState::StandardTable : TableState::Missing;
}

// Meant for a path that table_state reports as Missing: it does not look for an existing header,
// and TOML does not allow the same table to be defined twice.
std::expected<void, std::string> TomlEditor::add_table(const std::vector<std::string>& path) {
  std::size_t at = text_.size();
  for (const auto& st : statements_) {
    if (st.kind != Statement::Kind::KeyValue && st.header.size() > path.size() && starts_with(st.header, path)) {
      // Before the line of the first sub-table header.
      const std::size_t line_start = text_.rfind('\n', st.line_end >= 2 ? st.line_end - 2 : 0);
      at = line_start == std::string::npos || st.line_end < 2 ? 0 : line_start + 1;
      break;
    }
  }
  std::string insert = render_header(path) + "\n";
  if (at == text_.size()) {
    // Closes an unfinished last line first: "a = 1" becomes "a = 1\n\n[ocr]\n". `at` is then taken
    // again because the text may have grown.
    if (!text_.empty() && text_.back() != '\n') text_ += '\n';
    if (!text_.empty()) insert = "\n" + insert;
    at = text_.size();
  } else {
    insert += "\n";
  }
  text_.insert(at, insert);
  return relex();
}

// Replaces the value where the key exists; otherwise adds a line to the table's header section or,
// failing that, beside its dotted keys. `value` goes in as it stands, so it must be finished TOML,
// for example from toml_string. `key` is one part and is quoted here if needed.
std::expected<void, std::string> TomlEditor::set(const std::vector<std::string>& path, std::string_view key,
                                                 std::string_view value) {
  std::optional<std::size_t> header_end;
  std::optional<std::size_t> last_key_end;
  // The last key line of a table made of dotted keys, and the table it stands in.
  const Statement* last_dotted = nullptr;
  bool in_table = false;
  for (const auto& st : statements_) {
    if (st.kind != Statement::Kind::KeyValue) {
      // An array header also ends the section, so its key lines are not taken for those of `path`.
      in_table = st.kind == Statement::Kind::Header && st.header == path;
      if (in_table) header_end = st.line_end;
      continue;
    }
    std::vector<std::string> full = st.header;
    full.insert(full.end(), st.key.begin(), st.key.end());
    // Comparing full paths finds the key however it is spelled: `include_blocks` under
    // [ocr.output] or `output.include_blocks` under [ocr].
    if (full.size() == path.size() + 1 && starts_with(full, path) && full.back() == key) {
      // The offsets of later statements are now stale, so the loop must end here.
      text_.replace(st.value_begin, st.value_end - st.value_begin, value);
      return relex();
    }
    if (in_table) {
      // Keeps moving to the latest key line, so a new key lands directly after it, ahead of any
      // blank lines or comments that close the section.
      last_key_end = st.line_end;
    } else if (st.header.size() < path.size() && full.size() > path.size() && starts_with(full, path)) {
      last_dotted = &st;
    }
  }
  std::size_t at = 0;
  std::string line;
  if (header_end) {
    at = last_key_end ? *last_key_end : *header_end;
    line = render_key(key);
  } else if (last_dotted != nullptr) {
    // A new dotted key beside the table's other keys, spelled from the table
    // that line belongs to: `output.include_blocks` under [ocr].
    at = last_dotted->line_end;
    // Skips the parts the header already supplies: under [ocr] the path `ocr.output` adds only
    // "output.".
    for (std::size_t i = last_dotted->header.size(); i < path.size(); ++i) line += render_key(path[i]) + ".";
    line += render_key(key);
  } else {
    // An empty path ends here too when the key is absent: a root key can be replaced but not
    // added.
    return std::unexpected(fmt::format("no table {}", render_header(path)));
  }
  line += " = " + std::string(value) + "\n";
  // Without the added break, the new line would run on from an unfinished last line.
  if (at == text_.size() && !text_.empty() && text_.back() != '\n') {
    text_ += '\n';
    at = text_.size();
  }
  text_.insert(at, line);
  // Renews the offsets, so that the next call can rely on them.
  return relex();
}

}  // namespace orvek::config::detail
