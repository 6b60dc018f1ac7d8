// The settings commands: a getter and a setter for each of the privacy,
// recognition, appearance, masking, fusion, language-model and span-model
// sections, and the push of a new configuration to the workers.
//
// A getter answers with its section of the shared AppConfig as last loaded
// (compact JSON, snake_case keys in the section's fixed order); it never
// reads a file. A setter hands its optional arguments to the section's
// user.toml writer, loads the whole configuration again, swaps it in as the
// shared AppConfig and answers with the reloaded section:
//
//   {"theme": "dark"} -> set_appearance_config -> {"theme":"dark"}
//   {"theme": "blue"} -> rejected "theme must be system, light, or dark"
//
// The write, the reload and the swap of every setter run under one lock, so
// setters never lose each other's change; the file work runs on the
// blocking pool. When the reload fails, user.toml is put back as it was.
// set_ocr_config also hands the reloaded documents and recognition sections
// to the DocumentManager (after a running extraction). The masking, fusion,
// span-model and recognition setters then push with a "reload_config", the
// language-model setter with a restart of zorvin; the push never changes
// the answer.
//
// Entered in the command table (table.cpp). Tested by
// tests/commands/settings_commands_test.cpp.
#pragma once

#include "commands/commands.h"
#include "config/app_config.h"
#include "runtime/runtime.h"

namespace orvek::commands {

asio::awaitable<Answer> get_privacy_config(Context& ctx, const Args& args);
asio::awaitable<Answer> get_ocr_config(Context& ctx, const Args& args);
asio::awaitable<Answer> get_appearance_config(Context& ctx, const Args& args);
asio::awaitable<Answer> get_masking_config(Context& ctx, const Args& args);
asio::awaitable<Answer> get_fusion_config(Context& ctx, const Args& args);
asio::awaitable<Answer> get_slm_config(Context& ctx, const Args& args);
asio::awaitable<Answer> get_gliner_config(Context& ctx, const Args& args);

asio::awaitable<Answer> set_privacy_config(Context& ctx, const Args& args);
asio::awaitable<Answer> set_ocr_config(Context& ctx, const Args& args);
asio::awaitable<Answer> set_appearance_config(Context& ctx, const Args& args);
asio::awaitable<Answer> set_masking_config(Context& ctx, const Args& args);
asio::awaitable<Answer> set_fusion_config(Context& ctx, const Args& args);
asio::awaitable<Answer> set_slm_config(Context& ctx, const Args& args);
asio::awaitable<Answer> set_gliner_config(Context& ctx, const Args& args);

// Tells the workers that `config` (a setter's own reloaded copy) is current.
// Outside Profile B the Python engine is started when needed and sent
// "reload_config"; then, while zorvin is enabled, the zorvin manager's copy
// is replaced and zorvin is sent "reload_config" (started first when it
// does not run) or, with `restart_zorvin`, shut down, killed and started
// again. Holds the PythonManager lock only for the engine's start and the
// zorvin manager's lock for the whole zorvin step. Every failure is
// ignored; a null manager is skipped.
runtime::Task<void> push_worker_config(Shared<python::PythonManager> python,
                                       Shared<sidecar::NativeSidecarManager> sidecar, config::AppConfig config,
                                       bool restart_zorvin);

}  // namespace orvek::commands
