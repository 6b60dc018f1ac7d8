// The format-keeping TOML editor: splices, insert positions, table kinds,
// layouts that hide look-alike lines, and the value texts it writes.
#include <gtest/gtest.h>

#include "toml_edit.h"

namespace orvek::config::detail {
namespace {

using State = TomlEditor::TableState;

// Runs TomlEditor on literal documents and compares the entire resulting text, so a byte changed
// outside the edit fails as well. edit() opens the text, asks for the state of the table, adds the
// table only when it is missing, sets one key and returns the text. The splice test sends its
// cases through edit(), and the table test calls table_state alone. The last test covers the
// functions that turn floats, strings and string lists into TOML text, which is the form set()
// takes its value in.
std::string edit(std::string text, const std::vector<std::string>& table, std::string_view key,
                 std::string_view value) {
  auto editor = TomlEditor::open(std::move(text));
  // A non-fatal check, since gtest's ASSERT macros need a function returning void; the return
  // below ends the helper instead. The streamed error() is evaluated only when the check fails.
  EXPECT_TRUE(editor) << editor.error();
  if (!editor) return {};
  if (editor->table_state(table) == State::Missing) {
    EXPECT_TRUE(editor->add_table(table));
  }
  EXPECT_TRUE(editor->set(table, key, value));
  return editor->text();
}

TEST(TomlEditor, SplicesAndInserts) {
  // A new key goes after the table's last entry, so z lands under "x = 1" and above the blank line
  // and the comment that belong to [b]. With no entries it goes right under the header. A missing
  // parent such as [ocr] is placed before its first subtable. Headers inside multi-line strings
  // must not count, and trailing comments, CRLF and a byte order mark survive.
  struct Case {
    std::string before;
    // One element for each part of the name: {"a", "b"} finds the header [ a . "b" ] whatever its
    // spacing and quoting.
    std::vector<std::string> table;
    // The value is finished TOML text, so a string brings its own quotes.
    std::string key, value, after;
  } cases[] = {
      {"[a]\nx = 1 # note\ny = 2\n", {"a"}, "x", "5", "[a]\nx = 5 # note\ny = 2\n"},
      {"[a]\nx = 1\n\n# about b\n[b]\n", {"a"}, "z", "2", "[a]\nx = 1\nz = 2\n\n# about b\n[b]\n"},
      {"[a]\n# only a comment\n[b]\n", {"a"}, "z", "2", "[a]\nz = 2\n# only a comment\n[b]\n"},
      {"a = 1", {"b"}, "k", "true", "a = 1\n\n[b]\nk = true\n"},
      {"", {"b"}, "k", "true", "[b]\nk = true\n"},
      {"[ocr.output]\nx = 1\n", {"ocr"}, "enabled", "true", "[ocr]\nenabled = true\n\n[ocr.output]\nx = 1\n"},
      {"[a]\r\nx = 1\r\n", {"a"}, "x", "2", "[a]\r\nx = 2\r\n"},
      {"[a]\n\"x\" = 1\n", {"a"}, "x", "2", "[a]\n\"x\" = 2\n"},
      {"[ a . \"b\" ]  # t\nk=[1,\n  2, # two\n]\nm = 0\n",
       {"a", "b"},
       "k",
       "[3]",
       "[ a . \"b\" ]  # t\nk=[3]\nm = 0\n"},
      {"s = \"\"\"\n[b]\nx = 1\n\"\"\"\n[b]\nx = 2\n", {"b"}, "x", "3", "s = \"\"\"\n[b]\nx = 1\n\"\"\"\n[b]\nx = 3\n"},
      {"s = '''\n[b]\n'''''\nt = 'x = 1'\n[b]\n", {"b"}, "x", "3", "s = '''\n[b]\n'''''\nt = 'x = 1'\n[b]\nx = 3\n"},
      {"[b]\nd = 1979-05-27 07:32:00Z\nx = {y = [1, {z = 2}]}\n",
       {"b"},
       "x",
       "1",
       "[b]\nd = 1979-05-27 07:32:00Z\nx = 1\n"},
      {"[b]\nx = 1\n[b.c]\nx = 1\n", {"b"}, "y", "2", "[b]\nx = 1\ny = 2\n[b.c]\nx = 1\n"},
      {"\xEF\xBB\xBF[b]\nx = 1\n", {"b"}, "x", "2", "\xEF\xBB\xBF[b]\nx = 2\n"},
      {"x = 1\n  [ocr.output]\n", {"ocr"}, "k", "1", "x = 1\n[ocr]\nk = 1\n\n  [ocr.output]\n"},
      // Tables made of dotted keys take their keys in the same spelling.
      {"appearance.theme = \"light\" # t\n", {"appearance"}, "theme", "\"dark\"", "appearance.theme = \"dark\" # t\n"},
      {"ocr.enabled = true\nx = 1\n",
       {"ocr"},
       "timeout_seconds",
       "5",
       "ocr.enabled = true\nocr.timeout_seconds = 5\nx = 1\n"},
      {"[ocr]\noutput.include_blocks = true\nenabled = true\n",
       {"ocr", "output"},
       "include_confidence",
       "false",
       "[ocr]\noutput.include_blocks = true\noutput.include_confidence = false\nenabled = true\n"},
      {"[ocr]\noutput.include_blocks = true\n",
       {"ocr", "output"},
       "include_blocks",
       "false",
       "[ocr]\noutput.include_blocks = false\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(edit(c.before, c.table, c.key, c.value), c.after) << c.before;
}

TEST(TomlEditor, TellsTablesFromOtherEntries) {
  struct Case {
    std::string text;
    std::vector<std::string> path;
    // Missing means a header can still be added. That includes ocr when only [ocr.output] exists,
    // since TOML allows the parent to be defined later. Inline tables, plain values and arrays of
    // tables are NotATable, and so is a table beneath an array of tables.
    State state;
  } cases[] = {
      {"[ocr]\n", {"ocr"}, State::StandardTable},
      {"ocr = {a = 1}\n", {"ocr"}, State::NotATable},
      {"ocr = 5\n", {"ocr"}, State::NotATable},
      {"[[ocr]]\n", {"ocr"}, State::NotATable},
      {"[[ocr]]\n[ocr.output]\n", {"ocr", "output"}, State::NotATable},
      {"ocr.enabled = true\n", {"ocr"}, State::StandardTable},
      {"ocr.output = {a = 1}\n", {"ocr", "output"}, State::NotATable},
      {"[ocr.output]\n", {"ocr"}, State::Missing},
      {"[ocr.output]\n", {"ocr", "output"}, State::StandardTable},
      {"[ocr]\noutput = 1\n", {"ocr", "output"}, State::NotATable},
      {"[ocr]\noutput.x = 1\n", {"ocr", "output"}, State::StandardTable},
      {"[other]\nocr = 1\n", {"ocr"}, State::Missing},
      {"# [ocr]\ns = \"[ocr]\"\n", {"ocr"}, State::Missing},
  };
  for (const auto& c : cases) {
    auto editor = TomlEditor::open(c.text);
    ASSERT_TRUE(editor) << c.text;
    EXPECT_EQ(editor->table_state(c.path), c.state) << c.text;
  }
}

TEST(TomlEditor, ValueTexts) {
  // The float is widened to double first, and the text is the shortest that reads back as that
  // double. This is why 0.6f gives 0.6000000238418579 here, where the JSON view prints 0.6.
  EXPECT_EQ(toml_float(static_cast<double>(0.6f)), "0.6000000238418579");
  EXPECT_EQ(toml_float(static_cast<double>(0.4f)), "0.4000000059604645");
  EXPECT_EQ(toml_float(0.5), "0.5");
  EXPECT_EQ(toml_float(1.0), "1.0");
  EXPECT_EQ(toml_float(0.0), "0.0");
  // Never an exponent: whole numbers end in ".0", small ones stay decimal.
  EXPECT_EQ(toml_float(1e20), "100000000000000000000.0");
  EXPECT_EQ(toml_float(0.00001), "0.00001");
  EXPECT_EQ(toml_float(static_cast<double>(1e-7f)), "0.00000010000000116860974");
  EXPECT_EQ(toml_string("a\"b\\c\n\t\x01\x7f\xD8\xB4"), "\"a\\\"b\\\\c\\n\\t\\u0001\\u007F\xD8\xB4\"");
  EXPECT_EQ(toml_string_array({"ar", "e\"n"}), "[\"ar\", \"e\\\"n\"]");
  EXPECT_EQ(toml_string_array({}), "[]");
}

}  // namespace
}  // namespace orvek::config::detail
