// The page's typed view of the command table: one TypeScript module with
// every command's name, argument object and result type, and typed call
// wrappers over the bridge's invoke. The build writes it into its own folder
// (build/default/apps/desktop/src/commands/commands.gen.ts, tool
// orvek_command_types); the page compiles against the committed copy,
// apps/desktop/ui/src/bridge/commands.gen.ts, which the bindings test checks.
//
//   import { command } from "../bridge/commands.gen";
//   const section = await command("set_masking_config", { placeholder: "[X]" });
//   // section: MaskingConfig; a misspelt key or a wrong type fails tsc
//
// The settings sections' types are read off their JSON views; the named
// records beside them are declared in bindings.cpp.
// Tested by tests/commands/bindings_test.cpp.
#pragma once

#include <string>

namespace orvek::commands {

// The whole module text, ending in a newline.
[[nodiscard]] std::string typescript_bindings();

}  // namespace orvek::commands
