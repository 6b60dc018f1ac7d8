// The command table: kCommandCount distinct names in the handler's order,
// argument declarations as the page sends them.
#include <gtest/gtest.h>

#include <set>

#include "commands/commands.h"

namespace orvek::commands {
namespace {

// A new command takes the next position, so these stay where they are.
TEST(Table, DistinctNamesInOrder) {
  auto table = command_table();
  // Fatal on a mismatch, because the code below reads front() and fixed indexes up to 52, which a
  // shorter table may not have.
  ASSERT_EQ(table.size(), kCommandCount);
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].position, i) << table[i].name;
    names.insert(table[i].name);
  }
  // The set drops repeats, so two entries sharing a name leave it smaller than the table.
  EXPECT_EQ(names.size(), table.size());
  // Fixed samples catch what the loop cannot: two entries swapped and renumbered still have
  // position equal to index.
  EXPECT_EQ(table.front().name, "cleanup_temps");
  EXPECT_EQ(table[15].name, "fusion_merge");
  EXPECT_EQ(table[39].name, "detect_regex");
  EXPECT_EQ(table[47].name, "extract_document");
  EXPECT_EQ(table[52].name, "python_status");
}

TEST(Table, DeclarationsOfSomeCommands) {
  struct Case {
    const char* name;
    std::uint8_t needs;
    // Compared index by index, so declaration order counts as well as the keys.
    std::vector<std::pair<std::string_view, bool>> args;  // key, optional
  };
  const Case cases[] = {
      {"cleanup_temps", kPython | kConfig, {{"documentId", true}}},
      {"chunk_document", kPython | kSidecar | kConfig, {{"documentId", false}, {"pages", false}, {"strategy", true}}},
      {"extract_document", kApp | kDocuments | kPython | kSidecar | kConfig, {{"path", false}}},
      {"set_regex_rule_enabled", kRegex, {{"ruleId", false}, {"enabled", false}}},
      {"select_document", kApp | kConfig, {}},
      {"masking_export",
       kPython | kSidecar | kConfig,
       {{"format", false},
        {"documentId", true},
        {"filename", true},
        {"pages", true},
        {"text", true},
        {"entities", false},
        {"strategy", true},
        {"placeholder", true},
        {"preserveLength", true},
        {"sourcePath", true}}},
  };
  for (const Case& c : cases) {
    const CommandEntry* e = find_command(c.name);
    ASSERT_NE(e, nullptr) << c.name;
    // Equality on the whole mask: a surplus flag fails just as a missing one does.
    EXPECT_EQ(e->needs, c.needs) << c.name;
    // Guards the indexing below, and is the only argument check for select_document, whose empty
    // list gives the loop nothing to do.
    ASSERT_EQ(e->args.size(), c.args.size()) << c.name;
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      EXPECT_EQ(e->args[i].key, c.args[i].first) << c.name;
      EXPECT_EQ(e->args[i].optional, c.args[i].second) << c.name << " " << c.args[i].first;
    }
  }
}

TEST(Table, ArgumentKeysAreCamelCase) {
  for (const auto& e : command_table())
    for (const auto& a : e.args) {
      // An underscore is what marks a wrong key: "document_id" fails, "documentId" passes.
      EXPECT_EQ(a.key.find('_'), std::string_view::npos) << e.name << " " << a.key;
      // An empty key has no underscore and would pass the line above.
      EXPECT_FALSE(a.key.empty()) << e.name;
    }
}

}  // namespace
}  // namespace orvek::commands
