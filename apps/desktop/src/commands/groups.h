// The six command groups (internal). Each group file holds its commands'
// bodies and ends with their entries (position, name, shared objects,
// arguments, body, result type) side by side; table.cpp joins the groups
// into the handler's order. A new command is one entry in its group's file
// and one more in that group's count below.
// Tested by tests/commands/table_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "commands/commands.h"
#include "worker/worker.h"

namespace orvek::crypto {
class CredentialStore;
}

namespace orvek::commands {

// Documents: the open dialogs, path check, import, its cancel, and the
// [documents] and [chunking] getters (document_commands.cpp).
inline constexpr std::size_t kDocumentCommandCount = 7;
[[nodiscard]] std::span<const CommandEntry> document_commands();

// Engines: chunking, fusion, span and language model detection, reloads,
// info and health probes through the gateway (engine_commands.cpp).
inline constexpr std::size_t kEngineCommandCount = 16;
[[nodiscard]] std::span<const CommandEntry> engine_commands();

// Masked export, demask and mapping protection (export_commands.cpp).
inline constexpr std::size_t kExportCommandCount = 4;
[[nodiscard]] std::span<const CommandEntry> export_commands();

// Rules: detection, scans, the rule list, reload, import, export
// (rule_commands.cpp).
inline constexpr std::size_t kRuleCommandCount = 8;
[[nodiscard]] std::span<const CommandEntry> rule_commands();

// Engine runtime and models: status, first-run setup, model files,
// temporary files (runtime_commands.cpp).
inline constexpr std::size_t kRuntimeCommandCount = 4;
[[nodiscard]] std::span<const CommandEntry> runtime_commands();

// Settings: a getter and a setter per shown section (settings_commands.cpp).
inline constexpr std::size_t kSettingsCommandCount = 14;
[[nodiscard]] std::span<const CommandEntry> settings_commands();

static_assert(kDocumentCommandCount + kEngineCommandCount + kExportCommandCount + kRuleCommandCount +
                  kRuntimeCommandCount + kSettingsCommandCount ==
              kCommandCount);

namespace testing {
// Puts `store` in place of the session's credential store for the mapping
// commands (null: the session's store again). Tests only; not synchronised
// with calls in flight.
void set_mapping_credential_store(crypto::CredentialStore* store);
}  // namespace testing

// The callback for WorkerClient::set_progress_hook that turns each engine
// progress line into "models_download_progress" {stage, message, name,
// bytes_done, bytes_total, percent}: stage and name default to
// "downloading" and "model", message is "Downloading NAME…" or
// "Downloading NAME… 43%". Keeps a reference to `app`, which must outlive
// the hook's installation.
[[nodiscard]] worker::ProgressHook models_download_progress_hook(AppHandle& app);

}  // namespace orvek::commands
