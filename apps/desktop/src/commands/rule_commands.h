// The rule commands: detection over chunks, the secrets and residual scans,
// the rule list and its switches, reload, custom-rule import and export. Each
// runs its whole engine operation under the engine's blocking lock on the
// blocking pool, so rule commands run one at a time and never hold a runtime
// thread; a holder that failed inside leaves every later call refused with
// "poisoned lock: another task failed inside".
//
//   {"documentId": "d1", "chunks": [{"id": "c1", "text": "..."}]} -> detect_regex
//     -> {"entities": [...], "stats": {...}, "document_id": "d1"}
//
// Entered in the command table (table.cpp). Tested by
// tests/commands/rule_commands_test.cpp.
#pragma once

#include "commands/commands.h"

namespace orvek::commands {

asio::awaitable<Answer> detect_regex(Context& ctx, const Args& args);
asio::awaitable<Answer> scan_secrets(Context& ctx, const Args& args);
asio::awaitable<Answer> scan_residuals(Context& ctx, const Args& args);
asio::awaitable<Answer> set_regex_rule_enabled(Context& ctx, const Args& args);
asio::awaitable<Answer> import_regex_custom_rules(Context& ctx, const Args& args);
asio::awaitable<Answer> export_regex_rules(Context& ctx, const Args& args);
asio::awaitable<Answer> get_regex_config(Context& ctx, const Args& args);
asio::awaitable<Answer> reload_regex_rules(Context& ctx, const Args& args);

}  // namespace orvek::commands
