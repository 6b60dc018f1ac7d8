// The command table: every command in the handler's order, joined from the
// six group files by each entry's position. Every position is filled once,
// with a body: a gap, a second entry at one position or a row without a body
// stops the program at its first look at the table.
// Tested by tests/commands/table_test.cpp.
#include <array>
#include <cstdio>
#include <cstdlib>

#include "commands/commands.h"
#include "groups.h"

namespace orvek::commands {
namespace {

using Table = std::array<CommandEntry, kCommandCount>;

Table join_groups() {
  const std::span<const CommandEntry> groups[] = {runtime_commands(),  export_commands(), engine_commands(),
                                                  settings_commands(), rule_commands(),   document_commands()};
  Table table{};
  std::array<bool, kCommandCount> filled{};
  for (const auto& group : groups) {
    for (const CommandEntry& e : group) {
      if (e.position >= kCommandCount || filled[e.position]) {
        std::fprintf(stderr, "command table: position %zu of %.*s is out of range or taken\n", e.position,
                     static_cast<int>(e.name.size()), e.name.data());
        std::abort();
      }
      if (e.body == nullptr) {
        std::fprintf(stderr, "command table: %.*s has no body\n", static_cast<int>(e.name.size()), e.name.data());
        std::abort();
      }
      filled[e.position] = true;
      table[e.position] = e;
    }
  }
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    if (!filled[i]) {
      std::fprintf(stderr, "command table: no command at position %zu\n", i);
      std::abort();
    }
  }
  return table;
}

}  // namespace

std::span<const CommandEntry> command_table() {
  static const Table table = join_groups();
  return table;
}

}  // namespace orvek::commands
